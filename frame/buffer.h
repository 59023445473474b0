// A growing array of trivially copyable values in the interpreter's allocator, for the scratch
// lists of a body (no C++ runtime: no std::vector).
#pragma once

#include <cstring>
#include <type_traits>

#include "python.h"

namespace zv {

template <class T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Buffer() noexcept = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { PyMem_Free(items_); }

    // Appends `value`; false with MemoryError.
    bool push(const T& value) noexcept {
        if (size_ == capacity_) {
            Py_ssize_t grown = capacity_ ? capacity_ * 2 : 8;
            auto* items = static_cast<T*>(PyMem_Realloc(items_, sizeof(T) * static_cast<std::size_t>(grown)));
            if (!items) {
                PyErr_NoMemory();
                return false;
            }
            items_ = items;
            capacity_ = grown;
        }
        items_[size_++] = value;
        return true;
    }

    Py_ssize_t size() const noexcept { return size_; }
    T& operator[](Py_ssize_t i) noexcept { return items_[i]; }
    const T& operator[](Py_ssize_t i) const noexcept { return items_[i]; }

private:
    T* items_ = nullptr;
    Py_ssize_t size_ = 0;
    Py_ssize_t capacity_ = 0;
};

}  // namespace zv
