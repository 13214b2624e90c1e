// Projection: each placeholder of a text (runtime, found by the detector) and, on request, each
// inline code part it already has is replaced by an opaque token "{ZORVA_P<n>}", appears in the
// parts as a CodePart and is described by a tag-map entry with the `zorva.placeholder.*`
// attributes. A text that was projected before is first read back (its runtime tokens become their
// original text again, its projection attributes are dropped) and projected afresh, so projecting
// twice equals projecting once.
//
// Everything here is pure computation on values the caller owns; nothing touches Python, so callers
// may run it with the interpreter lock released. Inputs are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/namespace.hpp"
#include "zorva/placeholder/options.hpp"

namespace zorva {

// A text with its inline markup: what resolution and literalization give back for each text.
struct TextWithParts {
  std::string text;
  TagMap tag_map;
  PartList parts;

  bool operator==(const TextWithParts&) const = default;
};

// Appends `value` to the parts as text: nothing when it is empty, appended to a trailing TextPart,
// otherwise a new TextPart.
void push_text_part(PartList& parts, std::string_view value);

// Whether a text has inline markup: a tag-map entry or a part.
bool has_markup(const TagMap& tag_map, const PartList& parts) noexcept;

using TagMapKeyIndex = std::unordered_map<std::string_view, std::size_t>;

// Tag-map key to entry position; fails with DuplicateTagMapKey on the first key met twice. The
// views point into `tag_map`.
Result<TagMapKeyIndex, PlaceholderError> index_tag_map_keys(const TagMap& tag_map);

// What the code parts of a text read back from projection are checked for, part by part in order:
// each reference names an entry of the tag map, and names it once; the tokens of the entries with
// projection metadata run 1, 2, ... in the namespace of the first; and at the end, every entry is
// referenced.
class ProjectedPartsCheck {
 public:
  // `keys` is index_tag_map_keys(tag_map); both must outlive the check.
  ProjectedPartsCheck(const TagMap& tag_map, const TagMapKeyIndex& keys)
      : tag_map_(tag_map), keys_(keys), referenced_(tag_map.size(), 0) {}

  // The position of the entry `ref` names. A reference met before fails with
  // DuplicateCodePartReference, one that names no entry with CodePartWithoutEntry.
  Result<std::size_t, PlaceholderError> reference(const std::string& ref);
  // The next token: fails with the token's parse error, SequenceMismatch when it does not carry the
  // next number (in its metadata and in the token alike), or InvalidProjectedToken when its
  // namespace is not the first token's.
  Status<PlaceholderError> token(const ProjectionMetadata& metadata);
  // EntryWithoutCodePart for the first entry no part referenced.
  Status<PlaceholderError> all_referenced() const;

 private:
  const TagMap& tag_map_;
  const TagMapKeyIndex& keys_;
  std::vector<char> referenced_;
  std::uint64_t expected_ = 1;
  std::optional<std::string> first_namespace_;
};

// A text with any earlier projection undone.
struct UnprojectedText {
  // The text parts' values with each runtime token replaced by its original text; inline code
  // contributes nothing.
  std::string literal_text;
  // Every entry except the runtime ones, in order, without projection attributes.
  TagMap retained_tag_map;
  // The parts with runtime code parts turned into text and adjacent text merged.
  PartList items;

  bool operator==(const UnprojectedText&) const = default;
};

// Reads a text's parts against its tag map. Checks, in this order: unique tag-map keys; with no
// parts, an empty tag map; for each part in order, unique code-part references that name an entry,
// readable projection metadata, tokens whose sequence runs 1, 2, ... in one namespace, runtime
// entries of type placeholder.standalone with an original text; then that the plain text (text
// parts plus the tokens of projected code parts) equals `text`; then that every entry is
// referenced.
Result<UnprojectedText, PlaceholderError> index_text_parts(std::string_view text,
                                                           const PartList& parts,
                                                           const TagMap& tag_map);

// The result of projecting one text.
struct ProjectedText {
  std::string text;
  TagMap tag_map;
  PartList parts;
  std::string token_namespace;

  bool operator==(const ProjectedText&) const = default;
};

// Projects a text with its parts and tag map. A text whose parts and tag map disagree and that
// carries no projection attribute comes back as it was (with the namespace chosen for it).
Result<ProjectedText, PlaceholderError> project_parts(std::string_view text, const PartList& parts,
                                                      const TagMap& tag_map,
                                                      const ProjectionOptions& options);

// A bare text: no parts, no tag map, runtime projection only.
Result<ProjectedText, PlaceholderError> project_text_placeholders(
    std::string_view text, const PlaceholderOptions& options);

// Projects a unit's source and, with `project_targets`, its primary target and every TargetData.
// The unit is taken by value (move it in to avoid a copy); the first error returns no unit.
Result<Data, PlaceholderError> project_unit_data(Data unit, const ProjectionOptions& options);

// The form the readers call once per unit: with runtime and inline projection both off the unit
// comes back as it is; otherwise a "flags" extension (the unit's gettext flags) chooses the
// syntaxes, the options' enabled list serving as the explicit list, auto-detection requested and
// the limits at their defaults. The caller turns an error into
// ValueError(format_placeholder_error(error)).
Result<Data, PlaceholderError> project_unit_placeholders(Data unit,
                                                         const ProjectionOptions& options);

}  // namespace zorva
