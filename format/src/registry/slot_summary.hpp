// What the disk table knows of its slots without reading the slot file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorva::registry_detail {

// What the registry knows of the slots of the table without reading them: a byte per slot, 0 for a
// vacant slot, else a fingerprint (1 to 255) of the stored hash. A vacant slot is known without a
// read, and an occupied slot whose fingerprint differs from the key's cannot hold the key and is
// skipped; a matching fingerprint still reads the slot and compares the real key. So a new key
// reads the slot file only where an occupied slot of its probe sequence shares its fingerprint
// (about one probed slot in 255). The summary covers the first `limit` slots, by default all of
// them; slots past it are read from the file (tests use a small limit to reach those reads).
class SlotSummary {
 public:
  explicit SlotSummary(std::size_t limit) : limit_(limit) {}

  static std::uint8_t fingerprint(std::uint64_t hash) noexcept {
    // The top byte: the home position takes the low bits, so the two are independent.
    const auto top = static_cast<std::uint8_t>(hash >> 56);
    return top == 0 ? 1 : top;
  }

  // Slots [0, covered()) are summarised.
  std::uint64_t covered() const noexcept { return covered_; }
  std::uint8_t at(std::uint64_t index) const noexcept {
    return bytes_[static_cast<std::size_t>(index)];
  }
  // Whether the slot at `index` is summarised and vacant.
  bool known_vacant(std::uint64_t index) const noexcept {
    return index < covered_ && bytes_[static_cast<std::size_t>(index)] == 0;
  }
  void set(std::uint64_t index, std::uint64_t hash) noexcept {
    if (index < covered_) bytes_[static_cast<std::size_t>(index)] = fingerprint(hash);
  }

  // Starts a summary of an empty table of `slots` slots. The old one is released first, so memory
  // never holds two; a failed allocation leaves no summary, and every slot is then read.
  void reset(std::uint64_t slots) {
    covered_ = 0;
    std::vector<std::uint8_t>().swap(bytes_);
    const std::uint64_t n = std::min<std::uint64_t>(slots, limit_);
    bytes_.assign(static_cast<std::size_t>(n), 0);
    covered_ = n;
  }
  // Forgets the summary: every slot is read.
  void drop() noexcept { covered_ = 0; }

 private:
  std::size_t limit_;
  std::uint64_t covered_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zorva::registry_detail
