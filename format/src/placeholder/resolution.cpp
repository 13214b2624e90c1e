/*
 * Turns projected text back into ordinary text and parts. A text with markup of its own goes
 * through prepare_text_parts, which needs only that markup; a text without any goes to a
 * ResolutionContext, which looks for the tokens of the source and replaces them from the source
 * tag map. from_source reads no further than the first projected entry, and the first resolve that
 * meets the search string builds the full index, which later calls reuse. resolve_unit_data
 * handles the targets before it overwrites the source, because the context still reads the source
 * tag map.
 */
#include "zorva/placeholder/resolution.hpp"

#include <utility>

#include "zorva/model/vocab.hpp"
#include "zorva/placeholder/namespace.hpp"

namespace zorva {

namespace {

constexpr std::size_t kTokenErrorCharacters = 128;

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// At most the first `limit` UTF-8 characters of `text`.
std::string_view first_characters(std::string_view text, std::size_t limit) noexcept {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    // Cutting at the first byte of the next character never splits one: with limit 2, "aéb" gives
    // the 3 bytes of "aé".
    if (characters == limit) return text.substr(0, i);
    ++characters;
  }
  return text;
}

}  // namespace

Result<TextWithParts, PlaceholderError> prepare_text_parts(std::string_view text,
                                                           const PartList& parts,
                                                           const TagMap& tag_map) {
  // Without projection metadata the input is returned as it is, with no check that its parts and
  // tag map agree.
  if (!has_projection_metadata(tag_map)) return TextWithParts{std::string(text), tag_map, parts};
  UnprojectedText read = ZORVA_TRY(index_text_parts(text, parts, tag_map));
  return TextWithParts{std::move(read.literal_text), std::move(read.retained_tag_map),
                       std::move(read.items)};
}

// Stops at the first projected entry, whose namespace gives the probe; the others are checked in
// build_index. The map must outlive the context, and without a projected entry probe_ stays empty
// and resolve leaves every text alone.
Result<ResolutionContext, PlaceholderError> ResolutionContext::from_source(
    const TagMap& source_tag_map) {
  ResolutionContext context(source_tag_map);
  for (const auto& [key, entry] : source_tag_map.entries) {
    auto metadata = ZORVA_TRY(read_projection_metadata(key, entry.attributes));
    if (!metadata) continue;
    const ParsedToken parsed = ZORVA_TRY(parse_projected_token(metadata->token));
    if (parsed.sequence != metadata->sequence)
      return fail(PlaceholderError::sequence_mismatch(metadata->sequence, parsed.sequence));
    context.namespace_ = std::string(parsed.ns);
    context.probe_ = token_probe(parsed.ns);
    break;
  }
  return context;
}

Status<PlaceholderError> ResolutionContext::build_index() {
  const auto& entries = source_->entries;
  records_.reserve(entries.size());  // keeps the token views of by_token_ stable
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, entry] = entries[i];
    auto metadata = ZORVA_TRY(read_projection_metadata(key, entry.attributes));
    if (!metadata) continue;
    const ParsedToken parsed = ZORVA_TRY(parse_projected_token(metadata->token));
    if (parsed.sequence != metadata->sequence)
      return fail(PlaceholderError::sequence_mismatch(metadata->sequence, parsed.sequence));
    // One source has one namespace and no repeated token, otherwise a token found in a target
    // could not be traced to a single entry.
    if (parsed.ns != namespace_ || by_token_.count(metadata->token))
      return fail(PlaceholderError::invalid_projected_token(metadata->token));
    Record& record = records_.emplace_back();
    record.entry = i;
    record.token = std::move(metadata->token);
    record.is_inline = metadata->kind == ProjectionKind::Inline;
    by_token_.emplace(record.token, records_.size() - 1);
  }
  indexed_ = true;
  return {};
}

// Returns an empty optional when the text holds no probe, so callers leave it unchanged. Otherwise
// each token of the source must occur exactly once, in any order in which inline pairs still nest.
Result<std::optional<TextWithParts>, PlaceholderError> ResolutionContext::resolve(
    std::string_view text) {
  using Resolved = std::optional<TextWithParts>;
  if (!probe_ || text.find(*probe_) == std::string_view::npos) return Resolved();
  if (!indexed_) ZORVA_TRY(build_index());

  const std::string& probe = *probe_;
  TextWithParts out;
  out.text.reserve(text.size());
  std::vector<char> seen(records_.size(), 0);
  std::vector<std::size_t> open_pairs;
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t at = text.find(probe, cursor);
    if (at == std::string_view::npos) {
      out.text.append(text.substr(cursor));
      push_text_part(out.parts, text.substr(cursor));
      break;
    }
    out.text.append(text.substr(cursor, at - cursor));
    push_text_part(out.parts, text.substr(cursor, at - cursor));
    const std::size_t close = text.find('}', at + probe.size());
    if (close == std::string_view::npos) {
      return fail(PlaceholderError::invalid_projected_token(
          std::string(first_characters(text.substr(at), kTokenErrorCharacters))));
    }
    const std::string_view token = text.substr(at, close + 1 - at);
    // Parsing first separates malformed tokens from well-formed ones that the source lacks.
    ZORVA_TRY(parse_projected_token(token));
    auto found = by_token_.find(token);
    if (found == by_token_.end())
      return fail(PlaceholderError::unknown_projected_token(std::string(token)));
    const std::size_t index = found->second;
    if (seen[index]) return fail(PlaceholderError::repeated_projected_token(std::string(token)));
    seen[index] = 1;

    const Record& record = records_[index];
    const auto& [key, entry] = source_->entries[record.entry];
    if (record.is_inline) {
      // Opening and closing codes work as a stack: after open A and open B, close A fails because
      // B is on top. Codes without a pair_id are not tracked.
      if (entry.pair_id) {
        const std::string_view type = tie_type_name(entry.type);
        if (ends_with(type, ".open")) {
          open_pairs.push_back(index);
        } else if (ends_with(type, ".close")) {
          if (open_pairs.empty() ||
              source_->entries[records_[open_pairs.back()].entry].second.pair_id != entry.pair_id)
            return fail(PlaceholderError::inline_token_order(record.token));
          open_pairs.pop_back();
        }
      }
      out.parts.emplace_back(CodePart{key});
    } else {
      if (entry.type != kTiePlaceholderStandalone)
        return fail(PlaceholderError::projection_metadata_present(key));
      if (!entry.original_text) return fail(PlaceholderError::missing_original_text(key));
      // The placeholder becomes literal text again and merges with the text around it, so no code
      // part or tag entry remains for it.
      out.text.append(*entry.original_text);
      push_text_part(out.parts, *entry.original_text);
    }
    cursor = close + 1;
  }

  for (std::size_t i = 0; i < records_.size(); ++i)
    if (!seen[i]) return fail(PlaceholderError::missing_projected_token(records_[i].token));
  if (!open_pairs.empty())
    return fail(PlaceholderError::inline_token_order(records_[open_pairs.back()].token));

  // Only inline entries are copied, in the order of the source map and not of the target; the
  // attributes are stripped from the copy, so the source map stays intact.
  for (const Record& record : records_) {
    if (!record.is_inline) continue;
    auto& copy = out.tag_map.entries.emplace_back(source_->entries[record.entry]);
    strip_projection_attributes(copy.second);
  }
  return Resolved(std::move(out));
}

Result<Data, PlaceholderError> resolve_unit_data(Data unit) {
  // Targets with their own markup only have their own projection undone; the others are resolved
  // against the source, when there is one to resolve against.
  auto resolve_segments = [&unit](ResolutionContext* context) -> Status<PlaceholderError> {
    for (auto& [locale, segment] : unit.targets) {
      const bool own_markup =
          segment.tags && has_markup(segment.tags->tag_map, segment.tags->parts);
      if (!segment.text) {
        if (own_markup) return fail(PlaceholderError::text_parts_mismatch());
        continue;
      }
      TextWithParts result;
      if (own_markup) {
        result = ZORVA_TRY(
            prepare_text_parts(*segment.text, segment.tags->parts, segment.tags->tag_map));
      } else {
        // Without source tags there are no tokens to look up, so a segment without markup stays as
        // it is.
        if (!context) continue;
        auto resolved = ZORVA_TRY(context->resolve(*segment.text));
        if (!resolved) continue;
        result = std::move(*resolved);
      }
      segment.text = std::move(result.text);
      // Tags that were there stay present, even if now empty; new ones are added only when there
      // is markup to hold.
      if (segment.tags || has_markup(result.tag_map, result.parts)) {
        segment.tags = TargetTags{std::move(result.tag_map), std::move(result.parts)};
      }
    }
    return {};
  };

  if (!unit.tags) {
    ZORVA_TRY(resolve_segments(nullptr));
    return unit;
  }

  Tags& tags = *unit.tags;
  // Kept aside until the end, so an error in the source markup surfaces before a target is
  // touched.
  TextWithParts source =
      ZORVA_TRY(prepare_text_parts(unit.source, tags.source_parts, tags.source_tag_map));
  // The context reads the source tag map as it was; it is replaced only at the end.
  ResolutionContext context = ZORVA_TRY(ResolutionContext::from_source(tags.source_tag_map));

  if (unit.target) {
    if (has_markup(tags.target_tag_map, tags.target_parts)) {
      TextWithParts target =
          ZORVA_TRY(prepare_text_parts(*unit.target, tags.target_parts, tags.target_tag_map));
      unit.target = std::move(target.text);
      tags.target_tag_map = std::move(target.tag_map);
      tags.target_parts = std::move(target.parts);
    } else {
      auto resolved = ZORVA_TRY(context.resolve(*unit.target));
      // An empty result means no token was found, and the target keeps its text.
      if (resolved) {
        unit.target = std::move(resolved->text);
        tags.target_tag_map = std::move(resolved->tag_map);
        tags.target_parts = std::move(resolved->parts);
      }
    }
  }
  ZORVA_TRY(resolve_segments(&context));

  unit.source = std::move(source.text);
  tags.source_tag_map = std::move(source.tag_map);
  tags.source_parts = std::move(source.parts);
  return unit;
}

}  // namespace zorva
