// Keyed hashing of byte strings: SipHash-1-3 under a 128-bit key drawn at random per table, so that
// input crafted to collide cannot turn a hash table's look-ups into linear scans. Every hash table
// over untrusted strings in the library (unit ids, labels, comments, placeholder keys) hashes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorva {

// 128-bit key of keyed_hash.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-1-3 of `bytes` followed by the single byte 0xFF, under `key`.
std::uint64_t keyed_hash(const HashKey& key, std::string_view bytes) noexcept;

// A fresh key from the system's random source. Without any random source the key is mixed from the
// clock and an address: it then still differs between tables and runs, and spreads keys, which is
// all correctness needs.
HashKey random_hash_key();

// A hash functor for unordered containers of strings, under one key.
struct KeyedStringHash {
  HashKey key;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(keyed_hash(key, text));
  }
};

}  // namespace zorva
