// The interchange document model: plain value records every reader produces and every writer
// consumes. Absent (std::nullopt) and empty ("") are distinct everywhere; every list keeps its
// order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/model/vocab.hpp"

namespace zorva {

using OptString = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

// Ordered string map with unique keys; lookups are linear scans.
struct ExtensionMap {
  // Nothing here enforces unique keys: the vector is public, so code that appends directly must
  // check first. With two entries of one key, find returns the earlier and the later is never
  // reached.
  std::vector<std::pair<std::string, std::string>> entries;

  bool empty() const noexcept { return entries.empty(); }
  std::size_t size() const noexcept { return entries.size(); }
  // The pointer refers into the vector, so an append that reallocates leaves it dangling. A key
  // stored with an empty value gives a non-null pointer to an empty string, which keeps absent and
  // empty apart.
  const std::string* find(std::string_view key) const noexcept {
    for (const auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  std::string* find(std::string_view key) noexcept {
    for (auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  // Member-wise over the vector, so order counts: a=1, b=2 and b=2, a=1 are unequal.
  bool operator==(const ExtensionMap&) const = default;
};

// Replaces the value of an existing key in place, or appends a new entry.
inline void set_extension(ExtensionMap& map, std::string key, std::string value) {
  // A replaced key keeps its position: setting a to 3 in a=1, b=2 gives a=3, b=2.
  if (std::string* existing = map.find(key)) {
    *existing = std::move(value);
    return;
  }
  // Reached only when find returned null, which keeps keys unique. find merely viewed the key, so
  // it is still intact to be moved here.
  map.entries.emplace_back(std::move(key), std::move(value));
}

// set_extension for every pair, in order. Large merges go through a temporary index of the keys, so
// merging n pairs into m entries takes time linear in n + m, not n * m.
void merge_extension_pairs(ExtensionMap& map,
                           std::vector<std::pair<std::string, std::string>> pairs);

struct TieData {
  std::string id;
  // The braces give code 0, which is "a.open" and not a neutral value, so a producer must set the
  // kind itself.
  TieType type{};
  ExtensionMap attributes;
  std::string attribute_data;
  std::int64_t position = 0;
  std::int64_t order = 0;
  OptString pair_id;
  OptString original_name;
  OptString original_text;

  bool operator==(const TieData&) const = default;
};

// Ordered (key, TieData) entries with unique keys.
struct TagMap {
  std::vector<std::pair<std::string, TieData>> entries;

  bool empty() const noexcept { return entries.empty(); }
  std::size_t size() const noexcept { return entries.size(); }
  // As with ExtensionMap, the result is valid only until the vector reallocates or the entry
  // moves.
  const TieData* find(std::string_view key) const noexcept {
    for (const auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  TieData* find(std::string_view key) noexcept {
    for (auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  bool operator==(const TagMap&) const = default;
};

// TextPart and CodePart both wrap one string but are separate types so that the variant can tell
// them apart: a text "x" and a code "x" compare unequal. A default SegmentPart is an empty
// TextPart, the first alternative.
struct TextPart {
  std::string value;
  bool operator==(const TextPart&) const = default;
};
struct CodePart {
  // Names a key of the tag map that goes with the part list. PlaceholderErrorKind has errors for a
  // reference without an entry, a repeated reference and an entry without a part, so edit both
  // together.
  std::string ref;
  bool operator==(const CodePart&) const = default;
};
using SegmentPart = std::variant<TextPart, CodePart>;
using PartList = std::vector<SegmentPart>;

struct Plural {
  std::string variant;
  OptInt count;
  std::optional<PluralCategory> category;
  ExtensionMap extensions;

  bool operator==(const Plural&) const = default;
};

struct Meta {
  OptInt usage_count;
  OptString last_used;
  OptString first_used;
  OptString created;
  OptString updated;
  OptInt max_length;
  OptInt min_length;
  ExtensionMap extensions;

  bool operator==(const Meta&) const = default;
  // A field that is set but empty or zero counts as non-default: usage_count = 0 gives false. New
  // fields are covered automatically through the defaulted comparison.
  bool is_default() const noexcept { return *this == Meta{}; }
};

struct Origin {
  OptString system;
  OptString project;
  OptString creator_id;
  ExtensionMap extensions;

  bool operator==(const Origin&) const = default;
};

struct Comment {
  std::string context;
  OptString timestamp;
  std::optional<Origin> origin;
  OptString context_key;
  ExtensionMap extensions;

  bool operator==(const Comment&) const = default;
};

struct AdjacentContext {
  OptString unit_id;
  OptString source;
  OptString target;
  ExtensionMap extensions;

  bool operator==(const AdjacentContext&) const = default;
};

struct Tags {
  TagMap source_tag_map;
  TagMap target_tag_map;
  PartList source_parts;
  PartList target_parts;

  bool operator==(const Tags&) const = default;
};

struct TargetTags {
  TagMap tag_map;
  PartList parts;

  bool operator==(const TargetTags&) const = default;
};

struct TargetData {
  OptString text;
  // Unknown is code 6, so it has to be spelled out; a zero value would read as New.
  TranslationStatus status = TranslationStatus::Unknown;
  std::optional<TargetTags> tags;
  std::optional<Plural> plural;
  Meta meta;
  std::vector<Comment> comments;
  ExtensionMap extensions;

  bool operator==(const TargetData&) const = default;
};

struct Data {
  std::string source;
  OptString target;
  // Uniqueness is by stored spelling: "en_us" and "en-US" are two keys unless normalize_locale_tag
  // is applied first.
  std::vector<std::pair<std::string, TargetData>> targets;  // locale -> segment, locales unique
  std::optional<Plural> plural;
  std::optional<Tags> tags;
  Meta meta;
  TranslationStatus status = TranslationStatus::Unknown;
  std::vector<Comment> comments;
  std::optional<AdjacentContext> previous_context;
  std::optional<AdjacentContext> next_context;
  ExtensionMap extensions;

  Data() = default;
  // Explicit, so that a bare string never turns into a unit silently.
  explicit Data(std::string src) : source(std::move(src)) {}
  bool operator==(const Data&) const = default;
};

// The id lives outside Data, so two units with equal content but different ids are equal as Data
// and unequal as entries.
struct UnitEntry {
  std::string unit_id;
  Data data;

  bool operator==(const UnitEntry&) const = default;
};

struct DocumentHeader {
  std::string source_locale;
  OptString target_locale;
  std::vector<std::string> target_locales;
  std::string format_version = "0.1";
  std::string export_origin;
  std::string export_timestamp;
  OptString source_language;
  OptString target_language;
  std::vector<std::string> target_languages;
  ExtensionMap extensions;

  DocumentHeader() = default;
  // Stores the locale as given, without normalizing it, and leaves source_language absent.
  explicit DocumentHeader(std::string source) : source_locale(std::move(source)) {}
  bool operator==(const DocumentHeader&) const = default;
};

}  // namespace zorva
