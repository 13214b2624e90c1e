// The placeholder detector: one left-to-right pass over a UTF-8 text that finds the placeholders of
// the enabled syntaxes, in linear time, within the limits of PlaceholderOptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/common/result.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/options.hpp"
#include "zorva/placeholder/syntax.hpp"

namespace zorva {

struct PlaceholderOccurrence {
  // Byte offsets [start, end) of the key inside the text, when the scanner reports one. For a
  // keyless placeholder given an "@n" key the span (if any) still points at what was written.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key_span;
  // The name, index or expression as written, or "@" + n for keyless placeholders (n counts per
  // family, in text order, from 0 within one detection).
  std::string key;
  // The exact bytes text[start, end).
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  PlaceholderRole role = PlaceholderRole::Value;
  PlaceholderValueType value_type = PlaceholderValueType::Any;
  PlaceholderSyntax syntax = PlaceholderSyntax::CPrintf;

  bool operator==(const PlaceholderOccurrence&) const = default;
};

// An occurrence as offsets only, for callers that take the strings from the text themselves.
struct PlaceholderSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t key_begin = 0;  // the key span, when `has_key_span`
  std::uint64_t key_end = 0;
  std::uint64_t keyless_number = 0;  // the n of the "@n" key, when `keyless`
  bool has_key_span = false;
  bool keyless = false;  // no key span, or an empty one: the key is "@" + keyless_number
  PlaceholderRole role = PlaceholderRole::Value;
  PlaceholderValueType value_type = PlaceholderValueType::Any;
  PlaceholderSyntax syntax = PlaceholderSyntax::CPrintf;
};

// The placeholders of `text` in text order, sorted and disjoint; or the first error met
// (InputTooLarge, OccurrenceLimitExceeded, PlaceholderTooLarge, NestingLimitExceeded), in which
// case nothing found so far is returned.
Result<std::vector<PlaceholderOccurrence>, PlaceholderError> detect_placeholder_occurrences(
    std::string_view text, const PlaceholderOptions& options);

// Spans in chunks of at most kChunk (the first one growing as a vector does, the others reserved
// whole), so that a caller can release each chunk once it has converted it; nothing is allocated
// for an empty list.
struct PlaceholderSpanList {
  static constexpr std::size_t kChunk = 4096;
  std::vector<PlaceholderSpan> head;               // the first kChunk spans
  std::vector<std::vector<PlaceholderSpan>> rest;  // the others
  std::size_t size = 0;

  void push_back(const PlaceholderSpan& span) {
    if (size < kChunk) {
      if (head.empty()) head.reserve(4);
      head.push_back(span);
    } else {
      if (rest.empty() || rest.back().size() == kChunk) {
        rest.emplace_back();
        rest.back().reserve(kChunk);
      }
      rest.back().push_back(span);
    }
    ++size;
  }
};

// The same detection with the occurrences as spans (the same offsets, keys and numbers).
Result<PlaceholderSpanList, PlaceholderError> detect_placeholder_spans(
    std::string_view text, const PlaceholderOptions& options);

}  // namespace zorva
