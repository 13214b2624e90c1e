#include "zorva/common/large_array.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace zorva {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapped_bytes(std::size_t bytes) noexcept {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* map_large_array(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage) throw std::bad_alloc();
  const std::size_t length = mapped_bytes(bytes);
  // One huge page more than needed, so that an aligned start can be cut out of it.
  const std::size_t reserved = length + kHugePage;
  void* raw = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned != start) munmap(raw, aligned - start);
  const std::size_t tail = reserved - (aligned - start) - length;
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)madvise(memory, length, MADV_HUGEPAGE);  // advice only: small pages work as well
#endif
  return memory;
}

void unmap_large_array(void* memory, std::size_t bytes) noexcept {
  munmap(memory, mapped_bytes(bytes));
}

}  // namespace zorva
