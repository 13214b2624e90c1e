/*
 * Computes SipHash-1-3, a 64-bit hash of a byte string under a 128-bit key, and makes random keys
 * for it. Whole 8-byte words are mixed in first, then the remaining bytes with an end marker and
 * the length. Keys come from fill_random, or from the clock and a stack address if that fails.
 */
#include "zorva/common/keyed_hash.hpp"

#include <time.h>

#include <bit>
#include <cstring>

#include "zorva/common/tempfile.hpp"

namespace zorva {

namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

// memcpy permits unaligned input, and the swap gives big-endian machines the same hash values.
inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t keyed_hash(const HashKey& key, std::string_view bytes) noexcept {
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t len = bytes.size();
  const std::size_t full = len / 8;
  for (std::size_t i = 0; i < full; ++i) s.compress(load_le64(p + 8 * i));
  // The bytes are hashed followed by the byte 0xFF.
  unsigned char tail[8] = {};
  const std::size_t rem = len % 8;
  if (rem != 0) std::memcpy(tail, p + 8 * full, rem);
  tail[rem] = 0xFF;
  // The length includes the 0xFF marker. For "abc", tail[3] is 0xFF and the top byte of the last
  // word is 4.
  const std::uint64_t total = static_cast<std::uint64_t>(len) + 1;
  std::uint64_t last = (total & 0xFF) << 56;
  // With 7 bytes left, the marker fills the tail, which becomes a word of its own; the last word
  // then carries only the length.
  if (rem + 1 == 8) {
    s.compress(load_le64(tail));
  } else {
    last |= load_le64(tail);  // the unused tail bytes are zero
  }
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

HashKey random_hash_key() {
  unsigned char bytes[16];
  if (fill_random(bytes, sizeof bytes).ok()) return HashKey{load_le64(bytes), load_le64(bytes + 8)};
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&ts));
  const auto t =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  // Swapping the two inputs and using different texts keeps the key halves from being the same
  // computation.
  return HashKey{keyed_hash(HashKey{t, a}, "k0"), keyed_hash(HashKey{a, t}, "k1")};
}

}  // namespace zorva
