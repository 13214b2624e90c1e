// The registry's memory phase: keys in one arena string, entries in insertion order, and an
// open-addressing index over the entries once there are more than a few. The map stays within an
// entry limit and a key-byte budget; the registry moves its entries to disk when a key would pass
// them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/keyed_hash.hpp"

namespace zorva::registry_detail {

class MemoryMap {
 public:
  struct Entry {
    std::uint64_t hash;  // valid once the index exists
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t value;
  };

  MemoryMap(std::size_t entry_limit, std::uint64_t byte_budget)
      // Entry numbers of the index are 32-bit.
      : entry_limit_(std::min(entry_limit, std::size_t{1} << 31)), byte_budget_(byte_budget) {}

  std::size_t size() const noexcept { return entries_.size(); }
  std::uint64_t key_bytes() const noexcept { return arena_.size(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::string_view key_of(const Entry& e) const {
    return std::string_view(arena_).substr(static_cast<std::size_t>(e.offset),
                                           static_cast<std::size_t>(e.length));
  }

  Entry* find(std::string_view key) {
    std::uint64_t unused;
    return find(key, unused);
  }

  // The same, leaving in `h` the key's hash once the map is indexed (for an insert that follows).
  Entry* find(std::string_view key, std::uint64_t& h);

  // Whether one more key of `length` bytes stays within the limits.
  bool fits(std::size_t length) const noexcept {
    const std::uint64_t used = arena_.size();
    const std::uint64_t room = used > byte_budget_ ? 0 : byte_budget_ - used;
    return entries_.size() < entry_limit_ && length <= room;
  }

  // Stores a key known to be absent and within the limits. A failed allocation leaves the map as it
  // was. `h` is the key's hash as find() left it, used when the map is indexed.
  void insert(std::string_view key, std::uint64_t value, std::uint64_t h);

  // Frees everything (after the move to disk).
  void clear();

 private:
  void reserve_arena(std::size_t extra);
  void reserve_entries();
  void rebuild_index(std::size_t slots);
  void place(std::size_t entry);

  std::size_t entry_limit_;
  std::uint64_t byte_budget_;
  HashKey hash_key_;
  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;  // entry index + 1; 0 = vacant
};

}  // namespace zorva::registry_detail
