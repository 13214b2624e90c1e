/*
 * Looks keys up and adds them, first by a plain scan of the entries and, from the ninth entry on,
 * through a linear-probing index whose size is a power of two. A lookup comes first and hands the
 * hash it computed to the insert that follows. Entries refer to the arena by offset, so the arena
 * may move as it grows.
 */
#include "memory_map.hpp"

namespace zorva::registry_detail {

namespace {

constexpr std::size_t kLinearScanEntries = 8;  // small maps are scanned without hashing

}  // namespace

// `h` is written only when the index exists. The returned pointer lasts until the next insert or
// clear, either of which may move or free the entries.
MemoryMap::Entry* MemoryMap::find(std::string_view key, std::uint64_t& h) {
  if (index_.empty()) {
    for (Entry& e : entries_)
      if (e.length == key.size() && key_of(e) == key) return &e;
    return nullptr;
  }
  h = keyed_hash(hash_key_, key);
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = index_[i];
    // Each probe run ends here, because the load rule keeps some index slots vacant.
    if (slot == 0) return nullptr;
    Entry& e = entries_[slot - 1];
    if (e.hash == h && e.length == key.size() && key_of(e) == key) return &e;
  }
}

void MemoryMap::insert(std::string_view key, std::uint64_t value, std::uint64_t h) {
  // Both reservations come before any change, so the append and the push below cannot fail and
  // leave a key without its entry.
  reserve_arena(key.size());
  reserve_entries();
  Entry e{0, arena_.size(), key.size(), value};
  arena_.append(key);     // within the reserved capacity
  entries_.push_back(e);  // within the reserved capacity
  try {
    if (!index_.empty()) {
      entries_.back().hash = h;
      // Doubles the index while it still has room: with 32 slots the 22nd entry gives 23 * 10 =
      // 230 > 224, so the index is rebuilt with 64.
      if ((entries_.size() + 1) * 10 > index_.size() * 7) {
        rebuild_index(index_.size() * 2);
      } else {
        place(entries_.size() - 1);
      }
    } else if (entries_.size() > kLinearScanEntries) {
      // Earlier entries were stored with hash 0, so all nine are hashed under the new key before
      // the index is built.
      hash_key_ = random_hash_key();
      for (Entry& each : entries_) each.hash = keyed_hash(hash_key_, key_of(each));
      rebuild_index(32);
    }
  } catch (...) {
    // The index is unchanged (its one allocation failed): drop the entry it does not hold.
    entries_.pop_back();
    arena_.resize(static_cast<std::size_t>(e.offset));
    throw;
  }
}

void MemoryMap::clear() {
  std::string().swap(arena_);
  std::vector<Entry>().swap(entries_);
  std::vector<std::uint32_t>().swap(index_);
}

// Capacities grow geometrically but never past the limits, so a full map holds at most the budgeted
// key bytes and entries.
void MemoryMap::reserve_arena(std::size_t extra) {
  const std::size_t need = arena_.size() + extra;
  if (need <= arena_.capacity()) return;
  std::size_t cap = std::max<std::size_t>(need, arena_.capacity() * 2);
  // Doubling past the budget is cut back to it, but never below what this key needs.
  if (cap > byte_budget_) cap = std::max<std::size_t>(need, static_cast<std::size_t>(byte_budget_));
  arena_.reserve(cap);
}

void MemoryMap::reserve_entries() {
  if (entries_.size() < entries_.capacity()) return;
  std::size_t cap = std::max<std::size_t>(8, entries_.capacity() * 2);
  entries_.reserve(std::min(cap, std::max<std::size_t>(entry_limit_, entries_.size() + 1)));
}

void MemoryMap::rebuild_index(std::size_t slots) {
  while (entries_.size() * 10 > slots * 7) slots *= 2;
  index_.assign(slots, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
}

void MemoryMap::place(std::size_t entry) {
  const std::size_t mask = index_.size() - 1;
  std::size_t i = static_cast<std::size_t>(entries_[entry].hash) & mask;
  while (index_[i] != 0) i = (i + 1) & mask;
  index_[i] = static_cast<std::uint32_t>(entry + 1);
}

}  // namespace zorva::registry_detail
