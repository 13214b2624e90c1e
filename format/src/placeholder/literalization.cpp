/*
 * Turns projected placeholders back into ordinary text: a code part whose tag-map entry carries
 * projection metadata becomes its token as text, and that entry leaves the tag map. Other code
 * parts and their entries stay. The work is done on one text with its parts and tag map, and from
 * there on the source, the target and each locale's target of a unit. An error at one of them
 * fails the whole unit.
 */
#include "zorva/placeholder/literalization.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/placeholder/namespace.hpp"

namespace zorva {

Result<TextWithParts, PlaceholderError> literalize_text_parts(std::string_view text,
                                                              const PartList& parts,
                                                              const TagMap& tag_map) {
  // Without projection metadata the input is returned as it is, before the key and text checks
  // below run.
  if (!has_projection_metadata(tag_map)) return TextWithParts{std::string(text), tag_map, parts};
  const auto keys = ZORVA_TRY(index_tag_map_keys(tag_map));
  if (parts.empty())
    return fail(PlaceholderError::entry_without_code_part(tag_map.entries.front().first));

  TextWithParts out;
  out.parts.reserve(parts.size());
  std::string plain;
  plain.reserve(text.size());
  ProjectedPartsCheck check(tag_map, keys);
  std::vector<char> consumed(tag_map.size(), 0);

  for (const SegmentPart& part : parts) {
    if (const auto* text_part = std::get_if<TextPart>(&part)) {
      plain.append(text_part->value);
      push_text_part(out.parts, text_part->value);
      continue;
    }
    const std::string& ref = std::get<CodePart>(part).ref;
    const std::size_t at = ZORVA_TRY(check.reference(ref));
    auto metadata = ZORVA_TRY(read_projection_metadata(ref, tag_map.entries[at].second.attributes));
    if (!metadata) {
      // An ordinary code part stays and adds nothing to plain, which therefore holds text and
      // tokens only.
      out.parts.emplace_back(CodePart{ref});
      continue;
    }
    plain.append(metadata->token);
    ZORVA_TRY(check.token(*metadata));
    consumed[at] = 1;
    push_text_part(out.parts, metadata->token);
  }

  // Compared only after the loop, when plain is complete; any byte of difference from the stored
  // text rejects the parts.
  if (plain != text) return fail(PlaceholderError::text_parts_mismatch());
  ZORVA_TRY(check.all_referenced());

  out.text = std::move(plain);
  for (std::size_t i = 0; i < tag_map.entries.size(); ++i)
    if (!consumed[i]) out.tag_map.entries.push_back(tag_map.entries[i]);
  return out;
}

Result<Data, PlaceholderError> literalize_unit_data(Data unit) {
  if (unit.tags) {
    Tags& tags = *unit.tags;
    TextWithParts source =
        ZORVA_TRY(literalize_text_parts(unit.source, tags.source_parts, tags.source_tag_map));
    unit.source = std::move(source.text);
    tags.source_tag_map = std::move(source.tag_map);
    tags.source_parts = std::move(source.parts);
    if (unit.target) {
      TextWithParts target =
          ZORVA_TRY(literalize_text_parts(*unit.target, tags.target_parts, tags.target_tag_map));
      unit.target = std::move(target.text);
      tags.target_tag_map = std::move(target.tag_map);
      tags.target_parts = std::move(target.parts);
    }
  }
  for (auto& [locale, segment] : unit.targets) {
    if (!segment.tags) continue;
    TargetTags& tags = *segment.tags;
    // A segment without text has nothing to rebuild, so has_markup reporting true is a mismatch,
    // and otherwise the tags stay as they are.
    if (!segment.text) {
      if (has_markup(tags.tag_map, tags.parts))
        return fail(PlaceholderError::text_parts_mismatch());
      continue;
    }
    TextWithParts literal =
        ZORVA_TRY(literalize_text_parts(*segment.text, tags.parts, tags.tag_map));
    segment.text = std::move(literal.text);
    tags.tag_map = std::move(literal.tag_map);
    tags.parts = std::move(literal.parts);
  }
  return unit;
}

}  // namespace zorva
