// The canonical writer: the error texts, the writer's lifecycle and the lines of the document and
// unit blocks. The uniqueness checks are in key_checks.cpp, the quoted form of texts in
// quoting.cpp.
#include "zorva/text/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "zorva/common/quote.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/model/vocab.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {

// Texts.

std::string_view writer_state_word(WriterState state) noexcept {
  // A value outside the named states falls past the switch and reads as "failed".
  switch (state) {
    case WriterState::New:
      return "new";
    case WriterState::Open:
      return "open";
    case WriterState::Finished:
      return "finished";
    case WriterState::Failed:
      return "failed";
  }
  return "failed";
}

// Each overload of Visitor turns one kind of error into its text. A new alternative in the variant
// needs an overload here too, or std::visit no longer compiles.
std::string display_text_write_error(const TextWriteError& error) {
  struct Visitor {
    std::string operator()(const TextWriteError::WriteFailed& e) const {
      return "failed to write Zorva document: " + e.error.display();
    }
    std::string operator()(const TextWriteError::DuplicateKey& e) const {
      return "duplicate key " + debug_quote(e.key) + " in " + e.path;
    }
    std::string operator()(const TextWriteError::CanonicalLineTooLong& e) const {
      return "canonical line is " + std::to_string(e.needed) + " bytes; maximum is " +
             std::to_string(e.limit) + " bytes";
    }
    std::string operator()(const TextWriteError::WrongState& e) const {
      return "cannot " + e.operation + " while writer is " + e.state;
    }
  };
  return std::visit(Visitor{}, error.value);
}

// The writer.

// The ids of the units written so far.
struct WrittenUnitIds {
  // Takes the temp directory by value and moves it into the registry, which lives as long as the
  // writer that owns this struct.
  explicit WrittenUnitIds(std::string temp_dir) : registry(std::move(temp_dir)) {}
  UnitIdRegistry registry;
};

// The free functions below reach the writer's private constructor and members through this struct
// alone, so the public class need not expose them.
struct TextWriterAccess {
  static TextWriter make(OutputFile output, std::string temp_dir) {
    return TextWriter(std::move(output), std::move(temp_dir));
  }
  static BufferedWriter& out(TextWriter& w) { return w.output_; }
  static std::string& text(TextWriter& w) { return w.lines_; }
  static WrittenUnitIds& ids(TextWriter& w) { return *w.unit_ids_; }
  static WriterState& state(TextWriter& w) { return w.state_; }
};

// The descriptor is read from output before output is moved into output_. Members are initialised
// in the order they are declared, so output_fd_ has to stay declared ahead of output_.
TextWriter::TextWriter(OutputFile output, std::string temp_dir)
    : output_fd_(output.fd()),
      output_(std::move(output)),
      unit_ids_(std::make_unique<WrittenUnitIds>(std::move(temp_dir))) {}
// Defaulted here rather than in the header because WrittenUnitIds is complete only in this file,
// and destroying the owning pointer needs the full type. A writer that was moved from no longer
// has its ids, so `ids` must not be called on it.
TextWriter::TextWriter(TextWriter&&) noexcept = default;
TextWriter::~TextWriter() = default;  // output_ discards itself when it was not closed

namespace {

// Writes lines with the canonical indentation and checks each line's length before any of it is
// written. The lines are gathered in a text that is reused from unit to unit and handed to the
// buffered output whenever it holds 64 KiB and by `finish`, so that every piece costs an append
// and only those hand-overs can fail to write.
class Lines {
 public:
  // Both references belong to the writer, which must outlive this object. Clearing the text drops
  // leftovers of an earlier use.
  Lines(BufferedWriter& out, std::string& text) : out_(out), text_(text) { text_.clear(); }

  // Hands what was gathered to the output; called once after the last line (also after a failed
  // line, so that the lines before it are written as they would have been one by one).
  Status<TextWriteError> finish() {
    // The text is cleared whether or not the write succeeded, so a later call does not hand over
    // the same bytes again.
    auto written = io(out_.write(text_));
    text_.clear();
    return written;
  }

  // A line of exactly the maximum passes. The lengths passed in count the indentation and
  // everything up to, but not including, the newline.
  Status<TextWriteError> check(std::uint64_t length) {
    if (length > kMaxCanonicalLineBytes) [[unlikely]]
      return fail(TextWriteError::line_too_long(length));
    return {};
  }

  // The check of a line holding quoted texts, whose length is counted only when the texts could
  // make it too long: each byte of a quoted text takes at most 6 bytes.
  Status<TextWriteError> check_quoted(std::uint64_t fixed, std::string_view a) {
    // The 2 stands for the quotes. With 13 fixed bytes and a text of 10, the bound is 13 + 2 + 60
    // = 75, and no exact count is made if that is within the limit.
    if (fixed + 2 + 6 * std::uint64_t(a.size()) <= kMaxCanonicalLineBytes) [[likely]]
      return {};
    // The exact count includes the quotes, so callers leave them out of `fixed`. The sum
    // saturates, so a huge length stays above the limit instead of wrapping round to a small one.
    return check(saturating_add(fixed, quoted_string_length(a)));
  }
  // The same test for a line with two quoted texts, hence 4 bytes for the quotes in the estimate.
  Status<TextWriteError> check_quoted(std::uint64_t fixed, std::string_view a, std::string_view b) {
    if (fixed + 4 + 6 * (std::uint64_t(a.size()) + b.size()) <= kMaxCanonicalLineBytes) [[likely]]
      return {};
    return check(
        saturating_add(saturating_add(fixed, quoted_string_length(a)), quoted_string_length(b)));
  }

  // Appends the line as it is, with no length check, so it is meant for short constant lines. An
  // empty argument gives a blank line.
  Status<TextWriteError> fixed(std::string_view line) {
    text_.append(line);
    return end_line();
  }

  Status<TextWriteError> open(int depth, std::string_view name) {
    // The 2 is for " {". A block "tags" at depth 1 needs 2 + 4 + 2 = 8 bytes. The check comes
    // before the first append, so a refused line leaves no fragment in the text.
    ZORVA_TRY(check(saturating_add(2 * depth + name.size(), 2)));
    indent(depth);
    text_.append(name);
    text_.append(" {", 2);
    return end_line();
  }

  Status<TextWriteError> open_named(int depth, std::string_view name, std::string_view label) {
    // Fixed bytes are the indentation, the name, one space and " {". For unit "a1" at depth 0 that
    // is 4 + 1 + 2 = 7, and the quoted label adds 4, giving 11.
    ZORVA_TRY(check_quoted(2 * depth + name.size() + 1 + 2, label));
    indent(depth);
    text_.append(name);
    text_.push_back(' ');
    quoted(label);
    text_.append(" {", 2);
    return end_line();
  }

  // Needs no length check: the line is one brace after a shallow indentation. Each `open` or
  // `open_named` that succeeded must be matched by a call with the same depth.
  Status<TextWriteError> close(int depth) {
    indent(depth);
    text_.push_back('}');
    return end_line();
  }

  Status<TextWriteError> string(int depth, std::string_view key, std::string_view value) {
    // The 3 is for " = "; the quotes are counted by check_quoted.
    ZORVA_TRY(check_quoted(2 * depth + key.size() + 3, value));
    key_eq(depth, key);
    quoted(value);
    return end_line();
  }

  Status<TextWriteError> opt_string(int depth, std::string_view key, const OptString& value) {
    // An absent value writes no line and counts as success, so callers can pass optional fields
    // without testing them.
    if (!value) return {};
    return string(depth, key, *value);
  }

  // The word goes out unquoted and unescaped, so it must be a plain token; the callers pass enum
  // names and digits.
  Status<TextWriteError> raw(int depth, std::string_view key, std::string_view word) {
    ZORVA_TRY(check(2 * depth + key.size() + 3 + word.size()));
    key_eq(depth, key);
    text_.append(word);
    return end_line();
  }

  Status<TextWriteError> integer(int depth, std::string_view key, std::int64_t value) {
    // The longest 64-bit value, the lowest negative one, takes 20 characters, so the conversion
    // always fits and `ec` needs no test.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    return raw(depth, key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  Status<TextWriteError> opt_integer(int depth, std::string_view key, const OptInt& value) {
    if (!value) return {};
    return integer(depth, key, *value);
  }

  // Always at depth 1 and only for a list with at least one item.
  Status<TextWriteError> string_list(std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return {};
    // Counts the indentation, the key, " = [" and "]". For key target_locales with items de and
    // fr: 2 + 14 + 4 + 1 = 21, then 4 + 4 for the quoted items and 2 for the one separator, 31 in
    // all.
    std::uint64_t length = 2 + key.size() + 4 + 1;
    for (const std::string& item : items)
      length = saturating_add(length, quoted_string_length(item));
    // The subtraction cannot wrap because an empty list has already returned.
    length = saturating_add(length, 2 * (items.size() - 1));
    // The whole list is one line, so it is measured in full before any item is appended.
    ZORVA_TRY(check(length));
    indent(1);
    text_.append(key);
    text_.append(" = [", 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) text_.append(", ", 2);
      quoted(items[i]);
    }
    text_.push_back(']');
    return end_line();
  }

  // One `keyword "key" = "value"` line per pair, each checked on its own.
  Status<TextWriteError> map_entries(int depth, std::string_view keyword, const ExtensionMap& map) {
    // Pairs are written in the order the map holds them. When one is too long, the pairs before it
    // stay in the text and the rest are not written.
    for (const auto& [key, value] : map.entries) {
      // One byte for the space after the keyword and 3 for " = ". An extension "k" = "v" at depth
      // 1 takes 2 + 9 + 1 + 3 = 15 fixed bytes and 6 quoted ones.
      ZORVA_TRY(check_quoted(2 * depth + keyword.size() + 1 + 3, key, value));
      indent(depth);
      text_.append(keyword);
      text_.push_back(' ');
      quoted(key);
      text_.append(" = ", 3);
      quoted(value);
      ZORVA_TRY(end_line());
    }
    return {};
  }

  Status<TextWriteError> extensions(int depth, const ExtensionMap& map) {
    return map_entries(depth, "extension", map);
  }

 private:
  // Wraps an output error as WriteFailed so that it can travel with the line errors.
  static Status<TextWriteError> io(Status<IoError> s) {
    if (!s.ok()) return fail(TextWriteError::write_failed(std::move(s).error()));
    return {};
  }

  Status<TextWriteError> end_line() {
    text_.push_back('\n');
    // The size is tested only after a newline, so each hand-over consists of whole lines and the
    // text may exceed the buffer size by part of a line. Any method that ends a line can therefore
    // return a write error, not just a length error.
    if (text_.size() >= kFileBufferSize) [[unlikely]]
      return finish();
    return {};
  }

  // Two spaces per level. The depth must not be negative, as the cast would turn it into an
  // enormous count.
  void indent(int depth) { text_.append(2 * static_cast<std::size_t>(depth), ' '); }

  void key_eq(int depth, std::string_view key) {
    indent(depth);
    text_.append(key);
    text_.append(" = ", 3);
  }

  // The text between quotes.
  void quoted(std::string_view text) { append_quoted_string(text_, text); }

  BufferedWriter& out_;
  std::string& text_;
};

// The order of the calls is the order of the lines in the file. The source locale is always
// written; other fields leave no line when absent or empty.
Status<TextWriteError> write_document_block(Lines& lines, const DocumentHeader& h) {
  ZORVA_TRY(lines.fixed("@zorva 1"));
  ZORVA_TRY(lines.fixed("document {"));
  ZORVA_TRY(lines.string(1, "source_locale", h.source_locale));
  ZORVA_TRY(lines.opt_string(1, "target_locale", h.target_locale));
  ZORVA_TRY(lines.string_list("target_locales", h.target_locales));
  // A version of "0.1" is treated as the default and leaves no line.
  if (h.format_version != "0.1") ZORVA_TRY(lines.string(1, "format_version", h.format_version));
  if (!h.export_origin.empty()) ZORVA_TRY(lines.string(1, "export_origin", h.export_origin));
  if (!h.export_timestamp.empty())
    ZORVA_TRY(lines.string(1, "export_timestamp", h.export_timestamp));
  ZORVA_TRY(lines.opt_string(1, "source_language", h.source_language));
  ZORVA_TRY(lines.opt_string(1, "target_language", h.target_language));
  ZORVA_TRY(lines.string_list("target_languages", h.target_languages));
  ZORVA_TRY(lines.extensions(1, h.extensions));
  return lines.close(0);
}

// An empty list writes nothing at all, not an empty block.
Status<TextWriteError> write_parts_block(Lines& lines, int depth, std::string_view name,
                                         const PartList& parts) {
  if (parts.empty()) return {};
  ZORVA_TRY(lines.open(depth, name));
  for (const SegmentPart& part : parts) {
    // Text and code parts share one list and are written in its order, so their interleaving
    // survives. Anything that is not a TextPart must be a CodePart, otherwise std::get throws.
    if (const auto* text = std::get_if<TextPart>(&part)) {
      ZORVA_TRY(lines.string(depth + 1, "text", text->value));
    } else {
      ZORVA_TRY(lines.string(depth + 1, "code", std::get<CodePart>(part).ref));
    }
  }
  return lines.close(depth);
}

Status<TextWriteError> write_tag_block(Lines& lines, int depth, std::string_view name,
                                       std::string_view key, const TieData& tie) {
  // The map key becomes the label of the block, while the tie's own id is a separate line inside
  // it.
  ZORVA_TRY(lines.open_named(depth, name, key));
  const int d = depth + 1;
  ZORVA_TRY(lines.string(d, "id", tie.id));
  ZORVA_TRY(lines.raw(d, "type", tie_type_name(tie.type)));
  ZORVA_TRY(lines.map_entries(d, "attribute", tie.attributes));
  if (!tie.attribute_data.empty()) ZORVA_TRY(lines.string(d, "attribute_data", tie.attribute_data));
  // Zero is the default for position and order and is left out, so a reader of the output cannot
  // tell an explicit 0 from one never set.
  if (tie.position != 0) ZORVA_TRY(lines.integer(d, "position", tie.position));
  if (tie.order != 0) ZORVA_TRY(lines.integer(d, "order", tie.order));
  ZORVA_TRY(lines.opt_string(d, "pair_id", tie.pair_id));
  ZORVA_TRY(lines.opt_string(d, "original_name", tie.original_name));
  ZORVA_TRY(lines.opt_string(d, "original_text", tie.original_text));
  return lines.close(depth);
}

// Writes the block unconditionally; callers test first whether there is a plural.
Status<TextWriteError> write_plural_block(Lines& lines, int depth, const Plural& plural) {
  ZORVA_TRY(lines.open(depth, "plural"));
  const int d = depth + 1;
  ZORVA_TRY(lines.string(d, "variant", plural.variant));
  ZORVA_TRY(lines.opt_integer(d, "count", plural.count));
  if (plural.category) ZORVA_TRY(lines.raw(d, "category", plural_category_name(*plural.category)));
  ZORVA_TRY(lines.extensions(d, plural.extensions));
  return lines.close(depth);
}

Status<TextWriteError> write_meta_block(Lines& lines, int depth, const Meta& meta) {
  // Without this test, every unit and target with default metadata would carry an empty meta
  // block.
  if (meta.is_default()) return {};
  ZORVA_TRY(lines.open(depth, "meta"));
  const int d = depth + 1;
  ZORVA_TRY(lines.opt_integer(d, "usage_count", meta.usage_count));
  ZORVA_TRY(lines.opt_string(d, "last_used", meta.last_used));
  ZORVA_TRY(lines.opt_string(d, "first_used", meta.first_used));
  ZORVA_TRY(lines.opt_string(d, "created", meta.created));
  ZORVA_TRY(lines.opt_string(d, "updated", meta.updated));
  ZORVA_TRY(lines.opt_integer(d, "max_length", meta.max_length));
  ZORVA_TRY(lines.opt_integer(d, "min_length", meta.min_length));
  ZORVA_TRY(lines.extensions(d, meta.extensions));
  return lines.close(depth);
}

Status<TextWriteError> write_comment_block(Lines& lines, int depth, const Comment& comment) {
  ZORVA_TRY(lines.open(depth, "comment"));
  const int d = depth + 1;
  ZORVA_TRY(lines.string(d, "context", comment.context));
  ZORVA_TRY(lines.opt_string(d, "timestamp", comment.timestamp));
  // An origin that is present but has no fields set still gives an opening and a closing line,
  // unlike meta.
  if (comment.origin) {
    const Origin& origin = *comment.origin;
    ZORVA_TRY(lines.open(d, "origin"));
    ZORVA_TRY(lines.opt_string(d + 1, "system", origin.system));
    ZORVA_TRY(lines.opt_string(d + 1, "project", origin.project));
    ZORVA_TRY(lines.opt_string(d + 1, "creator_id", origin.creator_id));
    ZORVA_TRY(lines.extensions(d + 1, origin.extensions));
    ZORVA_TRY(lines.close(d));
  }
  ZORVA_TRY(lines.opt_string(d, "context_key", comment.context_key));
  ZORVA_TRY(lines.extensions(d, comment.extensions));
  return lines.close(depth);
}

// Depth is fixed because contexts occur only directly inside a unit. The caller decides whether
// the block exists; its fields may all be absent.
Status<TextWriteError> write_context_block(Lines& lines, std::string_view name,
                                           const AdjacentContext& context) {
  ZORVA_TRY(lines.open(1, name));
  ZORVA_TRY(lines.opt_string(2, "unit_id", context.unit_id));
  ZORVA_TRY(lines.opt_string(2, "source", context.source));
  ZORVA_TRY(lines.opt_string(2, "target", context.target));
  ZORVA_TRY(lines.extensions(2, context.extensions));
  return lines.close(1);
}

// Source tags come before target tags, and both before the parts. The tags line is written even if
// all four collections are empty.
Status<TextWriteError> write_unit_tags_block(Lines& lines, const Tags& tags) {
  ZORVA_TRY(lines.open(1, "tags"));
  for (const auto& [key, tie] : tags.source_tag_map.entries)
    ZORVA_TRY(write_tag_block(lines, 2, "source_tag", key, tie));
  for (const auto& [key, tie] : tags.target_tag_map.entries)
    ZORVA_TRY(write_tag_block(lines, 2, "target_tag", key, tie));
  ZORVA_TRY(write_parts_block(lines, 2, "source_parts", tags.source_parts));
  ZORVA_TRY(write_parts_block(lines, 2, "target_parts", tags.target_parts));
  return lines.close(1);
}

Status<TextWriteError> write_target_block(Lines& lines, std::string_view locale,
                                          const TargetData& target) {
  ZORVA_TRY(lines.open_named(1, "target", locale));
  ZORVA_TRY(lines.opt_string(2, "text", target.text));
  // Unknown stands for no status and is left out, here and at unit level.
  if (target.status != TranslationStatus::Unknown)
    ZORVA_TRY(lines.raw(2, "status", translation_status_name(target.status)));
  // A target has one tag map and one list of parts, so the keywords are plain "tag" and "parts"
  // and sit one level deeper than in the unit's own tags block.
  if (target.tags) {
    ZORVA_TRY(lines.open(2, "tags"));
    for (const auto& [key, tie] : target.tags->tag_map.entries)
      ZORVA_TRY(write_tag_block(lines, 3, "tag", key, tie));
    ZORVA_TRY(write_parts_block(lines, 3, "parts", target.tags->parts));
    ZORVA_TRY(lines.close(2));
  }
  if (target.plural) ZORVA_TRY(write_plural_block(lines, 2, *target.plural));
  ZORVA_TRY(write_meta_block(lines, 2, target.meta));
  for (const Comment& comment : target.comments) ZORVA_TRY(write_comment_block(lines, 2, comment));
  ZORVA_TRY(lines.extensions(2, target.extensions));
  return lines.close(1);
}

// The first failing line ends the unit at once, leaving its blocks unclosed in the text. Callers
// must then treat the output as incomplete.
Status<TextWriteError> serialize_unit(Lines& lines, std::string_view unit_id, const Data& data) {
  // A blank line goes before each unit, which also separates the first one from the document
  // block.
  ZORVA_TRY(lines.fixed(""));
  ZORVA_TRY(lines.open_named(0, "unit", unit_id));
  ZORVA_TRY(lines.string(1, "source", data.source));
  ZORVA_TRY(lines.opt_string(1, "target", data.target));
  for (const auto& [locale, target] : data.targets)
    ZORVA_TRY(write_target_block(lines, locale, target));
  if (data.plural) ZORVA_TRY(write_plural_block(lines, 1, *data.plural));
  if (data.tags) ZORVA_TRY(write_unit_tags_block(lines, *data.tags));
  ZORVA_TRY(write_meta_block(lines, 1, data.meta));
  if (data.status != TranslationStatus::Unknown)
    ZORVA_TRY(lines.raw(1, "status", translation_status_name(data.status)));
  for (const Comment& comment : data.comments) ZORVA_TRY(write_comment_block(lines, 1, comment));
  if (data.previous_context)
    ZORVA_TRY(write_context_block(lines, "previous_context", *data.previous_context));
  if (data.next_context) ZORVA_TRY(write_context_block(lines, "next_context", *data.next_context));
  ZORVA_TRY(lines.extensions(1, data.extensions));
  return lines.close(0);
}

TextWriteError registry_failure(IoError e) {
  return TextWriteError::write_failed(std::move(e));
}

}  // namespace

Result<TextWriter, TextWriteError> open_text_writer(std::string_view path,
                                                    const DocumentHeader& header,
                                                    std::string temp_dir) {
  auto output = OutputFile::create(path);
  if (!output.ok()) return fail(TextWriteError::write_failed(std::move(output).error()));
  TextWriter writer = TextWriterAccess::make(std::move(output).value(), std::move(temp_dir));
  // The file already exists by now. Returning early destroys `writer`, and with it the unclosed
  // output.
  ZORVA_TRY(check_document_keys(header));
  Lines lines(TextWriterAccess::out(writer), TextWriterAccess::text(writer));
  auto written = write_document_block(lines, header);
  // Runs even when a header line was refused, so that the lines before it reach the output.
  auto handed = lines.finish();
  if (!written.ok()) {
    // A failed hand-over takes precedence over the line error.
    if (!handed.ok()) return fail(std::move(handed).error());
    return fail(std::move(written).error());
  }
  if (!handed.ok()) return fail(std::move(handed).error());
  // Set only once the header has been handed over; until then the writer is not Open and would
  // refuse units.
  TextWriterAccess::state(writer) = WriterState::Open;
  return writer;
}

// A refusal for a duplicate id or key happens before any line is written and leaves the writer
// Open, so the caller may go on with other units. A registry error, a line too long or a failed
// write moves it to Failed, after which further calls return WrongState.
Status<TextWriteError> write_unit(TextWriter& writer, std::string_view unit_id, const Data& data) {
  WriterState& state = TextWriterAccess::state(writer);
  if (state != WriterState::Open) return fail(TextWriteError::wrong_state("write a unit", state));
  UnitIdRegistry& ids = TextWriterAccess::ids(writer).registry;
  // A unit id written before is reported ahead of a repeated key inside the unit. The keys are
  // checked first all the same: when they pass, registering the id tells whether it was there,
  // and only a unit refused for a key looks its id up.
  auto keys = check_unit_keys(unit_id, data);
  if (!keys.ok()) {
    auto looked_up = ids.lookup_unit_id(unit_id);
    // If the registry cannot answer, duplicates can no longer be ruled out, so the writer stops
    // for good.
    if (!looked_up.ok()) {
      state = WriterState::Failed;
      return fail(registry_failure(std::move(looked_up).error()));
    }
    if (looked_up.value().has_value())
      return fail(TextWriteError::duplicate_key("document.units", std::string(unit_id)));
    // The id has not been registered on this path, so the same unit can be passed again once its
    // keys are unique.
    return keys;
  }
  auto registered = ids.register_unit_id(unit_id, 0);
  if (!registered.ok()) {
    state = WriterState::Failed;
    return fail(registry_failure(std::move(registered).error()));
  }
  // Found before serialising, so nothing of the repeated unit reaches the output.
  if (registered.value().present())
    return fail(TextWriteError::duplicate_key("document.units", std::string(unit_id)));
  Lines lines(TextWriterAccess::out(writer), TextWriterAccess::text(writer));
  auto written = serialize_unit(lines, unit_id, data);
  // The lines before a failed one are written out as well.
  auto handed = lines.finish();
  // Tested ahead of `written`, so a write error is reported in preference to a line that was too
  // long.
  if (!handed.ok()) {
    state = WriterState::Failed;
    return handed;
  }
  // Part of the unit may already be in the output and its id is registered, so the writer cannot
  // continue. This also catches a write that failed midway through the unit: the text was cleared
  // then, and the last hand-over may well have succeeded.
  if (!written.ok()) {
    state = WriterState::Failed;
    return written;
  }
  return {};
}

// Works once: after success the state is Finished, and a second call returns WrongState. A writer
// that has Failed cannot be finished either.
Status<TextWriteError> finish_text_writer(TextWriter& writer) {
  WriterState& state = TextWriterAccess::state(writer);
  if (state != WriterState::Open) return fail(TextWriteError::wrong_state("finish", state));
  // No gathered lines are pending here, since write_unit and open_text_writer each hand theirs
  // over before returning. Closing can still fail, and only its success makes the document
  // finished.
  auto closed = TextWriterAccess::out(writer).close();
  if (!closed.ok()) {
    state = WriterState::Failed;
    return fail(TextWriteError::write_failed(std::move(closed).error()));
  }
  state = WriterState::Finished;
  return {};
}

// Accepts the writer in any state and does not change that state. The output's IoError is returned
// as it is, without the TextWriteError wrapping used elsewhere.
Status<IoError> discard_text_writer(TextWriter& writer) noexcept {
  return TextWriterAccess::out(writer).discard();
}

}  // namespace zorva
