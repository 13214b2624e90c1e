// The two slot caches of the disk table: the write-back cache in front of the slot file
// (DirtySlots), and the page cache that fills a grown table (SlotPageCache).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "slot.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva::registry_detail {

// A small write-back cache of 64 KiB pages over a slot file, used while a grown table is filled.
class SlotPageCache {
 public:
  // `fd` is a new slot file: every slot vacant. Pages never written back are known to be vacant and
  // are not read, as long as one bit per page fits 64 KiB (slot files up to 32 GiB).
  SlotPageCache(RegistryIo& io, int fd, std::uint64_t slots);

  // The slot at `index`, loaded with its page.
  Result<Slot*, IoError> at(std::uint64_t index);
  // Marks the page of `index` as changed, so that it is written back.
  void mark_dirty(std::uint64_t index);
  // Writes every changed page back.
  Status<IoError> flush();

 private:
  static constexpr std::uint64_t kPageSlots = 2048;
  static constexpr std::uint64_t kTrackedPages = std::uint64_t{1} << 19;
  struct Page {
    std::uint64_t first = 0;
    std::uint64_t used = 0;
    bool dirty = false;
    std::vector<Slot> slots;
  };

  Status<IoError> write_back(Page& page);
  bool was_written(std::uint64_t first) const noexcept;

  RegistryIo& io_;
  int fd_;
  std::uint64_t slots_;
  std::uint64_t tick_ = 0;
  Page pages_[4];
  std::vector<std::uint64_t> written_;  // a bit per page written back; empty: untracked
};

// The write-back cache in front of a slot file: slots written since the last flush, by slot index.
// At most `limit` slots: dense entries of 40 bytes and an index of 4-byte positions at most half
// full, 3 MiB for 65536 slots. The storage for up to 65536 slots is reserved whole on the first
// write, since a disk table fills its cache anyway and growing it step by step maps and copies
// twice as much memory; pages of it are only mapped as the cache fills them. The table asks the
// cache for a slot only where its summary cannot answer (a matching fingerprint), so the cache
// keeps no filter of its own.
class DirtySlots {
 public:
  struct Entry {
    std::uint64_t index;
    Slot slot;
  };

  explicit DirtySlots(std::size_t limit);

  bool empty() const noexcept { return entries_.empty(); }
  bool full() const noexcept { return entries_.size() >= limit_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  const Slot* find(std::uint64_t index) const noexcept {
    if (entries_.empty()) return nullptr;
    if (ordered_) restore_index();
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = home(index);; i = (i + 1) & mask) {
      const std::uint32_t at = index_[i];
      if (at == 0) return nullptr;
      if (entries_[at - 1].index == index) return &entries_[at - 1].slot;
    }
  }

  // Makes room for one more slot below the limit, so that the next put allocates nothing. A failed
  // allocation leaves the cache as it was.
  void reserve_one();

  // Replaces the slot at `index` when it is held; otherwise adds it, which needs room: !full() and
  // reserve_one() since the last put.
  void put(std::uint64_t index, const Slot& slot) noexcept {
    if (Slot* held = const_cast<Slot*>(find(index))) {
      *held = slot;
      return;
    }
    add(index, slot);
  }

  // Adds the slot at `index`, known not to be held (the summary shows it vacant, and the cache
  // holds only occupied slots); the same room as put() is needed.
  void add(std::uint64_t index, const Slot& slot) noexcept {
    if (ordered_) restore_index();
    entries_.push_back(Entry{index, slot});  // within the reserved capacity
    place(entries_.size() - 1);
  }

  // Orders the entries by slot index (for flushing and for growth): sorted(k) is then the entry
  // with the k-th smallest index. A radix sort of entry positions, 11 bits of the index per pass,
  // built in the storage of the position index (at least twice as long as the entries), so the
  // order costs no memory; the index is rebuilt when a look-up needs it before clear().
  void sort() noexcept;

  // After sort(): the entry with the k-th smallest slot index.
  const Entry& sorted(std::size_t k) const noexcept { return entries_[order_[k]]; }

  // Forgets every entry, keeping the storage for the next round.
  void clear() noexcept;

 private:
  std::size_t home(std::uint64_t index) const noexcept {
    // Slot indexes are hash positions already; the multiply spreads neighbouring ones.
    return static_cast<std::size_t>((index * 0x9E3779B97F4A7C15ull) >> 32) & (index_.size() - 1);
  }
  void place(std::size_t position) const noexcept {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = home(entries_[position].index);
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::uint32_t>(position + 1);
  }
  // The position index again after sort() used its storage.
  void restore_index() const noexcept;

  std::size_t limit_;
  std::vector<Entry> entries_;
  // Entry position + 1; 0 = vacant; empty until the first put. Holds the order while `ordered_`.
  mutable std::vector<std::uint32_t> index_;
  mutable bool ordered_ = false;
  const std::uint32_t* order_ = nullptr;  // into index_, while ordered_
};

}  // namespace zorva::registry_detail
