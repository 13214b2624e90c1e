/*
 * Replaces placeholders and inline code parts in a text with numbered tokens and records in the
 * tag map what each token stands for. project_parts first has index_text_parts check that text,
 * parts and tag map agree and undo an earlier projection, then feeds the resulting items, in
 * order, to a Projector. The Projector numbers both kinds of token from one sequence, and
 * index_keys must run before the first item. project_unit_data applies this to the source and, on
 * request, the targets of a unit; project_unit_placeholders first takes the unit's own flags into
 * account.
 */
#include "zorva/placeholder/projection.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "zorva/placeholder/detector.hpp"
#include "zorva/placeholder/namespace.hpp"
#include "zorva/placeholder/syntax.hpp"

namespace zorva {

namespace {

// Offsets are counted unsigned but stored as signed 64-bit values; capping them here keeps the
// cast from turning a huge offset negative.
constexpr std::uint64_t kMaxPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::string decimal(std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The five errors that only say the parts and the tag map of a text disagree.
bool is_inconsistency(PlaceholderErrorKind kind) noexcept {
  switch (kind) {
    case PlaceholderErrorKind::DuplicateTagMapKey:
    case PlaceholderErrorKind::DuplicateCodePartReference:
    case PlaceholderErrorKind::CodePartWithoutEntry:
    case PlaceholderErrorKind::EntryWithoutCodePart:
    case PlaceholderErrorKind::TextPartsMismatch:
      return true;
    default:
      return false;
  }
}

// Compares the plain text, piece by piece, with the text it must reproduce, without building it.
class PlainTextCheck {
 public:
  explicit PlainTextCheck(std::string_view text) : text_(text) {}
  void append(std::string_view piece) {
    if (!matches_) return;
    // offset_ never passes the end of text_, so the subtraction cannot wrap; the size test also
    // stops a piece that runs past the end.
    if (text_.size() - offset_ < piece.size() || text_.compare(offset_, piece.size(), piece) != 0) {
      matches_ = false;
      return;
    }
    offset_ += piece.size();
  }
  // Text left over counts as a mismatch: pieces "a" and "b" match the start of "abc", but offset_
  // is 2 and not 3.
  bool reproduced() const noexcept { return matches_ && offset_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  bool matches_ = true;
};

// The working state of one projection.
class Projector {
 public:
  // literal_ is a view into source.literal_text, so source must outlive the projector with that
  // text unchanged, while its tag map is moved out here. literal_hash_ must be declared before
  // ids_, whose constructor receives it.
  Projector(UnprojectedText& source, const ProjectionOptions& options)
      : options_(options), literal_(source.literal_text), ids_(literal_, literal_hash_) {
    // Counted before the map is moved away. Each code part can have text on both sides, so 3
    // entries may need 7 parts.
    const std::size_t entries = source.retained_tag_map.size();
    text_.reserve(literal_.size() + 12 * entries);
    parts_.reserve(2 * entries + 1);
    tag_map_ = std::move(source.retained_tag_map);
    namespace_ = choose_token_namespace(literal_, literal_hash_);
    keyless_.fill(0);
  }

  // Reserves the kept keys in ids_ before new ids are allocated, so that a new id does not take an
  // existing key, and lets project_code find entries by position. Positions stay valid while
  // project_run appends entries, which pointers to the entries might not.
  Status<PlaceholderError> index_keys() {
    key_index_.reserve(tag_map_.size());
    for (std::size_t i = 0; i < tag_map_.entries.size(); ++i) {
      const std::string& key = tag_map_.entries[i].first;
      if (!ids_.reserve(key)) return fail(PlaceholderError::duplicate_tag_map_key(key));
      key_index_.emplace(key, i);
    }
    return {};
  }

  // Copies one stretch of literal text, putting a token, a code part and a tag map entry in place
  // of each detected placeholder. Offsets in an occurrence are relative to this run, and the
  // slicing relies on occurrences that are sorted and do not overlap.
  Status<PlaceholderError> project_run(std::string_view run) {
    if (!options_.runtime_placeholders) {
      append_text(run);
      literal_offset_ = saturating_add(literal_offset_, run.size());
      return {};
    }
    auto occurrences = ZORVA_TRY(detect_placeholder_occurrences(run, options_.placeholder));
    std::size_t cursor = 0;
    for (PlaceholderOccurrence& occurrence : occurrences) {
      const std::uint64_t n = ZORVA_TRY(next_sequence());
      std::string key;
      if (occurrence.key_span) {
        key = std::move(occurrence.key);
      } else {
        // Keyless placeholders are numbered per family across the whole text, so the first two of
        // a family get "@0" and "@1" even if an inline code separates them.
        auto& counter = keyless_[static_cast<std::size_t>(family_of(occurrence.syntax))];
        key = "@" + decimal(counter++);
      }
      const std::size_t start = static_cast<std::size_t>(occurrence.start);
      append_text(run.substr(cursor, start - cursor));

      std::string id = ZORVA_TRY(ids_.allocate(n));
      std::string token = projected_token(namespace_, n);
      text_.append(token);
      // The id is copied here and into the entry, then moved into the map as its key, so code part
      // and entry match.
      parts_.emplace_back(CodePart{id});

      TieData entry;
      entry.id = id;
      entry.type = kTiePlaceholderStandalone;
      auto& attrs = entry.attributes.entries;
      attrs.reserve(7);
      attrs.emplace_back(kPlaceholderKindAttr, kRuntimeKind);
      attrs.emplace_back(kPlaceholderSyntaxAttr, syntax_name(occurrence.syntax));
      attrs.emplace_back(kPlaceholderKeyAttr, std::move(key));
      attrs.emplace_back(kPlaceholderRoleAttr, role_name(occurrence.role));
      attrs.emplace_back(kPlaceholderValueTypeAttr, value_type_name(occurrence.value_type));
      attrs.emplace_back(kPlaceholderSequenceAttr, decimal(n));
      attrs.emplace_back(kPlaceholderTokenAttr, std::move(token));
      entry.original_text = std::move(occurrence.text);
      // The position counts bytes in the literal text, not in the tokenized one: a placeholder at
      // byte 4 of a run that starts at 10 gets 14.
      entry.position = static_cast<std::int64_t>(
          std::min(saturating_add(literal_offset_, occurrence.start), kMaxPosition));
      entry.order = static_cast<std::int64_t>(std::min(n - 1, kMaxPosition));
      tag_map_.entries.emplace_back(std::move(id), std::move(entry));

      cursor = static_cast<std::size_t>(occurrence.end);
    }
    append_text(run.substr(cursor));
    literal_offset_ = saturating_add(literal_offset_, run.size());
    return {};
  }

  // Gives an inline code a token of its own and adds three projection attributes to its existing
  // entry; with inline projection off the part passes through with no token and no number.
  Status<PlaceholderError> project_code(const std::string& ref) {
    if (!options_.inline_placeholders) {
      parts_.emplace_back(CodePart{ref});
      return {};
    }
    // Taking the number first means that the occurrence limit is reported ahead of a missing
    // entry.
    const std::uint64_t n = ZORVA_TRY(next_sequence());
    auto found = key_index_.find(ref);
    if (found == key_index_.end()) return fail(PlaceholderError::code_part_without_entry(ref));
    std::string token = projected_token(namespace_, n);
    text_.append(token);
    auto& attrs = tag_map_.entries[found->second].second.attributes.entries;
    attrs.emplace_back(kPlaceholderKindAttr, kInlineKind);
    attrs.emplace_back(kPlaceholderSequenceAttr, decimal(n));
    attrs.emplace_back(kPlaceholderTokenAttr, std::move(token));
    parts_.emplace_back(CodePart{ref});
    return {};
  }

  ProjectedText finish() && {
    return ProjectedText{std::move(text_), std::move(tag_map_), std::move(parts_),
                         std::move(namespace_)};
  }

 private:
  // Runtime and inline tokens share this count. With a limit of 2 the numbers 1 and 2 are handed
  // out and the third call fails; a limit of 0 allows none.
  Result<std::uint64_t, PlaceholderError> next_sequence() {
    const std::uint64_t limit = options_.placeholder.max_occurrences;
    if (sequence_ >= limit) return fail(PlaceholderError::occurrence_limit_exceeded(limit));
    return ++sequence_;
  }

  void append_text(std::string_view piece) {
    text_.append(piece);
    if (!piece.empty()) parts_.emplace_back(TextPart{std::string(piece)});
  }

  const ProjectionOptions& options_;
  std::string_view literal_;
  std::optional<std::uint64_t> literal_hash_;
  std::string text_;
  PartList parts_;
  TagMap tag_map_;
  std::string namespace_;
  std::array<std::uint64_t, kPlaceholderFamilyCount> keyless_{};
  std::unordered_map<std::string, std::size_t> key_index_;
  CodePartIdAllocator ids_;
  std::uint64_t sequence_ = 0;
  // Bytes of literal text in the runs already done; added to an occurrence's start to get its
  // position.
  std::uint64_t literal_offset_ = 0;
};

}  // namespace

bool has_markup(const TagMap& tag_map, const PartList& parts) noexcept {
  return !tag_map.empty() || !parts.empty();
}

// Merging with a preceding text part keeps a list built through here free of empty and adjacent
// text parts: "ab" then "cd" becomes one "abcd".
void push_text_part(PartList& parts, std::string_view value) {
  if (value.empty()) return;
  if (!parts.empty()) {
    if (auto* last = std::get_if<TextPart>(&parts.back())) {
      last->value.append(value);
      return;
    }
  }
  parts.emplace_back(TextPart{std::string(value)});
}

Result<TagMapKeyIndex, PlaceholderError> index_tag_map_keys(const TagMap& tag_map) {
  TagMapKeyIndex index;
  index.reserve(tag_map.size());
  for (std::size_t i = 0; i < tag_map.entries.size(); ++i) {
    const std::string& key = tag_map.entries[i].first;
    if (!index.emplace(key, i).second) return fail(PlaceholderError::duplicate_tag_map_key(key));
  }
  return index;
}

Result<std::size_t, PlaceholderError> ProjectedPartsCheck::reference(const std::string& ref) {
  auto found = keys_.find(ref);
  // A reference without an entry fails the first time it is met, so only references with an
  // entry can repeat.
  if (found != keys_.end() && referenced_[found->second])
    return fail(PlaceholderError::duplicate_code_part_reference(ref));
  if (found == keys_.end()) return fail(PlaceholderError::code_part_without_entry(ref));
  referenced_[found->second] = 1;
  return found->second;
}

// Tokens must count up without gaps in the order of the parts, in the metadata and in the token
// string alike, and share the namespace of the first one.
Status<PlaceholderError> ProjectedPartsCheck::token(const ProjectionMetadata& metadata) {
  const ParsedToken parsed = ZORVA_TRY(parse_projected_token(metadata.token));
  if (metadata.sequence != expected_ || parsed.sequence != expected_)
    return fail(PlaceholderError::sequence_mismatch(expected_, parsed.sequence));
  if (!first_namespace_) {
    first_namespace_.emplace(parsed.ns);
  } else if (*first_namespace_ != parsed.ns) {
    return fail(PlaceholderError::invalid_projected_token(metadata.token));
  }
  ++expected_;
  return Done{};
}

Status<PlaceholderError> ProjectedPartsCheck::all_referenced() const {
  for (std::size_t i = 0; i < tag_map_.entries.size(); ++i)
    if (!referenced_[i])
      return fail(PlaceholderError::entry_without_code_part(tag_map_.entries[i].first));
  return Done{};
}

// Rebuilds the text as it was before projection. Runtime tokens turn back into their original
// text, inline tokens leave only their code part, and the tag map keeps the entries that are still
// needed. The same pass compares text parts and tokens with the given text.
Result<UnprojectedText, PlaceholderError> index_text_parts(std::string_view text,
                                                           const PartList& parts,
                                                           const TagMap& tag_map) {
  const auto keys = ZORVA_TRY(index_tag_map_keys(tag_map));
  if (parts.empty()) {
    if (!tag_map.empty())
      return fail(PlaceholderError::entry_without_code_part(tag_map.entries.front().first));
    // No items are returned here; project_parts then takes the literal text as a single run.
    return UnprojectedText{std::string(text), TagMap{}, PartList{}};
  }

  UnprojectedText out;
  out.literal_text.reserve(text.size());
  out.items.reserve(parts.size());
  PlainTextCheck plain(text);
  ProjectedPartsCheck check(tag_map, keys);
  std::vector<char> consumed(tag_map.size(), 0);

  for (const SegmentPart& part : parts) {
    if (const auto* text_part = std::get_if<TextPart>(&part)) {
      plain.append(text_part->value);
      out.literal_text.append(text_part->value);
      push_text_part(out.items, text_part->value);
      continue;
    }
    const std::string& ref = std::get<CodePart>(part).ref;
    const std::size_t at = ZORVA_TRY(check.reference(ref));
    const TieData& entry = tag_map.entries[at].second;
    auto metadata = ZORVA_TRY(read_projection_metadata(ref, entry.attributes));
    if (!metadata) {
      // A code part without metadata has no token, so it adds nothing to the text comparison.
      out.items.emplace_back(CodePart{ref});
      continue;
    }
    plain.append(metadata->token);
    ZORVA_TRY(check.token(*metadata));
    if (metadata->kind == ProjectionKind::Inline) {
      out.items.emplace_back(CodePart{ref});
      continue;
    }
    if (entry.type != kTiePlaceholderStandalone)
      return fail(PlaceholderError::projection_metadata_present(ref));
    if (!entry.original_text) return fail(PlaceholderError::missing_original_text(ref));
    out.literal_text.append(*entry.original_text);
    // The original text merges with its neighbours: "Hi ", a token for "%s" and "!" become the
    // single part "Hi %s!".
    push_text_part(out.items, *entry.original_text);
    consumed[at] = 1;
  }

  if (!plain.reproduced()) return fail(PlaceholderError::text_parts_mismatch());
  ZORVA_TRY(check.all_referenced());

  out.retained_tag_map.entries.reserve(tag_map.size());
  for (std::size_t i = 0; i < tag_map.entries.size(); ++i) {
    if (consumed[i]) continue;
    auto& kept = out.retained_tag_map.entries.emplace_back(tag_map.entries[i]);
    strip_projection_attributes(kept.second);
  }
  return out;
}

Result<ProjectedText, PlaceholderError> project_parts(std::string_view text, const PartList& parts,
                                                      const TagMap& tag_map,
                                                      const ProjectionOptions& options) {
  auto indexed = index_text_parts(text, parts, tag_map);
  if (!indexed.ok()) {
    // Inconsistent markup that was never projected is none of projection's business.
    if (is_inconsistency(indexed.error().kind) && !has_projection_metadata(tag_map))
      return ProjectedText{std::string(text), tag_map, parts, choose_token_namespace(text)};
    return fail(std::move(indexed).error());
  }
  UnprojectedText source = std::move(indexed).value();
  const std::uint64_t limit = options.placeholder.max_input_bytes;
  if (source.literal_text.size() > limit)
    return fail(PlaceholderError::input_too_large(source.literal_text.size(), limit));

  Projector projector(source, options);
  ZORVA_TRY(projector.index_keys());
  if (source.items.empty()) {
    ZORVA_TRY(projector.project_run(source.literal_text));
  } else {
    for (const SegmentPart& item : source.items) {
      if (const auto* text_part = std::get_if<TextPart>(&item)) {
        ZORVA_TRY(projector.project_run(text_part->value));
      } else {
        ZORVA_TRY(projector.project_code(std::get<CodePart>(item).ref));
      }
    }
  }
  return std::move(projector).finish();
}

Result<ProjectedText, PlaceholderError> project_text_placeholders(
    std::string_view text, const PlaceholderOptions& options) {
  ProjectionOptions projection;
  projection.placeholder = options;
  projection.runtime_placeholders = true;
  projection.inline_placeholders = false;
  projection.project_targets = false;
  return project_parts(text, PartList{}, TagMap{}, projection);
}

// Takes the unit by value, so on failure the caller gets only the error and no half-projected
// unit.
Result<Data, PlaceholderError> project_unit_data(Data unit, const ProjectionOptions& options) {
  const bool had_tags = unit.tags.has_value();
  Tags tags = had_tags ? std::move(*unit.tags) : Tags{};

  {
    auto projected =
        ZORVA_TRY(project_parts(unit.source, tags.source_parts, tags.source_tag_map, options));
    // project_parts makes parts even for plain text; without earlier markup or a new entry the
    // result is discarded and the source stays unmarked.
    if (has_markup(tags.source_tag_map, tags.source_parts) || !projected.tag_map.empty()) {
      unit.source = std::move(projected.text);
      tags.source_tag_map = std::move(projected.tag_map);
      tags.source_parts = std::move(projected.parts);
    }
  }

  if (options.project_targets) {
    if (unit.target) {
      auto projected =
          ZORVA_TRY(project_parts(*unit.target, tags.target_parts, tags.target_tag_map, options));
      if (has_markup(tags.target_tag_map, tags.target_parts) || !projected.tag_map.empty()) {
        unit.target = std::move(projected.text);
        tags.target_tag_map = std::move(projected.tag_map);
        tags.target_parts = std::move(projected.parts);
      }
    }
    static const TagMap kNoTagMap;
    static const PartList kNoParts;
    for (auto& [locale, segment] : unit.targets) {
      const TagMap& tag_map = segment.tags ? segment.tags->tag_map : kNoTagMap;
      const PartList& parts = segment.tags ? segment.tags->parts : kNoParts;
      if (!segment.text) {
        if (has_markup(tag_map, parts)) return fail(PlaceholderError::text_parts_mismatch());
        continue;
      }
      auto projected = ZORVA_TRY(project_parts(*segment.text, parts, tag_map, options));
      if (has_markup(tag_map, parts) || !projected.tag_map.empty()) {
        segment.text = std::move(projected.text);
        // tag_map and parts may refer into segment.tags, so it is replaced only after their last
        // use.
        segment.tags = TargetTags{std::move(projected.tag_map), std::move(projected.parts)};
      }
    }
  }

  // A unit that came without tags gets them only if markup was produced.
  if (had_tags || has_markup(tags.source_tag_map, tags.source_parts) ||
      has_markup(tags.target_tag_map, tags.target_parts)) {
    unit.tags = std::move(tags);
  }
  return unit;
}

Result<Data, PlaceholderError> project_unit_placeholders(Data unit,
                                                         const ProjectionOptions& options) {
  if (!options.runtime_placeholders && !options.inline_placeholders) return unit;
  const std::string* flags = unit.extensions.find("flags");
  if (!flags) return project_unit_data(std::move(unit), options);
  ProjectionOptions own = options;
  // The flags are applied on top of the caller's enabled list; auto detection remains only if that
  // leaves nothing enabled.
  own.placeholder = syntaxes_from_gettext_flags(options.placeholder.enabled,
                                                std::vector<std::string>{*flags}, true);
  return project_unit_data(std::move(unit), own);
}

}  // namespace zorva
