/*
 * Implements two caches that stand between the disk table and its slot file. The page cache holds
 * four pages, replaces the least recently used one and writes a page back before reusing it. The
 * write-back cache holds single slots in a dense array, found through a hash index. Sorting
 * borrows that index's storage, so the cache is either searchable or ordered, and a lookup made
 * after a sort rebuilds the index first.
 */
#include "slot_caches.hpp"

#include <algorithm>
#include <bit>

#include "positional_io.hpp"

namespace zorva::registry_detail {

// ---------------------------------------------------------------------------------------------------
// Page cache of a growing table

SlotPageCache::SlotPageCache(RegistryIo& io, int fd, std::uint64_t slots)
    : io_(io), fd_(fd), slots_(slots) {
  // The added page covers a partial last one, and the bitmap rounds up to whole words: 4096 slots
  // count as 3 pages and take one word.
  const std::uint64_t pages = slots / kPageSlots + 1;
  if (pages <= kTrackedPages) written_.assign(static_cast<std::size_t>((pages + 63) / 64), 0);
}

// The pointer is good only until a later call reuses its page. Pages not yet used have `used` 0,
// so they are picked before any loaded page is evicted.
Result<Slot*, IoError> SlotPageCache::at(std::uint64_t index) {
  const std::uint64_t first = index - index % kPageSlots;
  Page* victim = &pages_[0];
  for (Page& page : pages_) {
    if (page.first == first && !page.slots.empty()) {
      page.used = ++tick_;
      return &page.slots[static_cast<std::size_t>(index - first)];
    }
    if (page.used < victim->used) victim = &page;
  }
  ZORVA_TRY(write_back(*victim));
  // The last page may be short: a table of 1024 slots has one page of 1024.
  const std::uint64_t n = std::min(kPageSlots, slots_ - first);
  victim->slots.resize(static_cast<std::size_t>(n));
  victim->first = first;
  victim->used = ++tick_;
  if (written_.empty() || was_written(first)) {
    ZORVA_TRY(read_exact(io_, fd_, victim->slots.data(), static_cast<std::size_t>(n * kSlotBytes),
                         first * kSlotBytes));
  } else {
    std::fill(victim->slots.begin(), victim->slots.end(), Slot{});
  }
  return &victim->slots[static_cast<std::size_t>(index - first)];
}

// Does nothing unless the page is held, so call it after at() and before another at() can evict
// the page.
void SlotPageCache::mark_dirty(std::uint64_t index) {
  for (Page& page : pages_)
    if (!page.slots.empty() && page.first == index - index % kPageSlots) page.dirty = true;
}

Status<IoError> SlotPageCache::flush() {
  for (Page& page : pages_) ZORVA_TRY(write_back(page));
  return {};
}

Status<IoError> SlotPageCache::write_back(Page& page) {
  if (!page.dirty) return {};
  ZORVA_TRY(write_all(io_, fd_, page.slots.data(), page.slots.size() * kSlotBytes,
                      page.first * kSlotBytes));
  // Cleared only after the write succeeded, so a page whose write failed stays dirty for the next
  // flush.
  page.dirty = false;
  if (!written_.empty()) {
    const std::uint64_t number = page.first / kPageSlots;
    // Page 70, for example, sets bit 6 of word 1. From then on a reload must read the file instead
    // of assuming vacant slots.
    written_[static_cast<std::size_t>(number / 64)] |= std::uint64_t{1} << (number % 64);
  }
  return {};
}

bool SlotPageCache::was_written(std::uint64_t first) const noexcept {
  const std::uint64_t number = first / kPageSlots;
  return (written_[static_cast<std::size_t>(number / 64)] >> (number % 64) & 1) != 0;
}

// ---------------------------------------------------------------------------------------------------
// Write-back cache

DirtySlots::DirtySlots(std::size_t limit)
    // Positions in the index are 32-bit.
    : limit_(std::clamp<std::size_t>(limit, 1, std::size_t{1} << 30)) {}

void DirtySlots::reserve_one() {
  const std::size_t want = std::min(limit_, entries_.size() + 1);
  const std::size_t first_room = std::min(limit_, kUnitIdDirtySlotLimit);
  if (want > entries_.capacity())
    entries_.reserve(std::min(limit_, std::max(first_room, entries_.size() * 2)));
  if (want * 2 > index_.size()) {
    std::size_t size = std::max<std::size_t>(2048, index_.size());
    while (first_room * 2 > size) size *= 2;
    while (want * 2 > size) size *= 2;
    // The larger index is built aside and swapped in, so a failed allocation leaves the old one in
    // place. Its size stays a power of two, which the probe mask relies on.
    std::vector<std::uint32_t> larger(size, 0);
    index_.swap(larger);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
    ordered_ = false;
  }
}

void DirtySlots::sort() noexcept {
  const std::size_t n = entries_.size();
  if (n == 0) return;
  ordered_ = true;
  std::uint32_t* order = index_.data();
  // The index has at least 2n positions, so its first two runs of n serve as source and target of
  // each pass.
  std::uint32_t* scratch = index_.data() + n;
  std::uint64_t all_bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = static_cast<std::uint32_t>(i);
    all_bits |= entries_[i].index;
  }
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  // Passes stop at the highest bit in use: if the largest index is 5000, that is 13 bits and two
  // passes.
  const int bits = std::bit_width(all_bits);
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    // Counts are stored one place up, so the running sum turns start[d] into the number of entries
    // with a smaller digit. Digits 3, 1, 3 give start[1] = 0 and start[3] = 1. Equal digits keep
    // their order, which preserves the work of earlier passes.
    std::uint32_t start[kDigits + 1] = {};
    for (std::size_t i = 0; i < n; ++i)
      ++start[((entries_[order[i]].index >> shift) & (kDigits - 1)) + 1];
    for (std::size_t d = 0; d < kDigits; ++d) start[d + 1] += start[d];
    for (std::size_t i = 0; i < n; ++i)
      scratch[start[(entries_[order[i]].index >> shift) & (kDigits - 1)]++] = order[i];
    std::swap(order, scratch);
  }
  // After the swaps the result may lie in either run, depending on the number of passes.
  order_ = order;
}

void DirtySlots::clear() noexcept {
  entries_.clear();
  std::fill(index_.begin(), index_.end(), 0);
  ordered_ = false;
}

// Overwrites the order, so sorted() must not be used again until the next sort().
void DirtySlots::restore_index() const noexcept {
  std::fill(index_.begin(), index_.end(), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  ordered_ = false;
}

}  // namespace zorva::registry_detail
