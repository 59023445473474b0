// zorvane.list.count: how often each distinct element of a collection occurs.
//
//   1  def elemcount(ls):
//   2      vis = []
//   3      for l in ls:
//   4          if l not in vis:
//   5              vis.append(l)
//   6      return {v: ls.count(v) for v in vis}
#include "frame/buffer.h"
#include "frame/module.h"
#include "frame/routes/tally.h"

namespace {
using namespace zv;

Constant count_attribute = identifier("count");

// Asks the processor for the header of the element `ahead` places on while this one is counted:
// in a list whose elements lie scattered in memory (a shuffled one), each element's header is a
// cache miss of its own, which a loop that reads them one by one waits out one at a time. A
// hint only: it reads the list's slot, never the element, and changes nothing.
inline void fetch_ahead(PyObject* const* items, Py_ssize_t i, Py_ssize_t length) noexcept {
    constexpr Py_ssize_t ahead = 8;
    if (i + ahead < length) __builtin_prefetch(items[i + ahead]);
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

// Lines 2 to 6 for any collection. Pure elements (frame/routes/tally.h) are counted by hash: a class of
// equal pure elements stands for every comparison among them, which runs no Python code, and
// while every element is pure, `vis` is the tally's classes, each represented by its first
// element. When the elements come out nearly all distinct, the result dict itself takes over
// the counting, so that no table is made twice.
//
// From the first element that is not pure on, every comparison that involves such an element
// runs as the scan runs it, in its order: the scan of `vis` for that element; for a pure one,
// the comparisons with the elements of `vis` before its class that are not pure.
//
// Python code runs in those comparisons, in the iterator of a collection that is not an exact
// list or tuple, and, up to 3.11, in a collection at the allocation of a tracked object (see
// frame/routes/tally.h for what is read again after each). It cannot change a scalar or a tuple
// of them, so the tally of those stays true; it can change how an element compared by identity
// compares, so once such a (fragile) element is counted where Python code can run, the scan goes
// plain: `vis` as it stands, each element compared with all of it, the counts as written.
class Scan {
public:
    explicit Scan(PyObject* ls) noexcept : ls_(ls), exact_(PyList_CheckExact(ls) || PyTuple_CheckExact(ls)) {}
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;
    ~Scan() {
        for (Py_ssize_t k = 0; k < vis_.size(); ++k) Py_DECREF(vis_[k].object);
    }

    // Lines 2 to 6: the result, or the failure of the line that failed.
    Result run() noexcept {
        if (!walk()) return fail(failed_line_);
        Ref result = counts();
        if (!result) return fail(6);
        return result;
    }

private:
    struct VisEntry {
        PyObject* object;  // a reference of its own
        Py_ssize_t tally;  // the class of a pure element, or -1
    };

    // Lines 2 to 5; false with the line that failed in failed_line_.
    [[nodiscard]] bool walk() noexcept {
        // Close to the recursion limit the scan's comparisons would fail: it runs as written.
        pure_depth_ = guard_allows(pure_scalar_scan_depth) ? 0 : -1;
        // Where making the result dict can run the collector, it is made before anything is
        // read: nothing else that the walk of pure elements allocates is tracked.
        if (exact_ && collector_runs_at_allocation && !(made_ = Ref::steal(PyDict_New()))) return failed_at(6);
        Py_ssize_t first = 0;
        if (exact_ && pure_depth_ == 0 && !tally_scalars_held(first)) return failed_at(5);
        // The loop variable: each element is let go once the next one has been fetched, and the
        // last one when the function returns.
        Walk walk;
        if (!walk.start(ls_, first)) return failed_at(3);
        for (Ref next;;) {
            if (!walk.next(next)) return failed_at(3);
            if (!next) return true;
            l_ = std::move(next);
            if (!take(l_.get())) return false;
        }
    }

    // Records the line of a failure whose exception is pending; false.
    bool failed_at(int line) noexcept {
        failed_line_ = line;
        return false;
    }

    // Line 6: the result, or null with the exception.
    Ref counts() noexcept {
        if (plain_) return counts_as_written();
        if (mixed_) return counts_with_others();
        if (!exact_) return counts_as_written();
        // No Python code ran, so the list or tuple is as it was counted.
        if (counts_) return std::move(counts_);
        // The dict takes over the
        // tally's classes as it goes, so that it is the only large thing alive at the end; made
        // at its size unless it had to be made before the walk.
        tally_.done_finding();
        Ref counts = made_ ? std::move(made_) : Ref::steal(new_dict_presized(tally_.size()));
        if (!counts) return Ref();
        bool stored = tally_.hand_over([&](PyObject* key, Py_hash_t hash, Py_ssize_t found) noexcept {
            Ref count = Ref::steal(PyLong_FromSsize_t(found));
            return count && dict_set_with_hash(counts.get(), key, count.get(), hash);
        });
        if (!stored) return Ref();
        return counts;
    }

    // tally_scalars() on a list that, without the GIL, other threads may change meanwhile: under
    // the list's own lock, which every change of it takes. Nothing under it waits for another
    // lock (the one dict it writes to is its own) or detaches, which would release it.
    [[nodiscard]] bool tally_scalars_held(Py_ssize_t& first) noexcept {
        if constexpr (free_threaded) {
            if (PyList_CheckExact(ls_)) {
                ObjectLock lock(ls_);
                return tally_scalars(first);
            }
        }
        return tally_scalars(first);  // a tuple cannot change
    }

    // The leading pure scalars of an exact list or tuple, borrowed: no Python code runs and no
    // tracked object is allocated, so `ls` cannot change meanwhile. While they come out all but
    // distinct, the result dict counts them itself, so that no table is made twice; as soon as
    // they repeat, the tally counts again. The dict's one allocation of a tracked object cannot
    // run the collector (it was made before the walk where it could), and the list is read again
    // after it all the same. The index of the first element left into `first`; false with
    // MemoryError.
    [[nodiscard]] bool tally_scalars(Py_ssize_t& first) noexcept {
        Py_ssize_t length = Py_SIZE(ls_);
        Py_ssize_t i = 0;
        if (!tally_.count_scalars(items_of(ls_), length < window ? length : window, i)) return false;
        if (i == window && i < length && all_but_distinct(i, tally_.size())) {
            if (!count_in_dict_from_tally(length - i)) return false;
            length = Py_SIZE(ls_);
            PyObject** items = items_of(ls_);
            while (i < length && counts_) {
                Py_ssize_t end = length - i < window ? length : i + window;
                Py_ssize_t before = PyDict_GET_SIZE(counts_.get());
                Py_ssize_t start = i;
                for (; i < end; ++i) {
                    fetch_ahead(items, i, end);
                    PyObject* l = items[i];
                    if (!is_pure_scalar(l)) break;
                    if (!count_in_dict(l)) return false;
                }
                if (i < end) break;
                if (!all_but_distinct(i - start, PyDict_GET_SIZE(counts_.get()) - before) && !count_in_tally_from_dict())
                    return false;
            }
            if (counts_) {
                first = i;
                return true;
            }
        }
        Py_ssize_t left = 0;
        if (i < length && !tally_.count_scalars(items_of(ls_) + i, length - i, left)) return false;
        first = i + left;
        return true;
    }

    static PyObject** items_of(PyObject* ls) noexcept {
        return PyList_CheckExact(ls) ? reinterpret_cast<PyListObject*>(ls)->ob_item
                                     : reinterpret_cast<PyTupleObject*>(ls)->ob_item;
    }

    // The scalars are looked at in windows of this many, for whether they came out distinct.
    static constexpr Py_ssize_t window = 1024;

    // The most classes the dict that takes over the counting is made with room for; past it
    // the dict grows as it must, by its last doublings only. The first window can come out
    // distinct and the rest repeat it: the dict, about 2.6 MB at this room, is then let go of at
    // the next window, and a list that long takes several times as long to count as the dict to
    // make.
    static constexpr Py_ssize_t presized_room = Py_ssize_t(1) << 16;

    // Whether at most one in 256 of `seen` elements repeated an earlier one, `distinct` of them
    // new: there a tally would only be made again as the dict.
    static bool all_but_distinct(Py_ssize_t seen, Py_ssize_t distinct) noexcept {
        return seen - distinct <= seen / 256;
    }

    // The result dict takes over the classes of the tally and counts from here on, with room
    // for `left` more classes (the elements not yet looked at) up to presized_room. Grown one
    // doubling at a time, a dict copies its entries into each new table and frees the last,
    // and that chain of allocations costs more than the counting itself: a dict made at its
    // size takes a third of the time of one grown to it, on 10,000 distinct ints. Up to
    // 3.11 the dict was made before the walk and grows as it must.
    [[nodiscard]] bool count_in_dict_from_tally(Py_ssize_t left) noexcept {
        Py_ssize_t room = left < presized_room - tally_.size() ? tally_.size() + left : presized_room;
        counts_ = made_ ? std::move(made_) : Ref::steal(new_dict_presized(room));
        one_ = one();
        return counts_ && tally_.hand_over([&](PyObject* key, Py_hash_t hash, Py_ssize_t found) noexcept {
            Ref count = Ref::steal(PyLong_FromSsize_t(found));
            return count && dict_set_with_hash(counts_.get(), key, count.get(), hash);
        });
    }

    // The classes go back from the dict into the tally, in their order, and the tally counts
    // from here on. The dict is let go of, or kept as the result dict where it had to be made
    // before the walk (emptied).
    [[nodiscard]] bool count_in_tally_from_dict() noexcept {
        tally_.restart();
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(counts_.get(), &position, &key, &value)) {
            Py_hash_t hash = pure_hash(key);
            Py_ssize_t index;
            if (!tally_.find(key, hash, index)) return false;
            assert(index == Tally::not_found);  // the keys are distinct
            if (!tally_.add(key, hash, PyLong_AsSsize_t(value), index)) return false;
        }
        if (collector_runs_at_allocation) {
            PyDict_Clear(counts_.get());
            made_ = std::move(counts_);
        }
        counts_.reset();
        return true;
    }

    // One more pure element into the result dict, which counts them now; false with MemoryError.
    // Its hash is taken again only where it repeats: the first of a class, most of them where
    // the dict counts, costs the dict's own hashing alone.
    [[nodiscard]] bool count_in_dict(PyObject* l) noexcept {
        PyObject* counts = counts_.get();
        Py_ssize_t before = PyDict_GET_SIZE(counts);
        PyObject* value = PyDict_SetDefault(counts, l, one_);  // borrowed
        if (!value) return false;
        if (PyDict_GET_SIZE(counts) != before) return true;  // the first of its class
        Ref counted = Ref::steal(PyLong_FromSsize_t(PyLong_AsSsize_t(value) + 1));
        return counted && dict_set_with_hash(counts, l, counted.get(), pure_hash(l));
    }

    // The int 1, a small int that the interpreter keeps (borrowed); asked for by each call
    // that counts in the dict, since up to 3.10 an interpreter started again in the process
    // makes its small ints anew.
    static PyObject* one() noexcept {
        PyObject* value = PyLong_FromLong(1);
        Py_DECREF(value);
        return value;
    }

    // Lines 4 and 5 for `l`; false with the line that failed.
    [[nodiscard]] bool take(PyObject* l) noexcept {
        if (plain_) return take_other(l);
        int depth = 0;
        bool fragile = false;
        bool pure = pure_depth_ >= 0 && is_pure(l, depth, fragile);
        if (pure && depth > pure_depth_) {
            // Deeper containers nest the scan's comparisons deeper.
            pure = guard_allows(pure_scalar_scan_depth + depth);
            if (pure) pure_depth_ = depth;
        }
        if (!pure) return take_other(l);
        if (fragile) {
            fragile_ = true;
            // Python code runs at the next comparison, or fetch, after this element: from here
            // on the scan is plain, this element's comparisons included (none has run yet).
            if (mixed_ || !exact_) {
                plain_ = true;
                return take_other(l);
            }
        }
        if (counts_) {
            Py_ssize_t before = PyDict_GET_SIZE(counts_.get());
            if (!count_in_dict(l)) return failed_at(5);
            window_new_ += PyDict_GET_SIZE(counts_.get()) - before;
            if (++window_seen_ < window) return true;
            bool distinct = all_but_distinct(window_seen_, window_new_);
            window_seen_ = window_new_ = 0;
            return distinct || count_in_tally_from_dict() || failed_at(5);
        }
        Py_hash_t hash = pure_hash(l);
        Py_ssize_t index;
        if (!tally_.find(l, hash, index)) return failed_at(4);
        if (index == Tally::not_found) {
            if (!tally_.add(l, hash, 1, index) || (mixed_ && !vis_position_.push(-1))) return failed_at(5);
        } else {
            ++tally_.count_at(index);
        }
        if (!mixed_) return true;
        // The scan stops at the first element of `vis` equal to `l`: those before its class.
        Py_ssize_t limit = vis_position_[index];
        for (Py_ssize_t k = 0; k < others_in_vis_.size(); ++k) {
            Py_ssize_t position = others_in_vis_[k];
            if (limit >= 0 && position > limit) break;
            int equal = PyObject_RichCompareBool(vis_[position].object, l, Py_EQ);
            if (equal < 0) return failed_at(4);
            if (equal) return true;
        }
        if (limit >= 0) return true;
        if (!append_to_vis(l, index)) return failed_at(5);
        vis_position_[index] = vis_.size() - 1;
        return true;
    }

    // Lines 4 and 5 for an element that is not pure: the scan as written; false with the line
    // that failed.
    [[nodiscard]] bool take_other(PyObject* l) noexcept {
        if (!mixed_ && !start_mixing()) return failed_at(5);
        // The comparisons with `l` run Python code: a fragile element counted so far may compare
        // otherwise from the first of them on.
        if (fragile_) plain_ = true;
        if (PyTuple_CheckExact(ls_) && !others_in_ls_.push(l)) return failed_at(5);  // the tuple holds it
        for (Py_ssize_t k = 0; k < vis_.size(); ++k) {
            int equal = PyObject_RichCompareBool(vis_[k].object, l, Py_EQ);
            if (equal < 0) return failed_at(4);
            if (equal) return true;
        }
        if (!append_to_vis(l, -1) || !others_in_vis_.push(vis_.size() - 1)) return failed_at(5);
        return true;
    }

    [[nodiscard]] bool append_to_vis(PyObject* l, Py_ssize_t tally) noexcept {
        if (!vis_.push({l, tally})) return false;
        Py_INCREF(l);
        return true;
    }

    // At the first element that is not pure, `vis` so far is the tally's classes, in order; from
    // then on it is kept apart from the tally.
    [[nodiscard]] bool start_mixing() noexcept {
        mixed_ = true;
        if (counts_ && !count_in_tally_from_dict()) return false;
        for (Py_ssize_t i = 0; i < tally_.size(); ++i)
            if (!append_to_vis(tally_.key_at(i), i) || !vis_position_.push(i)) return false;
        return true;
    }

    // Line 6 with other elements. A tuple cannot change: the count of a pure element is that of
    // its class and of the other elements equal to it, compared in the tuple's order as
    // tuple.count compares them, under the guard of its call. A list may have changed under the
    // comparisons, and so may what its count would see: it is counted as written.
    Ref counts_with_others() noexcept {
        if (!PyTuple_CheckExact(ls_)) return counts_as_written();
        Ref counts = made_ ? std::move(made_) : Ref::steal(PyDict_New());
        if (!counts) return Ref();
        for (Py_ssize_t k = 0; k < vis_.size(); ++k) {
            PyObject* v = vis_[k].object;
            Py_ssize_t tally = vis_[k].tally;
            Ref count;
            if (tally < 0) {
                count = count_as_written(v);
            } else {
                Py_ssize_t found = tally_.count_at(tally);
                CallGuard guard;  // the guard of the call of tuple.count
                if (!guard) return Ref();
                for (Py_ssize_t i = 0; i < others_in_ls_.size(); ++i) {
                    int equal = PyObject_RichCompareBool(others_in_ls_[i], v, Py_EQ);
                    if (equal < 0) return Ref();
                    found += equal;
                }
                count = Ref::steal(PyLong_FromSsize_t(found));
            }
            if (!count) return Ref();
            bool stored = tally < 0 ? PyDict_SetItem(counts.get(), v, count.get()) == 0
                                    : dict_set_with_hash(counts.get(), v, count.get(), tally_.hash_at(tally));
            if (!stored) return Ref();
        }
        return counts;
    }

    // {v: ls.count(v) for v in vis} as the source states it.
    Ref counts_as_written() noexcept {
        Ref counts = made_ ? std::move(made_) : Ref::steal(PyDict_New());
        if (!counts) return Ref();
        auto each = [&](PyObject* v) noexcept {
            Ref count = count_as_written(v);
            return count && PyDict_SetItem(counts.get(), v, count.get()) == 0;
        };
        Py_ssize_t size = mixed_ ? vis_.size() : tally_.size();
        for (Py_ssize_t k = 0; k < size; ++k)
            if (!each(mixed_ ? vis_[k].object : tally_.key_at(k))) return Ref();
        return counts;
    }

    // ls.count(v), the attribute looked up afresh for each v.
    Ref count_as_written(PyObject* v) noexcept {
        Ref count_method = Ref::steal(PyObject_GetAttr(ls_, count_attribute.get()));
        if (!count_method) return Ref();
        return call_one(count_method.get(), v);
    }

    PyObject* ls_;  // borrowed: the call holds it
    bool exact_;
    int pure_depth_ = -1;  // the deepest nesting the guard was found to allow; -1: none pure
    Tally tally_;          // the classes of the pure elements
    Ref counts_;           // the result, while it counts the pure elements itself
    PyObject* one_ = nullptr;  // the int 1, while counts_ counts
    Py_ssize_t window_seen_ = 0;  // elements counted in counts_ by take() since its last look
    Py_ssize_t window_new_ = 0;   // of them, the first of their class
    bool mixed_ = false;   // whether an element that is not pure was met
    bool fragile_ = false;  // whether a fragile element was counted (see frame/routes/tally.h)
    bool plain_ = false;    // whether every element is compared as the scan compares it, from here on
    Ref made_;              // the result dict, made before the walk where the collector could run
    Buffer<VisEntry> vis_;
    Buffer<Py_ssize_t> vis_position_;   // of each class in vis_, or -1
    Buffer<Py_ssize_t> others_in_vis_;  // the positions in vis_ of the elements that are not pure
    Buffer<PyObject*> others_in_ls_;    // those elements of a tuple, in order (borrowed)
    Ref l_;
    int failed_line_ = 0;
};

// elemcount of anything else, on a frame of its own: the empty call above stays cheap.
[[gnu::noinline]] Result count_elements(PyObject* ls) noexcept {
    if (PyUnicode_CheckExact(ls) && guard_allows(2)) return count_characters(ls);
    Scan scan(ls);
    return scan.run();
}

Result elemcount(PyObject* ls) noexcept {
    // Nothing can change an exact empty tuple, so nothing needs vis before it either.
    if (PyTuple_CheckExact(ls) && PyTuple_GET_SIZE(ls) == 0) return count_nothing();
    if (PyList_CheckExact(ls) && PyList_GET_SIZE(ls) == 0) return count_nothing();
    return count_elements(ls);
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
    .release = Tally::release_kept,
};

}  // namespace

ZV_MODULE(count, count_module)
