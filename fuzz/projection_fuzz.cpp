// Fuzzes projection, resolution and literalization. Two option bytes, then the source text; a 0x02
// byte starts a translated target, and 0x01 bytes in the source cut it into text parts with an
// inline code part (and its tag-map entry) between each two. Checks that projection never crashes
// and fails only with a detector or limit error on consistent markup; that projecting the result
// again gives the same result; that the projected text reads back to the original text; that
// resolving the projection, with the projected text as an untouched translation, restores the
// original text everywhere; and that literalization keeps the text and leaves no projection
// attribute behind. Mode bit 8 dresses the inline entries in projection attributes of their own,
// which only has to be survived.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/model/vocab.hpp"
#include "zorva/placeholder/literalization.hpp"
#include "zorva/placeholder/namespace.hpp"
#include "zorva/placeholder/projection.hpp"
#include "zorva/placeholder/resolution.hpp"

namespace {

using namespace zorva;

void check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "projection_fuzz: check at line %d failed\n", line);
  std::abort();
}
#define check(ok) check_at((ok), __LINE__)

bool detector_or_limit_error(PlaceholderErrorKind kind) {
  switch (kind) {
    case PlaceholderErrorKind::InputTooLarge:
    case PlaceholderErrorKind::OccurrenceLimitExceeded:
    case PlaceholderErrorKind::PlaceholderTooLarge:
    case PlaceholderErrorKind::NestingLimitExceeded:
      return true;
    default:
      return false;
  }
}

// Literalized parts hold no projection and still reproduce the text: projected code parts became
// their tokens, and the code parts left contribute nothing.
bool no_projection_left(const TextWithParts& literal) {
  if (has_projection_metadata(literal.tag_map)) return false;
  std::string joined;
  for (const SegmentPart& part : literal.parts)
    if (const auto* t = std::get_if<TextPart>(&part)) joined += t->value;
  return joined == literal.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t knob = data[1];
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  std::optional<std::string_view> translated;
  if (const std::size_t cut = input.find('\x02'); cut != std::string_view::npos) {
    translated = input.substr(cut + 1);
    input = input.substr(0, cut);
  }

  ProjectionOptions options;
  options.runtime_placeholders = (mode & 1) == 0;
  options.inline_placeholders = (mode & 2) == 0;
  if (mode & 4)
    options.placeholder.enabled.push_back(
        static_cast<PlaceholderSyntax>(knob % kPlaceholderSyntaxCount));
  options.placeholder.auto_detect = options.placeholder.enabled.empty();
  if (mode & 16) options.placeholder.max_occurrences = 1 + knob % 4;
  const bool dressed = (mode & 8) != 0;
  const bool paired = (mode & 32) != 0;
  const bool colliding = (mode & 64) != 0;  // inline keys that look like runtime ids

  // The source: text parts, with an inline code part at every 0x01.
  std::string text;
  PartList parts;
  TagMap tag_map;
  if (input.find('\x01') != std::string_view::npos) {
    std::size_t codes = 0;
    for (char c : input) codes += c == '\x01';
    std::size_t index = 0;
    for (std::size_t from = 0;; ++index) {
      const std::size_t cut = input.find('\x01', from);
      const std::string_view piece = input.substr(from, cut - from);
      text.append(piece);
      if (!piece.empty()) parts.emplace_back(TextPart{std::string(piece)});
      if (cut == std::string_view::npos) break;
      std::string key =
          colliding ? "zorva-ph-" + std::to_string(index + 1) : "c" + std::to_string(index);
      TieData entry;
      entry.id = key;
      if (paired && (index % 2 == 1 || index + 1 < codes)) {
        entry.type = *parse_tie_type(index % 2 == 0 ? "b.open" : "b.close");
        entry.pair_id = std::to_string(index / 2);
      } else {
        entry.type = *parse_tie_type("custom.standalone");
      }
      entry.attributes.entries.emplace_back("ctype", "x-" + std::to_string(index));
      if (dressed) {
        auto& attrs = entry.attributes.entries;
        attrs.emplace_back("zorva.placeholder.kind", index % 3 == 2 ? "runtime" : "inline");
        attrs.emplace_back("zorva.placeholder.sequence", std::to_string(index + (knob & 1)));
        attrs.emplace_back("zorva.placeholder.token", projected_token("ZORVA", index + 1));
        text.append(projected_token("ZORVA", index + 1));
      }
      parts.emplace_back(CodePart{key});
      tag_map.entries.emplace_back(std::move(key), std::move(entry));
      from = cut + 1;
    }
  } else {
    text.assign(input);
  }

  auto projected = project_parts(text, parts, tag_map, options);
  if (!projected.ok()) {
    check(dressed || detector_or_limit_error(projected.error().kind));
    // Whatever the input, resolution and literalization of it must not crash.
    Data unit(text);
    unit.tags = Tags{tag_map, {}, parts, {}};
    if (translated) unit.target = std::string(*translated);
    (void)resolve_unit_data(unit);
    (void)literalize_unit_data(std::move(unit));
    return 0;
  }
  const ProjectedText& p = projected.value();

  // Projecting twice equals projecting once.
  auto again = project_parts(p.text, p.parts, p.tag_map, options);
  check(again.ok() && again.value() == p);

  // The projection reads back to the text it came from.
  auto read = index_text_parts(p.text, p.parts, p.tag_map);
  check(read.ok());
  const std::string& literal_text = read->literal_text;
  check(dressed || literal_text == text);

  // Resolution with the projected text as an untouched translation restores the text.
  Data unit(p.text);
  unit.tags = Tags{p.tag_map, {}, p.parts, {}};
  unit.target = p.text;
  TargetData segment;
  segment.text = p.text;
  unit.targets.emplace_back("xx", segment);
  auto resolved = resolve_unit_data(unit);
  check(resolved.ok());
  check(resolved->source == literal_text);
  check(resolved->target == literal_text);
  check(resolved->targets[0].second.text == literal_text);
  check(!has_projection_metadata(resolved->tags->source_tag_map));
  check(!has_projection_metadata(resolved->tags->target_tag_map));

  // Literalization keeps the text and leaves no projection attribute.
  auto literal = literalize_text_parts(p.text, p.parts, p.tag_map);
  check(literal.ok());
  check(literal->text == p.text);
  check(no_projection_left(*literal));
  auto literal_unit = literalize_unit_data(unit);
  check(literal_unit.ok());
  check(literal_unit->source == p.text &&
        !has_projection_metadata(literal_unit->tags->source_tag_map));
  check(!has_projection_metadata(literal_unit->tags->target_tag_map));

  // A translation from the input: resolving it may fail but must not crash.
  if (translated) {
    unit.target = std::string(*translated);
    unit.targets[0].second.text = std::string(*translated);
    (void)resolve_unit_data(std::move(unit));
  }
  return 0;
}
