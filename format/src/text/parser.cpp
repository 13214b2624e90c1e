/*
 * Reads a document in order: the magic line, the document block, then one unit for each next_unit
 * call. The open functions meet in start, which parses the header before a parser is handed out,
 * so units are read from just after that block. Each unit id goes into the parser's registry,
 * which is how duplicates are found across the document. The first error is kept in failed_ and
 * returned again by later calls, and end of input is kept in finished_.
 */
#include "zorva/text/parser.hpp"

#include <cerrno>
#include <new>

#include "zorva/common/quote.hpp"

namespace zorva {

namespace {

constexpr std::string_view kMagicLine = "@zorva 1";
constexpr std::string_view kMagicPrefix = "@zorva ";
constexpr std::uint32_t kSchemaVersion = 1;

// An unsigned 32-bit decimal number: an optional "+", one or more ASCII digits and nothing else.
std::optional<std::uint32_t> parse_version_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value is at most 32 bits wide before the next multiplication and
    // cannot wrap, however many digits follow.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

TextParseError magic_line_error(const SourceSpan& span) {
  std::string message = "expected magic line ";
  append_debug_quoted(message, kMagicLine);
  return parse_error_span(ParseErrorKind::MagicLine, std::move(message), span);
}

// Works on logical lines, so comments and blank lines may come before the magic line.
Status<TextParseError> check_magic_line(LineReader& reader) {
  auto next = ZORVA_TRY(reader.read_logical_line());
  if (!next)
    return fail(TextParseError{"missing Zorva magic line", reader.next_line_span(),
                               ParseErrorKind::MagicLine});
  const LogicalLine& line = *next;
  ZORVA_TRY(check_indentation(line, 0));
  const std::string_view content = line.content();
  if (content == kMagicLine) return {};
  const SourceSpan span = line_content_span(line);
  if (content.substr(0, kMagicPrefix.size()) != kMagicPrefix) return fail(magic_line_error(span));
  const std::string_view version = content.substr(kMagicPrefix.size());
  // Version 1 in another spelling, such as "@zorva 01" or "@zorva +1", is a malformed magic line,
  // not an unsupported version. "@zorva 2" and "@zorva x" both go on to the schema version error.
  if (parse_version_number(version) == kSchemaVersion) return fail(magic_line_error(span));
  std::string message = "unsupported Zorva schema version ";
  append_debug_quoted(message, version);
  return fail(parse_error_span(ParseErrorKind::SchemaVersion, std::move(message), span));
}

// Accepts just the opening line of the block; its items are left to parse_document_block.
Status<TextParseError> document_line(LineReader& reader) {
  auto next = ZORVA_TRY(reader.read_logical_line());
  if (!next)
    return fail(TextParseError{"missing document block", reader.next_line_span(),
                               ParseErrorKind::DocumentBlock});
  const LogicalLine& line = *next;
  ZORVA_TRY(check_indentation(line, 0));
  TextItem item;
  ZORVA_TRY(parse_item_line(line, item));
  if (item.key != "document" || item.form != TextItemForm::Block)
    return fail(parse_error_span(ParseErrorKind::DocumentBlock,
                                 "expected `document {` after the magic line", item.span));
  return {};
}

using Seen = std::uint32_t;

// The single-valued header fields: duplicate, form, kind; gives the value to move from.
Result<PropertyValue*, TextParseError> header_field(TextItem& item, Seen& seen, Seen bit,
                                                    PropertyValueKind kind) {
  // The duplicate test comes first, so a second source_locale is reported as a duplicate even if
  // its value also has the wrong kind.
  if (seen & bit) return fail(duplicate_field_error(item.key, item.span));
  seen |= bit;
  if (item.form != TextItemForm::Property)
    return fail(expect_form_error(item, TextItemForm::Property));
  if (item.value.kind != kind) return fail(value_kind_error(item.key, kind, item.span));
  return &item.value;
}

// Reads items until the closing brace. The fields may come in any order, and an unknown one is an
// error.
Result<DocumentHeader, TextParseError> parse_document_block(DecodeContext& ctx) {
  // One bit for each single-valued field, so the values must stay distinct powers of two within 32
  // bits.
  enum : Seen {
    kSourceLocale = 1,
    kTargetLocale = 2,
    kTargetLocales = 4,
    kFormatVersion = 8,
    kExportOrigin = 16,
    kExportTimestamp = 32,
    kSourceLanguage = 64,
    kTargetLanguage = 128,
    kTargetLanguages = 256
  };
  constexpr auto kString = PropertyValueKind::QuotedString;
  constexpr auto kArray = PropertyValueKind::StringArray;
  DocumentHeader header;
  Seen seen = 0;
  // Lives for the whole block, because extension may appear on many lines and each entry is
  // checked against the same set.
  LabelSet extension_keys = ctx.new_set();
  BlockItem step;
  for (;;) {
    ZORVA_TRY(next_block_item(ctx.reader, 1, "document", step));
    if (step.end) {
      // source_locale is the only required field, and its absence can be known only here, at the
      // end of the block.
      if (!(seen & kSourceLocale))
        return fail(missing_field_error("document", "source_locale", step.end_span));
      return header;
    }
    TextItem& item = step.item;
    // A view into the item. It stays valid while the value is moved out below, since the key
    // itself is not moved, but not after the next step is read.
    const std::string_view key = item.key;
    if (key == "source_locale") {
      // header_field returns a pointer into the item, so the text is moved into the header without
      // a copy.
      header.source_locale =
          std::move(ZORVA_TRY(header_field(item, seen, kSourceLocale, kString))->text);
    } else if (key == "target_locale") {
      header.target_locale =
          std::move(ZORVA_TRY(header_field(item, seen, kTargetLocale, kString))->text);
    } else if (key == "target_locales") {
      header.target_locales =
          std::move(ZORVA_TRY(header_field(item, seen, kTargetLocales, kArray))->strings);
    } else if (key == "format_version") {
      header.format_version =
          std::move(ZORVA_TRY(header_field(item, seen, kFormatVersion, kString))->text);
    } else if (key == "export_origin") {
      header.export_origin =
          std::move(ZORVA_TRY(header_field(item, seen, kExportOrigin, kString))->text);
    } else if (key == "export_timestamp") {
      header.export_timestamp =
          std::move(ZORVA_TRY(header_field(item, seen, kExportTimestamp, kString))->text);
    } else if (key == "source_language") {
      header.source_language =
          std::move(ZORVA_TRY(header_field(item, seen, kSourceLanguage, kString))->text);
    } else if (key == "target_language") {
      header.target_language =
          std::move(ZORVA_TRY(header_field(item, seen, kTargetLanguage, kString))->text);
    } else if (key == "target_languages") {
      header.target_languages =
          std::move(ZORVA_TRY(header_field(item, seen, kTargetLanguages, kArray))->strings);
    } else if (key == "extension") {
      ZORVA_TRY(parse_map_entry(item, header.extensions, extension_keys));
    } else {
      return fail(unknown_field_error(item, "document"));
    }
  }
}

// Gives lack of memory the form of an ordinary I/O error, so callers meet one error type.
TextParseError out_of_memory_error(const SourceSpan& span) {
  return parse_error_from_io(span, IoError::from_errno(ENOMEM));
}

}  // namespace

// The label hash is drawn at random for each parser. The registry gets the temporary directory
// because a large document can move its ids to disk.
TextParser::TextParser(LineReader reader, const TextParserOptions& options)
    : reader_(std::move(reader)), hash_(random_label_hash()), unit_ids_(options.temp_dir) {}

TextParser::TextParser(TextParser&&) noexcept = default;
TextParser& TextParser::operator=(TextParser&&) noexcept = default;
TextParser::~TextParser() = default;

// A failed open keeps the path with the error, while later failures are parse errors with a
// position.
Result<TextParser, TextReadError> TextParser::open(std::string_view path,
                                                   const TextParserOptions& options) {
  auto file = open_for_reading(path);
  if (!file.ok())
    return fail(TextReadError{TextOpenFailed{std::string(path), std::move(file).error()}});
  return start(LineReader(std::move(file).value(), options.limits), options);
}

Result<TextParser, TextReadError> TextParser::open_descriptor(FileDescriptor file,
                                                              const TextParserOptions& options) {
  return start(LineReader(std::move(file), options.limits), options);
}

// The reader keeps a view of data, so the bytes must outlive the parser.
Result<TextParser, TextReadError> TextParser::open_bytes(std::string_view data,
                                                         const TextParserOptions& options) {
  return start(LineReader(data, options.limits), options);
}

// A header error discards the parser, so a caller who gets one also has a complete header.
Result<TextParser, TextReadError> TextParser::start(LineReader reader,
                                                    const TextParserOptions& options) {
  TextParser parser(std::move(reader), options);
  auto header = parser.read_header();
  if (!header.ok()) return fail(TextReadError{std::move(header).error()});
  return parser;
}

// The three steps consume the input in this order and leave the reader at the first line after the
// document block.
Status<TextParseError> TextParser::read_header() {
  ZORVA_TRY(check_magic_line(reader_));
  ZORVA_TRY(document_line(reader_));
  DecodeContext ctx{reader_, hash_};
  header_ = ZORVA_TRY(parse_document_block(ctx));
  return {};
}

Result<std::optional<UnitEntry>, TextParseError> TextParser::next_unit() {
  std::optional<UnitEntry> unit(std::in_place);
  const bool got = ZORVA_TRY(next_unit(*unit));
  if (!got) unit.reset();
  return unit;
}

// Returns false at end of input. After an error it returns that same error again without reading
// on, because the reader may have stopped in the middle of a block.
Result<bool, TextParseError> TextParser::next_unit(UnitEntry& out) {
  if (failed_) return fail(*failed_);
  // Still true only when an exception left read_unit during an earlier call. The failure is then
  // recorded as out of memory and stays.
  if (broken_) {
    failed_ = out_of_memory_error(reader_.next_line_span());
    return fail(*failed_);
  }
  if (finished_) return false;
  // An exception (std::bad_alloc) leaves the file position inside a unit: never read on after it.
  broken_ = true;
  auto unit = read_unit(out);
  // Reached only when read_unit returned normally; an ordinary error is kept in failed_ instead.
  broken_ = false;
  if (!unit.ok()) failed_ = unit.error();
  return unit;
}

// Reads one unit block from its opening line to its closing brace, leaving the bookkeeping of
// errors to next_unit.
Result<bool, TextParseError> TextParser::read_unit(UnitEntry& out) {
  auto next = ZORVA_TRY(reader_.read_logical_line());
  if (!next) {
    // Remembered so that later calls return false without touching the reader.
    finished_ = true;
    return false;
  }
  const LogicalLine& line = *next;
  ZORVA_TRY(check_indentation(line, 0));
  // A member used again for each unit, so views into it must not be kept from one call to the
  // next.
  TextItem& item = item_;
  ZORVA_TRY(parse_item_line(line, item));
  if (item.key != "unit")
    return fail(parse_error_span(ParseErrorKind::Syntax,
                                 "expected a top-level `unit \"id\" {` block", item.span));
  if (item.form != TextItemForm::NamedBlock)
    return fail(expect_form_error(item, TextItemForm::NamedBlock));
  // Registered before the body is parsed, so a duplicate is reported at its opening line. The
  // stored 2 is not read back here; only whether the id was present matters.
  auto registered = unit_ids_.register_unit_id(item.label, 2);
  if (!registered.ok()) return fail(parse_error_from_io(item.span, registered.error()));
  if (registered.value().present()) {
    std::string message = "duplicate unit id ";
    append_debug_quoted(message, item.label);
    return fail(parse_error_span(ParseErrorKind::Duplicate, std::move(message), item.span));
  }
  // The label is moved out only now, since the registration and the duplicate message above still
  // need it.
  out.unit_id = std::move(item.label);
  DecodeContext ctx{reader_, hash_};
  ZORVA_TRY(parse_unit_block(ctx, out.data));
  return true;
}

}  // namespace zorva
