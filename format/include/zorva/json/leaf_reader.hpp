// JsonLeafReader: walks one i18n JSON file from its first byte to its last and hands out its string
// leaves one at a time, each with the key path (member names from the root object's member down to
// the leaf's own name) and the decoded string. It never builds a tree: it holds one 64 KiB read
// buffer, the stack of open objects with their member-name sets, the current key path and the
// current token (at most 64 MiB), so a file of any size streams in bounded memory; a member set
// that passes 16384 names or 2 MiB of name bytes moves to anonymous temporary files.
//
// While walking it validates the whole file: the root must be an object, member names are unique
// per object (decoded names compared), at most 256 objects are open at once, values at depth 256 or
// more are refused, every string and scalar token is valid JSON (decoded or validated by the JSON
// library), and only whitespace follows the root. Values other than strings (numbers, literals,
// arrays and everything inside arrays) are validated and skipped. In discovery mode the reader also
// records the names (at most 32 bytes) of the root members whose values are objects, at most 4096.
//
// Every error but the root one ends with " at JSON byte N", N the number of input bytes consumed
// when the fault was found, counted from the first byte after a UTF-8 byte order mark. A reader
// that failed must not be called again. Not thread-safe; one owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/result.hpp"
#include "zorva/json/token.hpp"

namespace zorva {

struct JsonLeaf {
  std::vector<std::string> path;  // never empty
  std::string value;
  // How many leading names of `path` are those of the previous leaf handed out into this same
  // JsonLeaf (0 for the first). The reader rewrites only the names after them, so a leaf costs
  // the bytes of its own new names, not of its whole key path; callers leave `path` as handed out
  // and may use this count to skip work on the unchanged prefix.
  std::size_t unchanged = 0;
};

class JsonLeafReader {
 public:
  // Opens `path` read-only, skips a UTF-8 byte order mark at the start of the first block and
  // whitespace, and consumes the root "{". TypeError "Expected JSON object at translation root"
  // when anything else (or nothing) comes first; a failure to open or read is the Io error.
  // `temp_dir` is where the member sets put their temporary files.
  static Result<JsonLeafReader, JsonError> open(std::string_view path, std::string temp_dir);
  // The same over bytes in memory, which must outlive the reader (tests, fuzzing, probes).
  static Result<JsonLeafReader, JsonError> open_bytes(std::string_view bytes, std::string temp_dir);

  JsonLeafReader(JsonLeafReader&&) noexcept;
  JsonLeafReader& operator=(JsonLeafReader&&) noexcept;
  ~JsonLeafReader();

  // Records root members holding objects from now on (json_object_roots).
  void set_discover_roots(bool on) noexcept;

  // Fills `leaf` with the next string leaf (its buffers reused) and gives true; gives false when
  // the root has closed and only whitespace followed (and on every later call). Pass the same
  // JsonLeaf on every call, its `path` untouched, to have only the changed names rewritten.
  Result<bool, JsonError> next_leaf(JsonLeaf& leaf);
  // Walks and validates the rest of the file without handing out leaves (no key path is copied),
  // as discovery needs; the same errors as next_leaf.
  Status<JsonError> walk_to_end();

  // The recorded root names in file order.
  const std::vector<std::string>& roots() const noexcept;
  std::vector<std::string> take_roots() noexcept;
  // Input bytes consumed so far (after the byte order mark).
  std::uint64_t consumed() const noexcept;
  bool finished() const noexcept;

 private:
  struct Impl;
  explicit JsonLeafReader(std::unique_ptr<Impl> impl) noexcept;
  static Result<JsonLeafReader, JsonError> start(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorva
