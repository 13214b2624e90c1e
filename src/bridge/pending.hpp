// No batch reader loses a unit it has read because handing it to Python failed.
//
// A batch reader owns a PendingQueue of its units (UnitEntry for the readers of Data tuples, the
// captured units for the XLIFF/TMX Reader) next to its native reader state, and on every batch call
// (lock held unless noted):
//
//   DataClassTable table = TRY(load_data_classes());   // before reading: nothing read is at risk
//   std::vector<UnitEntry> batch;
//   std::uint64_t charge = 0;
//   bool full = pending_.take(batch, batch_size, charge); // units left over from a failed call
//   if (!full) { release the lock; read units into `batch`, adding estimate_entry_charge(entry)
//                to `charge` with saturating_add, until batch_size units or charge reaches
//                kBatchByteBound; take the lock back }
//   PyRef list = TRY(pending_.convert(batch, [&](const UnitEntry& e) {
//                                               return unit_entry_to_py(table, e); }));
//
// `convert` builds the whole list or nothing, and `hand_out` runs a caller's own builder under the
// same rule: when one unit cannot be converted (or the builder throws an internal fault), what was
// built is dropped and every unit of the batch goes back to the front of the queue, in order, so
// the next call returns them (or fails on them again). A reader that transforms units per call (a
// target-locale projection) does that inside the item function, so the queue holds the units as
// read. A reader holding back an error raises it only once the queue is empty (queued units were
// read before the error), and an end of input with units still queued is not the end for Python.
// `clear` on close. Not thread-safe; the reader's borrow guards it.
//
// A reader whose queue lives in its native state (the CSV table) uses requeue_on_failure with its
// own way to put the units back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "bridge/dataclasses.hpp"
#include "bridge/gc_pause.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/model/records.hpp"

namespace zorva::py {

// Runs `build()` (ConvResult<PyRef>) with the cyclic collector paused (gc_pause.hpp); when it
// fails, or throws (std::bad_alloc included), `requeue()` puts the units back before the failure
// goes on.
template <class Build, class Requeue>
ConvResult<PyRef> requeue_on_failure(Build&& build, Requeue&& requeue) {
  try {
    ConvResult<PyRef> built = [&] {
      GcPause pause;
      return build();
    }();
    if (!built.ok()) requeue();
    return built;
  } catch (...) {
    requeue();
    throw;
  }
}

template <class T>
class PendingQueue {
 public:
  bool empty() const noexcept { return queue_.empty(); }
  std::size_t size() const noexcept { return queue_.size(); }
  void clear() noexcept { queue_.clear(); }

  // Moves queued units (oldest first) to the end of `batch` until it holds `max_units` units.
  void take(std::vector<T>& batch, std::size_t max_units) {
    reserve_for(batch, max_units);
    std::size_t taken = 0;
    while (taken < queue_.size() && batch.size() < max_units)
      batch.push_back(std::move(queue_[taken++]));
    queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(taken));
  }

  // UnitEntry queues: as above, also stopping once `charge` (each unit's estimate_entry_charge,
  // saturating) reaches kBatchByteBound. Returns true when the batch is full by either bound, so
  // the reader must not read more into it.
  bool take(std::vector<T>& batch, std::size_t max_units, std::uint64_t& charge) {
    reserve_for(batch, max_units);
    std::size_t taken = 0;
    while (taken < queue_.size() && batch.size() < max_units && charge < kBatchByteBound) {
      charge = saturating_add(charge, estimate_entry_charge(queue_[taken]));
      batch.push_back(std::move(queue_[taken++]));
    }
    queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(taken));
    return batch.size() >= max_units || charge >= kBatchByteBound;
  }

  // Runs `build()` (ConvResult<PyRef>, built from the units of `batch` or from what the caller
  // made of them). Success: `batch` is emptied and the result returned. Failure or an internal
  // fault: all units of `batch` are queued again in front of any others and `batch` is emptied
  // before the failure goes on.
  template <class Build>
  ConvResult<PyRef> hand_out(std::vector<T>& batch, Build&& build) {
    ConvResult<PyRef> built = requeue_on_failure(build, [&] { requeue(batch); });
    batch.clear();
    return built;
  }

  // Puts the units of `batch` back in front of any queued ones, in order, and empties `batch`.
  void put_back(std::vector<T>& batch) { requeue(batch); }

  // hand_out of the list of `item(const T&) -> ConvResult<PyRef>` over `batch`, in order.
  template <class Item>
  ConvResult<PyRef> convert(std::vector<T>& batch, Item&& item) {
    return hand_out(batch, [&]() -> ConvResult<PyRef> {
      PyRef list = PyRef::steal(PyList_New(Py_ssize_t(batch.size())));
      if (!list) return fail(creation_failure("list"));
      for (std::size_t i = 0; i < batch.size(); ++i) {
        ConvResult<PyRef> obj = item(batch[i]);
        if (!obj.ok()) return fail(std::move(obj).error());
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), std::move(obj).value().release());
      }
      return list;
    });
  }

 private:
  // Room for every unit a take can move, made before the first one moves, so that moving them
  // cannot fail halfway.
  void reserve_for(std::vector<T>& batch, std::size_t max_units) {
    if (batch.size() < max_units)
      batch.reserve(batch.size() + std::min(queue_.size(), max_units - batch.size()));
  }

  void requeue(std::vector<T>& batch) {
    queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
    batch.clear();
  }

  // Oldest first. A vector, so that a reader state holding the queue moves without throwing.
  std::vector<T> queue_;
};

using PendingUnits = PendingQueue<UnitEntry>;

}  // namespace zorva::py
