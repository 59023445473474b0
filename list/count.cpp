// zorvane.list.count: how often each distinct element of a collection occurs.
//
//   1  def elemcount(ls):
//   2      vis = []
//   3      for l in ls:
//   4          if l not in vis:
//   5              vis.append(l)
//   6      return {v: ls.count(v) for v in vis}
#include "frame/module.h"
#include "frame/tally.h"

namespace {
using namespace zv;

Constant count_attribute = identifier("count");

// Line 6 as the source states it: {v: ls.count(v) for v in vis}, into `counts`.
bool count_each(PyObject* ls, PyObject* vis, PyObject* counts) noexcept {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(vis); ++i) {
        Ref v = Ref::borrow(PyList_GET_ITEM(vis, i));
        Ref count_method = Ref::steal(PyObject_GetAttr(ls, count_attribute.get()));
        if (!count_method) return false;
        Ref count = call_one(count_method.get(), v.get());
        if (!count || PyDict_SetItem(counts, v.get(), count.get()) < 0) return false;
    }
    return true;
}

// Line 6 from a tally of `ls`'s elements, whose keys are the elements of `vis`.
bool store_tally(PyObject* vis, Tally& tally, PyObject* counts) noexcept {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(vis); ++i) {
        Ref count = Ref::steal(PyLong_FromSsize_t(tally.count_at(i)));
        if (!count || !dict_set_with_hash(counts, PyList_GET_ITEM(vis, i), count.get(), tally.hash_at(i))) return false;
    }
    return true;
}

// How far the tally got: the whole of `ls`, or up to the first element that is not a plain
// scalar; or it failed at `line`.
struct Prefix {
    bool whole;
    bool failed;
    int line;
};

// Lines 3 to 5 for the elements of the exact list or tuple `ls`, by tally, as long as they are
// plain scalars; `tallied` is then the number of elements taken in. No Python code runs, so
// `ls` cannot change meanwhile and its items are only borrowed.
Prefix tally_plain_prefix(PyObject* ls, PyObject* vis, Tally& tally, Py_ssize_t& tallied) noexcept {
    Py_ssize_t length = Py_SIZE(ls);
    PyObject** items = PyList_CheckExact(ls) ? reinterpret_cast<PyListObject*>(ls)->ob_item
                                             : reinterpret_cast<PyTupleObject*>(ls)->ob_item;
    for (tallied = 0; tallied < length; ++tallied) {
        PyObject* l = items[tallied];
        if (!is_plain_scalar(l)) return {false, false, 0};
        Py_hash_t hash = plain_scalar_hash(l);
        Py_ssize_t index = tally.find(l, hash);
        if (index == Tally::failed) return {false, true, 4};
        if (index != Tally::not_found) {
            ++tally.count_at(index);
            continue;
        }
        // vis holds the reference the tally's key borrows.
        if (!list_append(vis, l) || !tally.add(l, hash, 1)) return {false, true, 5};
    }
    return {true, false, 0};
}

enum class Recount { done, not_plain, failed };

// Counts the list `ls` again into `tally`; not_plain when an element is no
// longer a plain scalar, and then the counts are left to count_each.
Recount recount_plain(PyObject* ls, Tally& tally) noexcept {
    tally.clear_counts();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ls); ++i) {
        PyObject* l = PyList_GET_ITEM(ls, i);  // no Python code runs: the list stays as it is
        if (!is_plain_scalar(l)) return Recount::not_plain;
        Py_ssize_t index = tally.find(l, plain_scalar_hash(l));
        if (index == Tally::failed) return Recount::failed;
        if (index != Tally::not_found) ++tally.count_at(index);
    }
    return Recount::done;
}

// elemcount of a str: how often each character occurs, in first-seen order. The keys are
// the characters as iterating the str gives them (those below 256 are the interpreter's
// shared one-character strs).
Result count_characters(PyObject* ls) noexcept {
    CharacterTally tally;
    if (!tally.count(ls)) return fail(3);
    Ref counts = Ref::steal(PyDict_New());
    if (!counts) return fail(6);
    for (Py_ssize_t i = 0; i < tally.distinct(); ++i) {
        Ref v = Ref::steal(PyUnicode_FromOrdinal(static_cast<int>(tally.code_point(i))));
        Ref count = Ref::steal(PyLong_FromSsize_t(tally.occurrences(i)));
        if (!v || !count || PyDict_SetItem(counts.get(), v.get(), count.get()) < 0) return fail(6);
    }
    return counts;
}

// elemcount of an empty list or tuple: nothing to walk, compare or count.
Result count_nothing() noexcept {
    Ref counts = Ref::steal(PyDict_New());
    if (!counts) return fail(6);
    return counts;
}

Result elemcount(PyObject* ls) noexcept {
    // Nothing can change an exact empty tuple, so nothing needs vis before it either.
    if (PyTuple_CheckExact(ls) && PyTuple_GET_SIZE(ls) == 0) return count_nothing();
    Ref vis = Ref::steal(PyList_New(0));
    if (!vis) return fail(2);
    if (PyList_CheckExact(ls) && PyList_GET_SIZE(ls) == 0) return count_nothing();

    // While `ls` is an exact list, tuple or str and its elements are plain scalars, a tally
    // by hash finds what the scan with `==` finds (frame/tally.h), in one pass. Close to the
    // recursion limit the scan's comparisons would fail, so it runs as written.
    if (PyUnicode_CheckExact(ls) && guard_allows(2)) return count_characters(ls);
    bool plain = (PyList_CheckExact(ls) || PyTuple_CheckExact(ls)) && guard_allows(plain_scalar_scan_depth);

    Tally tally;
    Py_ssize_t tallied = 0;  // the leading elements of `ls` taken in by the tally
    if (plain) {
        Prefix prefix = tally_plain_prefix(ls, vis.get(), tally, tallied);
        if (prefix.failed) return fail(prefix.line);
        plain = prefix.whole;
    }
    // The scan as written, for whatever the tally did not take in. `l` outlives the walk, as
    // the loop variable does: each element is let go once the next one has been fetched, and
    // the last one when the function returns.
    Ref l;
    {
        Walk walk;
        if (!walk.start(ls, tallied)) return fail(3);
        while (Ref next = walk.next()) {
            l = std::move(next);
            int seen = PySequence_Contains(vis.get(), l.get());
            if (seen < 0) return fail(4);
            if (!seen && !list_append(vis.get(), l.get())) return fail(5);
        }
        if (Walk::failed()) return fail(3);
    }

    Ref counts = Ref::steal(PyDict_New());
    if (!counts) return fail(6);
    // A collection at the allocation above may have run a finalizer that changed a list; the
    // counts are those of the list as it is now, as `ls.count` would see it.
    if (plain && PyList_CheckExact(ls) && compat::allocation_may_collect) {
        Recount recount = recount_plain(ls, tally);
        if (recount == Recount::failed) return fail(6);
        plain = recount == Recount::done;
    }
    if (plain ? !store_tally(vis.get(), tally, counts.get()) : !count_each(ls, vis.get(), counts.get()))
        return fail(6);
    return counts;
}

constinit Function elemcount_def = declare<elemcount>({
    .name = "elemcount",
    .qualname = "elemcount",
    .line = 1,
    .params = {{"ls"}},
    .locals = {"vis", "l", "v"},
});

Module count_module = {
    .dotted_name = "zorvane.list.count",
    .source_path = R"(src\zorvane\list\count.py)",
    .constants = {&count_attribute},
    .functions = {&elemcount_def},
};

}  // namespace

ZV_MODULE(count, count_module)
