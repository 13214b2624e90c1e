/*
 * Decodes the block of one unit into a Data record, item by item, with one function for each kind
 * of nested block. Each of them loops over next_block_item at its own depth, dispatches on the
 * item's key, and returns when the block ends, so control goes down into a nested block and comes
 * back to the line after it. All share the reader in DecodeContext, which is why a nested block
 * must be decoded as soon as its opening line is accepted. Single fields are tracked by bits in a
 * `seen` mask, labelled entries by a LabelSet, and the first error ends the whole decode.
 */
#include "zorva/text/unit_decoder.hpp"

#include <cstring>
#include <tuple>
#include <utility>

#include "zorva/common/quote.hpp"
#include "zorva/model/vocab.hpp"

namespace zorva {

// ---- label sets

bool LabelSet::insert(std::string_view label) {
  // Labels start out packed end to end in a fixed buffer and are compared one by one; the hashed
  // set is created only when they outgrow it. Returns true when the label is new.
  if (!hashed_) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t length = lengths_[i];
      // The lengths mark where each label ends. After `ab` and `c` the buffer holds `abc` with
      // lengths 2 and 1, so a second `c` skips the first entry by length and matches at offset 2.
      if (length == label.size() && std::memcmp(bytes_.data() + offset, label.data(), length) == 0)
        return false;
      offset += length;
    }
    // `used_` never exceeds kDirectBytes, so the subtraction cannot wrap. A label that does not
    // fit the remaining bytes causes the switch even when few labels are stored.
    if (count_ < kDirect && label.size() <= kDirectBytes - used_) {
      // An empty label may come with a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (!label.empty()) std::memcpy(bytes_.data() + used_, label.data(), label.size());
      // One byte holds the length, so this cast keeps the value only while kDirectBytes is at most
      // 255.
      lengths_[count_++] = static_cast<std::uint8_t>(label.size());
      used_ += label.size();
      return true;
    }
    // From here on the hashed set answers alone. The packed labels have to be copied into it
    // first, or a repeat of an early label would pass as new.
    hashed_.emplace(4 * kDirect, hash_);
    offset = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      hashed_->emplace(bytes_.data() + offset, lengths_[i]);
      offset += lengths_[i];
    }
    count_ = 0;
    used_ = 0;
  }
  return hashed_->insert(std::string(label)).second;
}

// ---- the block rules

namespace {

using Seen = std::uint32_t;

// The bit is set before the form and value are looked at, so a second occurrence is reported as a
// duplicate whatever its form. With `seen` at 5, bit 4 is refused, while bit 2 is accepted and
// makes it 7.
Status<TextParseError> mark_seen(const TextItem& item, Seen& seen, Seen bit) {
  if (seen & bit) return fail(duplicate_field_error(item.key, item.span));
  seen |= bit;
  return {};
}

// Rule A up to the value: single occurrence, property form, value kind.
Status<TextParseError> single_property(const TextItem& item, Seen& seen, Seen bit,
                                       PropertyValueKind kind) {
  ZORVA_TRY(mark_seen(item, seen, bit));
  if (item.form != TextItemForm::Property)
    return fail(expect_form_error(item, TextItemForm::Property));
  if (item.value.kind != kind) return fail(value_kind_error(item.key, kind, item.span));
  return {};
}

// The text is moved out of the item, so it can't be read from there afterwards. The slot stays
// untouched if any check fails.
Status<TextParseError> string_field(TextItem& item, Seen& seen, Seen bit, std::string& slot) {
  ZORVA_TRY(single_property(item, seen, bit, PropertyValueKind::QuotedString));
  slot = std::move(item.value.text);
  return {};
}

// Same steps for an optional slot, which stays empty when the field is absent; an empty string in
// the input still sets it.
Status<TextParseError> string_field(TextItem& item, Seen& seen, Seen bit, OptString& slot) {
  ZORVA_TRY(single_property(item, seen, bit, PropertyValueKind::QuotedString));
  slot = std::move(item.value.text);
  return {};
}

// The value was range-checked when the line was parsed, so it only has to be stored.
Status<TextParseError> integer_field(TextItem& item, Seen& seen, Seen bit, std::int64_t& slot) {
  ZORVA_TRY(single_property(item, seen, bit, PropertyValueKind::DecimalInteger));
  slot = item.value.integer;
  return {};
}

Status<TextParseError> integer_field(TextItem& item, Seen& seen, Seen bit, OptInt& slot) {
  ZORVA_TRY(single_property(item, seen, bit, PropertyValueKind::DecimalInteger));
  slot = item.value.integer;
  return {};
}

// Quotes the rejected word in the message and points at the whole item, not at the value alone.
TextParseError invalid_enum_error(std::string_view field, std::string_view word,
                                  const SourceSpan& span) {
  std::string message = "invalid ";
  message += field;
  message += " value ";
  append_debug_quoted(message, word);
  return parse_error_span(ParseErrorKind::InvalidEnumValue, std::move(message), span);
}

// The line parser accepts any identifier as a value; whether it names a status is decided only
// here.
Status<TextParseError> status_field(TextItem& item, Seen& seen, Seen bit, TranslationStatus& slot) {
  ZORVA_TRY(single_property(item, seen, bit, PropertyValueKind::EnumIdentifier));
  const auto status = parse_translation_status(item.value.identifier);
  if (!status) return fail(invalid_enum_error("status", item.value.identifier, item.span));
  slot = *status;
  return {};
}

Status<TextParseError> category_field(TextItem& item, Seen& seen, Seen bit,
                                      std::optional<PluralCategory>& slot) {
  ZORVA_TRY(single_property(item, seen, bit, PropertyValueKind::EnumIdentifier));
  const auto category = parse_plural_category(item.value.identifier);
  if (!category) return fail(invalid_enum_error("category", item.value.identifier, item.span));
  slot = *category;
  return {};
}

// The slot is not optional, so it alone can't tell whether the field was given; parse_tag_block
// checks the kType bit for that.
Status<TextParseError> type_field(TextItem& item, Seen& seen, Seen bit, TieType& slot) {
  ZORVA_TRY(single_property(item, seen, bit, PropertyValueKind::EnumIdentifier));
  const auto type = parse_tie_type(item.value.identifier);
  if (!type) return fail(invalid_enum_error("type", item.value.identifier, item.span));
  slot = *type;
  return {};
}

// Rule B up to the nested block: single occurrence and the block form.
Status<TextParseError> single_block(const TextItem& item, Seen& seen, Seen bit) {
  ZORVA_TRY(mark_seen(item, seen, bit));
  if (item.form != TextItemForm::Block) return fail(expect_form_error(item, TextItemForm::Block));
  return {};
}

// Rule D up to the nested block: the named-block form and a label new to `labels`; gives the label.
Result<std::string, TextParseError> keyed_block(TextItem& item, std::string_view word,
                                                LabelSet& labels) {
  if (item.form != TextItemForm::NamedBlock)
    return fail(expect_form_error(item, TextItemForm::NamedBlock));
  // The set keeps its own copy of the label, so the move below doesn't disturb it.
  if (!labels.insert(item.label)) return fail(duplicate_key_error(word, item.label, item.span));
  // The label is a member of the item and not a local, so without the explicit move it would be
  // copied.
  return std::move(item.label);
}

// ---- nested decoders; `depth` is the depth of the block's items

Result<PartList, TextParseError> parse_parts_block(DecodeContext& ctx, std::uint64_t depth) {
  // Parts have no `seen` bits: `text` and `code` may repeat, and their order in the block is the
  // order of the list. Neighbours of the same kind are kept apart.
  PartList parts;
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "parts", step));
    if (step.end) return parts;
    TextItem& item = step.item;
    // Every key here takes a quoted string, so form and kind are checked once up front. An unknown
    // key in the wrong form is therefore reported as a form error.
    if (item.form != TextItemForm::Property)
      return fail(expect_form_error(item, TextItemForm::Property));
    if (item.value.kind != PropertyValueKind::QuotedString)
      return fail(value_kind_error(item.key, PropertyValueKind::QuotedString, item.span));
    if (item.key == "text") {
      parts.emplace_back(TextPart{std::move(item.value.text)});
    } else if (item.key == "code") {
      parts.emplace_back(CodePart{std::move(item.value.text)});
    } else {
      return fail(unknown_field_error(item, "parts"));
    }
  }
}

Result<TieData, TextParseError> parse_tag_block(DecodeContext& ctx, std::uint64_t depth) {
  // The values must be distinct powers of two, since they share one mask. `attribute` has no bit
  // because it may repeat; its labels are checked instead.
  enum : Seen {
    kId = 1,
    kType = 2,
    kAttributeData = 4,
    kPosition = 8,
    kOrder = 16,
    kPairId = 32,
    kOriginalName = 64,
    kOriginalText = 128
  };
  TieData tie;
  Seen seen = 0;
  LabelSet attribute_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "tag", step));
    if (step.end) {
      // Required fields can be checked only when the block ends, as the items may come in any
      // order. The error points at the end of the block, and if both are missing only `id` is
      // reported.
      if (!(seen & kId)) return fail(missing_field_error("tag", "id", step.end_span));
      if (!(seen & kType)) return fail(missing_field_error("tag", "type", step.end_span));
      return tie;
    }
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "id") {
      ZORVA_TRY(string_field(item, seen, kId, tie.id));
    } else if (key == "type") {
      ZORVA_TRY(type_field(item, seen, kType, tie.type));
    } else if (key == "attribute") {
      // The attributes use the same labelled-string rule as extensions, with a set of their own.
      ZORVA_TRY(parse_map_entry(item, tie.attributes, attribute_keys));
    } else if (key == "attribute_data") {
      ZORVA_TRY(string_field(item, seen, kAttributeData, tie.attribute_data));
    } else if (key == "position") {
      ZORVA_TRY(integer_field(item, seen, kPosition, tie.position));
    } else if (key == "order") {
      ZORVA_TRY(integer_field(item, seen, kOrder, tie.order));
    } else if (key == "pair_id") {
      ZORVA_TRY(string_field(item, seen, kPairId, tie.pair_id));
    } else if (key == "original_name") {
      ZORVA_TRY(string_field(item, seen, kOriginalName, tie.original_name));
    } else if (key == "original_text") {
      ZORVA_TRY(string_field(item, seen, kOriginalText, tie.original_text));
    } else {
      return fail(unknown_field_error(item, "tag"));
    }
  }
}

Result<Plural, TextParseError> parse_plural_block(DecodeContext& ctx, std::uint64_t depth) {
  enum : Seen { kVariant = 1, kCount = 2, kCategory = 4 };
  Plural plural;
  Seen seen = 0;
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "plural", step));
    if (step.end) {
      // Only `variant` is required. The bit is tested and not the string, so `variant = ""` is
      // enough.
      if (!(seen & kVariant)) return fail(missing_field_error("plural", "variant", step.end_span));
      return plural;
    }
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "variant") {
      ZORVA_TRY(string_field(item, seen, kVariant, plural.variant));
    } else if (key == "count") {
      ZORVA_TRY(integer_field(item, seen, kCount, plural.count));
    } else if (key == "category") {
      // An unknown category word is an error, while a missing line leaves the category unset.
      ZORVA_TRY(category_field(item, seen, kCategory, plural.category));
    } else if (key == "extension") {
      ZORVA_TRY(parse_map_entry(item, plural.extensions, extension_keys));
    } else {
      return fail(unknown_field_error(item, "plural"));
    }
  }
}

Result<Meta, TextParseError> parse_meta_block(DecodeContext& ctx, std::uint64_t depth) {
  enum : Seen {
    kUsageCount = 1,
    kLastUsed = 2,
    kFirstUsed = 4,
    kCreated = 8,
    kUpdated = 16,
    kMaxLength = 32,
    kMinLength = 64
  };
  Meta meta;
  Seen seen = 0;
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "meta", step));
    // No field is required, so an empty block gives a record with its defaults.
    if (step.end) return meta;
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "usage_count") {
      ZORVA_TRY(integer_field(item, seen, kUsageCount, meta.usage_count));
    } else if (key == "last_used") {
      ZORVA_TRY(string_field(item, seen, kLastUsed, meta.last_used));
    } else if (key == "first_used") {
      ZORVA_TRY(string_field(item, seen, kFirstUsed, meta.first_used));
    } else if (key == "created") {
      ZORVA_TRY(string_field(item, seen, kCreated, meta.created));
    } else if (key == "updated") {
      ZORVA_TRY(string_field(item, seen, kUpdated, meta.updated));
    } else if (key == "max_length") {
      ZORVA_TRY(integer_field(item, seen, kMaxLength, meta.max_length));
    } else if (key == "min_length") {
      ZORVA_TRY(integer_field(item, seen, kMinLength, meta.min_length));
    } else if (key == "extension") {
      ZORVA_TRY(parse_map_entry(item, meta.extensions, extension_keys));
    } else {
      // The message is built here and not by unknown_field_error, so a change to that helper's
      // wording doesn't reach this block.
      std::string message = "unknown field ";
      append_debug_quoted(message, key);
      message += " in meta";
      return fail(parse_error_span(ParseErrorKind::UnknownField, std::move(message), item.span));
    }
  }
}

Result<Origin, TextParseError> parse_origin_block(DecodeContext& ctx, std::uint64_t depth) {
  enum : Seen { kSystem = 1, kProject = 2, kCreatorId = 4 };
  Origin origin;
  Seen seen = 0;
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "origin", step));
    // Nothing is required here either; an origin block may be empty.
    if (step.end) return origin;
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "system") {
      ZORVA_TRY(string_field(item, seen, kSystem, origin.system));
    } else if (key == "project") {
      ZORVA_TRY(string_field(item, seen, kProject, origin.project));
    } else if (key == "creator_id") {
      ZORVA_TRY(string_field(item, seen, kCreatorId, origin.creator_id));
    } else if (key == "extension") {
      ZORVA_TRY(parse_map_entry(item, origin.extensions, extension_keys));
    } else {
      return fail(unknown_field_error(item, "origin"));
    }
  }
}

Result<Comment, TextParseError> parse_comment_block(DecodeContext& ctx, std::uint64_t depth) {
  enum : Seen { kContext = 1, kTimestamp = 2, kOrigin = 4, kContextKey = 8 };
  Comment comment;
  Seen seen = 0;
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "comment", step));
    if (step.end) {
      // `context` is the one required field; all the others may be left out.
      if (!(seen & kContext)) return fail(missing_field_error("comment", "context", step.end_span));
      return comment;
    }
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "context") {
      ZORVA_TRY(string_field(item, seen, kContext, comment.context));
    } else if (key == "timestamp") {
      ZORVA_TRY(string_field(item, seen, kTimestamp, comment.timestamp));
    } else if (key == "origin") {
      ZORVA_TRY(single_block(item, seen, kOrigin));
      // The result is assigned only after the nested block has decoded in full, so a failure
      // inside it leaves `comment.origin` as it was.
      comment.origin = ZORVA_TRY(parse_origin_block(ctx, depth + 1));
    } else if (key == "context_key") {
      ZORVA_TRY(string_field(item, seen, kContextKey, comment.context_key));
    } else if (key == "extension") {
      ZORVA_TRY(parse_map_entry(item, comment.extensions, extension_keys));
    } else {
      return fail(unknown_field_error(item, "comment"));
    }
  }
}

// Rule C: a comment line must open a plain block.
Status<TextParseError> comment_item(DecodeContext& ctx, const TextItem& item, std::uint64_t depth,
                                    std::vector<Comment>& comments) {
  // Takes the depth of the comment line itself and adds the one for the nested block, so callers
  // pass their own depth unchanged. Comments may repeat and are kept in input order.
  if (item.form != TextItemForm::Block) return fail(expect_form_error(item, TextItemForm::Block));
  comments.push_back(ZORVA_TRY(parse_comment_block(ctx, depth + 1)));
  return {};
}

Result<AdjacentContext, TextParseError> parse_context_block(DecodeContext& ctx,
                                                            std::uint64_t depth) {
  // One decoder serves both the previous and the next context; parse_unit_block stores the result
  // in the right member.
  enum : Seen { kUnitId = 1, kSource = 2, kTarget = 4 };
  AdjacentContext context;
  Seen seen = 0;
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "context", step));
    if (step.end) return context;
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "unit_id") {
      ZORVA_TRY(string_field(item, seen, kUnitId, context.unit_id));
    } else if (key == "source") {
      ZORVA_TRY(string_field(item, seen, kSource, context.source));
    } else if (key == "target") {
      ZORVA_TRY(string_field(item, seen, kTarget, context.target));
    } else if (key == "extension") {
      ZORVA_TRY(parse_map_entry(item, context.extensions, extension_keys));
    } else {
      return fail(unknown_field_error(item, "context"));
    }
  }
}

Result<Tags, TextParseError> parse_unit_tags_block(DecodeContext& ctx, std::uint64_t depth) {
  enum : Seen { kSourceParts = 1, kTargetParts = 2 };
  Tags tags;
  Seen seen = 0;
  // Source and target tags have separate sets, so the same label may appear once on each side.
  LabelSet source_keys = ctx.new_set();
  LabelSet target_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "tags", step));
    if (step.end) return tags;
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "source_tag") {
      // The label is taken out of the item before the tag is decoded, and the entry is added only
      // once both are complete. A failed tag therefore leaves no half-filled entry in the map.
      std::string label = ZORVA_TRY(keyed_block(item, "source tag key", source_keys));
      TieData tie = ZORVA_TRY(parse_tag_block(ctx, depth + 1));
      tags.source_tag_map.entries.emplace_back(std::move(label), std::move(tie));
    } else if (key == "target_tag") {
      std::string label = ZORVA_TRY(keyed_block(item, "target tag key", target_keys));
      TieData tie = ZORVA_TRY(parse_tag_block(ctx, depth + 1));
      tags.target_tag_map.entries.emplace_back(std::move(label), std::move(tie));
    } else if (key == "source_parts") {
      // The parts lists are single blocks, unlike the tags beside them, so a second `source_parts`
      // is a duplicate and is not appended to the first.
      ZORVA_TRY(single_block(item, seen, kSourceParts));
      tags.source_parts = ZORVA_TRY(parse_parts_block(ctx, depth + 1));
    } else if (key == "target_parts") {
      ZORVA_TRY(single_block(item, seen, kTargetParts));
      tags.target_parts = ZORVA_TRY(parse_parts_block(ctx, depth + 1));
    } else {
      return fail(unknown_field_error(item, "tags"));
    }
  }
}

Result<TargetTags, TextParseError> parse_target_tags_block(DecodeContext& ctx,
                                                           std::uint64_t depth) {
  enum : Seen { kParts = 1 };
  TargetTags tags;
  Seen seen = 0;
  // One set is enough, since this block has tags for one side only.
  LabelSet tag_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "target tags", step));
    if (step.end) return tags;
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "tag") {
      std::string label = ZORVA_TRY(keyed_block(item, "tag key", tag_keys));
      TieData tie = ZORVA_TRY(parse_tag_block(ctx, depth + 1));
      tags.tag_map.entries.emplace_back(std::move(label), std::move(tie));
    } else if (key == "parts") {
      ZORVA_TRY(single_block(item, seen, kParts));
      // The deepest level a unit reaches: its items are at depth 1, those of a target at 2, its
      // tags at 3, and the parts or tag fields at 4.
      tags.parts = ZORVA_TRY(parse_parts_block(ctx, depth + 1));
    } else {
      return fail(unknown_field_error(item, "target tags"));
    }
  }
}

// Fills `target` (a fresh record) in place: the unit's list holds it already, so it is never moved.
Status<TextParseError> parse_target_block(DecodeContext& ctx, std::uint64_t depth,
                                          TargetData& target) {
  // `comment` and `extension` have no bit because both may repeat; extension labels must still
  // differ within this target.
  enum : Seen { kText = 1, kStatus = 2, kTags = 4, kPlural = 8, kMeta = 16 };
  Seen seen = 0;
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "target", step));
    // No field is required, so an empty target block is valid and leaves the fresh record with its
    // defaults.
    if (step.end) return {};
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "text") {
      ZORVA_TRY(string_field(item, seen, kText, target.text));
    } else if (key == "status") {
      ZORVA_TRY(status_field(item, seen, kStatus, target.status));
    } else if (key == "tags") {
      ZORVA_TRY(single_block(item, seen, kTags));
      target.tags = ZORVA_TRY(parse_target_tags_block(ctx, depth + 1));
    } else if (key == "plural") {
      ZORVA_TRY(single_block(item, seen, kPlural));
      target.plural = ZORVA_TRY(parse_plural_block(ctx, depth + 1));
    } else if (key == "meta") {
      ZORVA_TRY(single_block(item, seen, kMeta));
      target.meta = ZORVA_TRY(parse_meta_block(ctx, depth + 1));
    } else if (key == "comment") {
      ZORVA_TRY(comment_item(ctx, item, depth, target.comments));
    } else if (key == "extension") {
      ZORVA_TRY(parse_map_entry(item, target.extensions, extension_keys));
    } else {
      return fail(unknown_field_error(item, "target"));
    }
  }
}

}  // namespace

// Checks the form, then the label, then the value's kind, so a repeated key with a wrong value is
// reported as a duplicate. The caller must pass the same `keys` for every entry of one map,
// starting with both empty, because the map itself is not searched.
Status<TextParseError> parse_map_entry(TextItem& item, ExtensionMap& map, LabelSet& keys) {
  if (item.form != TextItemForm::NamedProperty)
    return fail(expect_form_error(item, TextItemForm::NamedProperty));
  if (!keys.insert(item.label)) return fail(duplicate_key_error("map key", item.label, item.span));
  if (item.value.kind != PropertyValueKind::QuotedString)
    return fail(value_kind_error("map value", PropertyValueKind::QuotedString, item.span));
  // Label and text are moved into the entry, which empties the item of both; the entries keep the
  // input order.
  map.entries.emplace_back(std::move(item.label), std::move(item.value.text));
  return {};
}

// Decodes into a local record, so on an error the caller gets no partial unit.
Result<Data, TextParseError> parse_unit_block(DecodeContext& ctx) {
  Data data;
  ZORVA_TRY(parse_unit_block(ctx, data));
  return data;
}

// Fills the caller's record, which should be fresh: absent fields are not reset, and targets,
// comments and extensions are appended. After an error it may be partly filled.
Status<TextParseError> parse_unit_block(DecodeContext& ctx, Data& data) {
  enum : Seen {
    kSource = 1,
    kTarget = 2,
    kPlural = 4,
    kTags = 8,
    kMeta = 16,
    kStatus = 32,
    kPreviousContext = 64,
    kNextContext = 128
  };
  // The unit's own items are at depth 1. The line that opens the unit is not read here, so the
  // reader must already be past it.
  constexpr std::uint64_t depth = 1;
  Seen seen = 0;
  LabelSet locales = ctx.new_set();
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, depth, "unit", step));
    if (step.end) {
      // `source` is the one required field, even when a target is present. An empty string counts
      // as given.
      if (!(seen & kSource)) return fail(missing_field_error("unit", "source", step.end_span));
      return {};
    }
    TextItem& item = step.item;
    const std::string_view key = item.key;
    if (key == "source") {
      ZORVA_TRY(string_field(item, seen, kSource, data.source));
    } else if (key == "target") {
      // The form decides what `target` means. `target = "x"` is the single text and may come once;
      // `target "de" { ... }` adds one record per locale. Both may stand in the same unit, as one
      // uses the kTarget bit and the other the `locales` set. Other forms, such as `target "de" =
      // "x"`, fail in keyed_block.
      if (item.form == TextItemForm::Property) {
        ZORVA_TRY(string_field(item, seen, kTarget, data.target));
      } else {
        std::string locale = ZORVA_TRY(keyed_block(item, "target locale", locales));
        // The entry is added first and filled in place; on an error the whole unit is dropped.
        data.targets.emplace_back(std::piecewise_construct,
                                  std::forward_as_tuple(std::move(locale)),
                                  std::forward_as_tuple());
        // The reference to the new entry stays valid during the call, since the target decoder has
        // no access to the list and so can't make it grow.
        ZORVA_TRY(parse_target_block(ctx, depth + 1, data.targets.back().second));
      }
    } else if (key == "plural") {
      ZORVA_TRY(single_block(item, seen, kPlural));
      // The same decoder serves the plural of a unit and of a target; only the depth differs, 2
      // here and 3 inside a target.
      data.plural = ZORVA_TRY(parse_plural_block(ctx, depth + 1));
    } else if (key == "tags") {
      ZORVA_TRY(single_block(item, seen, kTags));
      data.tags = ZORVA_TRY(parse_unit_tags_block(ctx, depth + 1));
    } else if (key == "meta") {
      ZORVA_TRY(single_block(item, seen, kMeta));
      data.meta = ZORVA_TRY(parse_meta_block(ctx, depth + 1));
    } else if (key == "status") {
      ZORVA_TRY(status_field(item, seen, kStatus, data.status));
    } else if (key == "comment") {
      // Passes `depth` without adding one, because comment_item does that itself; adding it here
      // too would look for the comment's items one level too deep.
      ZORVA_TRY(comment_item(ctx, item, depth, data.comments));
    } else if (key == "previous_context") {
      ZORVA_TRY(single_block(item, seen, kPreviousContext));
      // The two context blocks have separate bits, so each may appear once and in either order.
      data.previous_context = ZORVA_TRY(parse_context_block(ctx, depth + 1));
    } else if (key == "next_context") {
      ZORVA_TRY(single_block(item, seen, kNextContext));
      data.next_context = ZORVA_TRY(parse_context_block(ctx, depth + 1));
    } else if (key == "extension") {
      // The unit's extension labels are checked apart from those in nested blocks, so a target may
      // use the same label again.
      ZORVA_TRY(parse_map_entry(item, data.extensions, extension_keys));
    } else {
      // Unknown keys are refused and not skipped, so a new field needs a branch here and, if it
      // may appear only once, a free bit in the enum above.
      return fail(unknown_field_error(item, "unit"));
    }
  }
}

}  // namespace zorva
