// Inline markup of XLIFF `source` / `target` and TMX `seg` elements: the plain text, the text and
// code parts, and the tag map describing each inline code. Containers (`g`, `pc`, `mrk`, `sub`, TMX
// `hi`) give an opening and a closing code around their walked content; standalone codes (`x`,
// `ph`, `bpt`, ...) give one code whose original text is the data they reference or their first
// text, and add nothing to the plain text. Positions count Unicode scalar values of the plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interchange/read/unit_conversion_tree.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

enum class InlineMode : std::uint8_t { Xliff, Tmx };

// One segment's content, and the working state of its walk.
struct SegmentContent {
  std::string text;              // plain text
  TagMap tag_map;                // keys c0, c1, ... in creation order
  PartList parts;                // text and code parts in document order; empty without codes
  unit_tree::PairTable pairing;  // pairing key -> pair id p0, p1, ... in order of appearance
  std::uint64_t characters = 0;  // Unicode scalar values in `text`
};

// The content of a segment element (none gives empty content). The whole segment is charged to the
// budget first; that charge is the only failure.
Result<SegmentContent, InterchangeError> segment_parts_from_xml(
    const RetainedElement* segment, InlineMode mode, const unit_tree::Scope& scope,
    const unit_tree::DataRefs& data_refs, std::uint64_t& budget);

// Walks the children of `element` (whose own declarations are in `scope`) into `content`.
void walk_inline_markup(SegmentContent& content, const RetainedElement& element, InlineMode mode,
                        const unit_tree::Scope& scope, const unit_tree::DataRefs& data_refs);

// Appends one code for `element`.
void record_inline_code(SegmentContent& content, const RetainedElement& element, TieType type,
                        std::optional<std::string> pair_id,
                        std::optional<std::string> original_text, const unit_tree::Scope& scope);

// The pair id of an inline element: by its pairing attribute (XLIFF rid, startRef, id, xid, ctype;
// TMX i, id), or a generated key for a container without one; none for such a standalone code.
std::optional<std::string> inline_pair_id(SegmentContent& content, const RetainedElement& element,
                                          InlineMode mode, bool container);

// Charges what converting `element` may expand to: twice its namespace, attribute and text sizes
// plus referenced original data, recursively.
Status<InterchangeError> charge_retained_xml(const RetainedElement& element,
                                             const unit_tree::DataRefs& data_refs,
                                             std::uint64_t inherited_scope_size,
                                             std::uint64_t& budget);

// TargetTags of a segment with inline codes, else none.
std::optional<TargetTags> target_tags_from_segment(const SegmentContent& content);

// Tags of a unit when either segment has inline codes, else none.
std::optional<Tags> tags_from_segments(const SegmentContent& source, const SegmentContent& target);

}  // namespace zorva
