// The slot of the registry's disk table and what the table's pieces share: its layout, the load
// rule and the errors of a table that cannot grow or hold a key.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <limits>

#include "zorva/common/io_error.hpp"

namespace zorva::registry_detail {

inline constexpr std::uint64_t kSlotBytes = 32;
inline constexpr std::uint64_t kMaxFileSize =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// One slot of the slot file: the key's hash, where its bytes are in the key file, and its value.
struct Slot {
  std::uint64_t hash = 0;
  std::uint64_t key_offset = 0;
  std::uint64_t key_len1 = 0;  // 0 = vacant, else key length + 1
  std::uint64_t value = 0;

  bool vacant() const noexcept { return key_len1 == 0; }
};
static_assert(sizeof(Slot) == kSlotBytes);

// floor(n * 7 / 10), with n * 7 saturating at the largest 64-bit value: the keys a table of n
// slots holds before it grows.
inline std::uint64_t load_capacity(std::uint64_t n) {
  std::uint64_t seven = n > std::numeric_limits<std::uint64_t>::max() / 7
                            ? std::numeric_limits<std::uint64_t>::max()
                            : n * 7;
  return seven / 10;
}

inline IoError invalid_data(const char* message) {
  return IoError::with_message(IoErrorKind::InvalidData, message);
}
inline IoError size_overflow() {
  return invalid_data("unit ID registry size overflow");
}
inline IoError no_vacant_slot() {
  return invalid_data("unit ID registry table has no vacant slot");
}

}  // namespace zorva::registry_detail
