// JsonTargetIndex: the string leaves of one target file, keyed by key path, so that a JsonReader
// can pair each source leaf with the leaf at the same place in every target file.
//
// Key paths are interned as a trie: every object on the way to a leaf is a node numbered by its
// (parent node, member name) pair, and a leaf is stored under (parent node, its own name). Each
// name is thus held once however many leaves lie below it, so the index grows with the target file
// and not with leaves times key length (a huge key above a million leaves costs its bytes once).
// The node table is a UnitIdRegistry, moving to disk past its own limits.
//
// Small indexes live in memory. An index that would pass 2 MiB of path and value bytes or 16384
// entries moves, once, to an anonymous temporary file (records of an 8-byte little-endian length
// and the value bytes, appended through a 64 KiB buffer) and keeps only a path-to-offset set (a
// UnitIdRegistry, itself moving to disk past its own limits). Lookups then cost one set lookup, one
// flush (empty after the build), one positioned read of the length and one of the value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorva/common/result.hpp"
#include "zorva/json/token.hpp"

namespace zorva {

inline constexpr std::uint64_t kJsonIndexMemoryBytes = 2097152;
inline constexpr std::size_t kJsonIndexMemoryEntries = 16384;

class JsonTargetIndex {
 public:
  // An empty index in its memory phase; `temp_dir` receives the spill file and the offset set's
  // files.
  explicit JsonTargetIndex(std::string temp_dir);
  JsonTargetIndex(JsonTargetIndex&&) noexcept;
  JsonTargetIndex& operator=(JsonTargetIndex&&) noexcept;
  ~JsonTargetIndex();

  // Stores `value` under the key path `keys` (an empty path included). `unchanged` says how many
  // leading keys equal those of the previous insert call; it only spares the walk down the trie
  // (0 always works). ValueError "Duplicate structural JSON target" for a path already stored (in
  // either phase); Io errors for the spill file, the offset set and the node table. After a failure
  // the index must be dropped.
  Status<JsonError> insert(std::span<const std::string> keys, std::string value,
                           std::size_t unchanged = 0);
  // The value stored for `keys` (a copy), or nullopt; `unchanged` as for insert, counted against
  // the previous lookup. ValueError "JSON index value exceeds 64 MiB" or a UTF-8 description for a
  // damaged record; Io errors ("failed to fill whole buffer" for a short read).
  Result<std::optional<std::string>, JsonError> lookup(std::span<const std::string> keys,
                                                       std::size_t unchanged = 0);

  bool on_disk() const noexcept;
  std::uint64_t size() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Walks a target file completely and indexes its leaves. Without `root` every leaf goes in under
// its whole key path; with `root`, only leaves whose first key equals it byte for byte, under the
// rest of their key path. The first error of the walk or of the index is returned.
Result<JsonTargetIndex, JsonError> build_target_index(std::string_view path,
                                                      const std::optional<std::string>& root,
                                                      std::string temp_dir);

}  // namespace zorva
