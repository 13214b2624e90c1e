// Decoding of the blocks of the native text format into interchange records: the body of a
// `unit "<id>" {` block into a `Data`, and the map entries shared with the `document` block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zorva/common/keyed_hash.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/text/line_reader.hpp"
#include "zorva/text/parse_error.hpp"
#include "zorva/text/syntax.hpp"

namespace zorva {

// Keyed hash of the labels met in one block (the library's keyed string hash under a per-parser
// random key, so crafted labels cannot degrade duplicate detection to quadratic time).
using LabelHash = KeyedStringHash;
// A fresh random key for the label sets of one parser.
inline LabelHash random_label_hash() {
  return LabelHash{random_hash_key()};
}

// The labels met in one keyed list. Most blocks hold a handful of short labels, kept in the set
// itself and compared directly; past eight labels, or once their bytes outgrow that small store,
// the set hashes them, so a block with many labels still costs one lookup per label.
class LabelSet {
 public:
  explicit LabelSet(LabelHash hash) noexcept : hash_(hash) {}
  // Adds `label`; false when it was there already.
  bool insert(std::string_view label);

 private:
  static constexpr std::size_t kDirect = 8;
  static constexpr std::size_t kDirectBytes = 128;
  LabelHash hash_;
  std::size_t count_ = 0;  // labels in the direct store
  std::size_t used_ = 0;   // bytes of `bytes_` in use
  std::array<std::uint8_t, kDirect> lengths_;
  std::array<char, kDirectBytes> bytes_;                              // the labels back to back
  std::optional<std::unordered_set<std::string, LabelHash>> hashed_;  // past the direct store
};

// What the decoders share: the line source and the key of their label sets.
struct DecodeContext {
  LineReader& reader;
  LabelHash hash;

  LabelSet new_set() const { return LabelSet(hash); }
};

// One `extension "<key>" = "<value>"` (or `attribute ...`) line: checks the named-property form, a
// key not met before in `keys`, a quoted-string value, and appends the pair to `map`.
Status<TextParseError> parse_map_entry(TextItem& item, ExtensionMap& map, LabelSet& keys);

// The body of a unit whose opening line was just read: items at depth 1 through the closing brace
// at depth 0.
Result<Data, TextParseError> parse_unit_block(DecodeContext& context);
// The same into `data`, a default-constructed record, filled in place (no moves of the record); on
// an error `data` holds whatever was decoded before it and is to be discarded.
Status<TextParseError> parse_unit_block(DecodeContext& context, Data& data);

}  // namespace zorva
