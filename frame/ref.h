// Owning and process-lifetime references to Python objects.
#pragma once

#include "python.h"

namespace zv {

// An owned (strong) reference, released when the handle goes out of scope, so that
// every early return lets go of what it holds. A Ref is only ever made through an
// explicit steal (taking over a new reference) or borrow (adding one of its own).
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        PyObject* old = object_;
        object_ = other.release();
        Py_XDECREF(old);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    // Takes over a new reference (typically the result of a C API call; may be null).
    [[nodiscard]] static Ref steal(PyObject* object) noexcept { return Ref(object); }
    // Adds a reference of its own to a borrowed object (may be null).
    [[nodiscard]] static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference on to the caller, who now owns it.
    [[nodiscard]] PyObject* release() noexcept {
        PyObject* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset() noexcept { Py_CLEAR(object_); }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// A strong reference held in static storage for the rest of the interpreter's life. Trivially
// destructible on purpose: nothing may be released after the interpreter has gone.
template <class T = PyObject>
class Slot {
public:
    T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Takes over `object`'s reference, releasing what the slot held before.
    void set(Ref&& object) noexcept {
        T* old = object_;
        object_ = reinterpret_cast<T*>(object.release());
        Py_XDECREF(reinterpret_cast<PyObject*>(old));
    }
    void clear() noexcept { set(Ref()); }
    // Lets go of the pointer without releasing the object: for an object of an interpreter
    // life that has ended, which the interpreter may have freed with everything else.
    void forget() noexcept { object_ = nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace zv
