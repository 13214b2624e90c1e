// Memory for large arrays (a whole document's entries) in 2 MiB pages where the system offers them.
// Mapping memory page by page costs far more than filling it on some systems (a virtual machine may
// take tens of microseconds per 4 KiB page), so an array of several MiB is given its own mapping,
// aligned to 2 MiB and advised for huge pages; a smaller one comes from the ordinary allocator.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace zorva {

// Arrays of at least this many bytes get their own mapping.
inline constexpr std::size_t kLargeArrayBytes = std::size_t{2} << 20;

// `bytes` (at least kLargeArrayBytes) of zeroed memory in a mapping of its own; throws
// std::bad_alloc when the system refuses.
void* map_large_array(std::size_t bytes);
// Releases what map_large_array(bytes) returned.
void unmap_large_array(void* memory, std::size_t bytes) noexcept;

// A std::allocator that takes arrays of kLargeArrayBytes and more from map_large_array. Stateless:
// whether a block was mapped follows from its size alone.
template <class T>
struct LargeArrayAllocator {
  using value_type = T;

  LargeArrayAllocator() noexcept = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeArrayBytes) return static_cast<T*>(map_large_array(bytes));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeArrayBytes)
      unmap_large_array(p, bytes);
    else
      std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeArrayAllocator<T>>;

}  // namespace zorva
