// PendingUnits: no batch reader loses a unit it has read because handing it to Python failed.
//
// A batch reader owns one PendingUnits next to its native reader state and uses it on every batch
// call like this (lock held unless noted):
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
// `convert` builds the whole list or nothing: when one unit cannot be converted, the list built so
// far is dropped and every unit of the batch goes back to the front of the queue, in order, so the
// next call returns them (or fails on them again). A reader that transforms units per call (a
// target-locale projection) does that inside the item function, so the queue holds the units as
// read. A reader holding back an error raises it only once the queue is empty (queued units were
// read before the error), and an end of input with units still queued is not the end for Python.
// `clear` on close. Not thread-safe; the reader's borrow guards it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "bridge/dataclasses.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/model/records.hpp"

namespace zorva::py {

class PendingUnits {
 public:
  bool empty() const noexcept { return queue_.empty(); }
  std::size_t size() const noexcept { return queue_.size(); }
  void clear() noexcept { queue_.clear(); }

  // Moves queued units (oldest first) to the end of `batch` until it holds `max_units` units or
  // `charge` (each unit's estimate_entry_charge, saturating) reaches kBatchByteBound. Returns true
  // when the batch is full by either bound, so the reader must not read more into it.
  bool take(std::vector<UnitEntry>& batch, std::size_t max_units, std::uint64_t& charge) {
    while (!queue_.empty() && batch.size() < max_units && charge < kBatchByteBound) {
      charge = saturating_add(charge, estimate_entry_charge(queue_.front()));
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    return batch.size() >= max_units || charge >= kBatchByteBound;
  }

  // Converts every unit of `batch` with `item(const UnitEntry&) -> ConvResult<PyRef>` into a new
  // list, in order. Success: `batch` is emptied and the list returned. Failure: the list is
  // dropped, all units of `batch` are queued again in front of any others, `batch` is emptied, and
  // the failure returned for the caller to raise.
  // An internal fault thrown by `item` (std::bad_alloc included) queues the units the same way
  // before it travels on.
  template <class Item>
  ConvResult<PyRef> convert(std::vector<UnitEntry>& batch, Item&& item) {
    try {
      ConvResult<PyRef> list = build(batch, item);
      if (!list.ok()) requeue(batch);
      batch.clear();
      return list;
    } catch (...) {
      requeue(batch);
      throw;
    }
  }

 private:
  void requeue(std::vector<UnitEntry>& batch) {
    queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
    batch.clear();
  }

  template <class Item>
  static ConvResult<PyRef> build(const std::vector<UnitEntry>& batch, Item& item) {
    PyRef list = PyRef::steal(PyList_New(Py_ssize_t(batch.size())));
    if (!list) return fail(creation_failure("list"));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      ConvResult<PyRef> obj = item(batch[i]);
      if (!obj.ok()) return fail(std::move(obj).error());
      PyList_SET_ITEM(list.get(), Py_ssize_t(i), std::move(obj).value().release());
    }
    return list;
  }

  std::deque<UnitEntry> queue_;
};

}  // namespace zorva::py
