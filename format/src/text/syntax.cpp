/*
 * Turns one logical line of the text format into a TextItem: a key, an optional quoted label, then
 * an opening brace or a value after `=`. parse_item_line runs a LineCursor from left to right over
 * the line's content and picks the form from the byte after the key, and after the label if there
 * is one. Each successful parse step leaves the cursor just behind what it took, so the next step
 * starts there. Failures come back as TextParseError values whose offset and column are worked out
 * from the cursor position and the line's own offsets.
 */
#include "zorva/text/syntax.hpp"

#include <array>
#include <limits>

#include "zorva/common/unicode.hpp"

namespace zorva {

std::string_view text_item_form_word(TextItemForm form) noexcept {
  switch (form) {
    case TextItemForm::Property:
      return "property";
    case TextItemForm::NamedProperty:
      return "named property";
    case TextItemForm::Block:
      return "block";
    case TextItemForm::NamedBlock:
      return "named block";
  }
  // Reached only when `form` holds none of the values listed above; without it such a value would
  // run off the end of a function that must return something.
  return "property";
}

std::string_view property_value_word(PropertyValueKind kind) noexcept {
  switch (kind) {
    case PropertyValueKind::QuotedString:
      return "quoted string";
    case PropertyValueKind::DecimalInteger:
      return "decimal integer";
    case PropertyValueKind::EnumIdentifier:
      return "enum identifier";
    case PropertyValueKind::StringArray:
      return "JSON string array";
  }
  return "quoted string";
}

// ---- positions and errors

SourceSpan line_content_span(const LogicalLine& line) noexcept {
  // The span covers the content alone, without the indentation before it or the spaces after it.
  SourceSpan span;
  span.start = line.start_offset + line.indent;
  const std::uint64_t end = span.start + line.content_len;
  // The end offset is held to the line's own end, so the span never reaches into the next line.
  span.end = end < line.end_offset ? end : line.end_offset;
  // Columns count from 1, and each indentation character is one byte, so an indent of 2 puts the
  // content at column 3.
  span.start_position = SourcePosition{line.line_number, line.indent + 1u, span.start};
  // Only spaces follow the content, one character each.
  const std::uint64_t trailing = line.text.size() - line.indent - line.content_len;
  // Counts back from the line's character total, so multi-byte characters in the content need no
  // second scan. For `  a = "é"  ` the text has 13 bytes and 12 characters, 2 of them trailing,
  // which gives the end column 1 + 12 - 2 = 11, one past the closing quote.
  span.end_position =
      SourcePosition{line.line_number, 1 + line.chars - trailing, span.start + line.content_len};
  return span;
}

// `position` is a byte offset into the content, not into the whole text, while the reported column
// counts characters. With an indent of 2 and content `a = "é" x`, the `x` is at position 9, so 11
// bytes or 10 characters come before it and the column is 11.
TextParseError parse_error_at(const LogicalLine& line, ParseErrorKind kind, std::string message,
                              std::size_t position) {
  const std::size_t in_text = line.indent + position;
  SourcePosition at{line.line_number, 1 + count_utf8_chars(line.text.substr(0, in_text)),
                    line.start_offset + in_text};
  return TextParseError{std::move(message), SourceSpan::at(at), kind};
}

// For errors about a span already known, such as a whole item, where no column has to be counted.
TextParseError parse_error_span(ParseErrorKind kind, std::string message, const SourceSpan& span) {
  return TextParseError{std::move(message), span, kind};
}

// ---- tokens

namespace {

constexpr bool is_ident_start(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// The characters that may follow the first of an identifier, as a table for the scan of keys.
constexpr auto kIdentContinue = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = is_ident_start(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
  return table;
}();
// The table has an entry for all 256 byte values, so the index needs no check. Bytes from 0x80 up
// are false, which keeps identifiers to ASCII.
bool is_ident_continue(unsigned char c) noexcept {
  return kIdentContinue[c];
}
// Gives -1 for a byte that is no hexadecimal digit; callers must test for it before they shift the
// value in.
int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scanner over one line's content; moves forward only.
class LineCursor {
 public:
  // The data starts behind the indentation and the size is the content length, so cursor positions
  // are the content offsets that parse_error_at expects. The line is held by reference and must
  // outlive the cursor.
  explicit LineCursor(const LogicalLine& line)
      : line_(line),
        data_(reinterpret_cast<const unsigned char*>(line.text.data()) + line.indent),
        size_(line.content_len) {}

  bool at_end() const noexcept { return pos_ >= size_; }
  // Reads without a bounds check, so at_end() must have been false at this position.
  unsigned char peek() const noexcept { return data_[pos_]; }
  std::size_t pos() const noexcept { return pos_; }
  void advance(std::size_t n = 1) noexcept { pos_ += n; }
  void skip_inline_spaces() noexcept {
    while (pos_ < size_ && data_[pos_] == ' ') ++pos_;
  }
  const char* at(std::size_t p) const noexcept { return reinterpret_cast<const char*>(data_ + p); }
  std::size_t size() const noexcept { return size_; }

  TextParseError error(ParseErrorKind kind, std::string message, std::size_t position) const {
    return parse_error_at(line_, kind, std::move(message), position);
  }
  TextParseError error_here(ParseErrorKind kind, const char* message) const {
    return error(kind, message, pos_);
  }

  // The result is a view of the line's own bytes and is valid only as long as they are.
  Result<std::string_view, TextParseError> parse_identifier() {
    if (at_end() || !is_ident_start(peek()))
      return fail(error_here(ParseErrorKind::Syntax, "expected identifier"));
    const std::size_t start = pos_;
    ++pos_;
    while (pos_ < size_ && is_ident_continue(data_[pos_])) ++pos_;
    return std::string_view(at(start), pos_ - start);
  }

  // Four hexadecimal digits at the cursor (just after `\u`); errors point at `escape_start`.
  Result<std::uint32_t, TextParseError> parse_unicode_escape(std::size_t escape_start) {
    // The cursor never passes the end, so this subtraction cannot wrap.
    if (size_ - pos_ < 4)
      return fail(error(ParseErrorKind::InvalidString,
                        "Unicode escape requires four hexadecimal digits", escape_start));
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_value(data_[pos_ + k]);
      if (d < 0)
        return fail(error(ParseErrorKind::InvalidString,
                          "Unicode escape contains a non-hexadecimal digit", escape_start));
      // Each digit moves the earlier ones up four bits: `00e9` goes through 0, 0, 0xe and ends as
      // 0xe9.
      value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    pos_ += 4;
    return value;
  }

  // A quoted string starting at the cursor's `"`, decoded into `out` (cleared first).
  Status<TextParseError> parse_quoted_string(std::string& out) {
    out.clear();
    const std::size_t open = pos_;
    ++pos_;
    for (;;) {
      // Plain run up to the next quote, backslash or control character, eight bytes at a time
      // while no such byte is among them.
      const std::size_t run = pos_;
      scan_plain_run();
      if (pos_ > run) out.append(at(run), pos_ - run);
      // Points at the opening quote, since the place where the closing one belongs is unknown.
      if (pos_ >= size_)
        return fail(error(ParseErrorKind::InvalidString, "unterminated quoted string", open));
      // The scan stopped before the end, so this byte is a quote, a control character or a
      // backslash. Once the first two are ruled out, parse_escape can rely on a backslash at the
      // cursor.
      const unsigned char c = data_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20)
        return fail(
            error_here(ParseErrorKind::InvalidString, "unescaped control character in string"));
      ZORVA_TRY(parse_escape(out));
    }
  }

  // Needs at least one byte at the cursor, because the sign is read before any end check;
  // parse_property_value has seen a `-` or a digit there.
  Result<std::int64_t, TextParseError> parse_integer() {
    const std::size_t start = pos_;
    const bool negative = data_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end() || data_[pos_] < '0' || data_[pos_] > '9')
      return fail(error(ParseErrorKind::InvalidInteger, "integer requires decimal digits", start));
    // The negative side reaches one further, to 2^63, so that the smallest 64-bit value can be
    // written.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63
                 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') {
      const unsigned digit = data_[pos_] - '0';
      // Tests before multiplying, so the magnitude never wraps. With the positive limit
      // 9223372036854775807 and 922337203685477580 read so far, a next digit 7 gives the bound
      // 922337203685477580 and passes, while 8 gives 922337203685477579 and fails.
      if (magnitude > (limit - digit) / 10)
        return fail(error(ParseErrorKind::InvalidInteger,
                          "integer is outside the signed 64-bit range", start));
      magnitude = magnitude * 10 + digit;
      ++pos_;
    }
    // Negated while still unsigned: a magnitude of 2^63 has no positive signed counterpart to
    // negate.
    if (negative) return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
  }

  Status<TextParseError> parse_string_array(std::vector<std::string>& out) {
    out.clear();
    ++pos_;  // '['
    skip_inline_spaces();
    // The one place where `]` may come without an element before it. After a comma the loop
    // demands a quote, so `["a",]` is refused.
    if (!at_end() && peek() == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (at_end() || peek() != '"')
        return fail(error_here(ParseErrorKind::WrongValueType,
                               "string arrays may contain only quoted strings"));
      // The element is added first and decoded in place, so after an error `out` may end in a
      // partly decoded string.
      out.emplace_back();
      ZORVA_TRY(parse_quoted_string(out.back()));
      skip_inline_spaces();
      if (!at_end() && peek() == ',') {
        ++pos_;
        skip_inline_spaces();
        continue;
      }
      if (!at_end() && peek() == ']') {
        ++pos_;
        return {};
      }
      return fail(error_here(ParseErrorKind::Syntax, "expected `,` or `]` in string array"));
    }
  }

  // The first byte alone decides the kind. Only the member for that kind is written, so readers
  // must check `kind` before they use one.
  Status<TextParseError> parse_property_value(PropertyValue& value) {
    if (at_end()) return fail(error_here(ParseErrorKind::WrongValueType, "missing property value"));
    const unsigned char c = peek();
    if (c == '"') {
      value.kind = PropertyValueKind::QuotedString;
      return parse_quoted_string(value.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      value.kind = PropertyValueKind::DecimalInteger;
      value.integer = ZORVA_TRY(parse_integer());
      return {};
    }
    if (c == '[') {
      value.kind = PropertyValueKind::StringArray;
      return parse_string_array(value.strings);
    }
    // Any other start must be an identifier, so `true` arrives here as a plain word. Which words
    // are allowed is left to the code that knows the field.
    value.kind = PropertyValueKind::EnumIdentifier;
    value.identifier = ZORVA_TRY(parse_identifier());
    return {};
  }

  // Catches what a value parser leaves behind: for `12ab` parse_integer stops after 12 and the
  // error points at the `a`.
  Status<TextParseError> expect_line_end() {
    skip_inline_spaces();
    if (!at_end()) return fail(error_here(ParseErrorKind::Syntax, "unexpected trailing content"));
    return {};
  }

 private:
  // The escape whose backslash is at the cursor.
  Status<TextParseError> parse_escape(std::string& out) {
    const std::size_t backslash = pos_;
    ++pos_;
    if (at_end())
      return fail(error(ParseErrorKind::InvalidString, "unterminated string escape", backslash));
    const unsigned char e = data_[pos_];
    // Stays 0 only for `u`, as no two-character escape stands for a zero byte; the test after the
    // switch relies on that.
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default: {
        std::string message = "invalid JSON escape `\\";
        message.append(at(pos_), utf8_length_from_lead(e));
        message += '`';
        return fail(error(ParseErrorKind::InvalidString, std::move(message), backslash));
      }
    }
    if (simple != 0) {
      out.push_back(simple);
      ++pos_;
      return {};
    }
    ++pos_;  // 'u'
    const std::uint32_t unit = ZORVA_TRY(parse_unicode_escape(backslash));
    // A low surrogate is valid only as the second half of a pair, which is read further down.
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return fail(error(ParseErrorKind::InvalidString, "lone low surrogate is invalid", backslash));
    // Outside the surrogate range one unit is a whole code point.
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, unit);
      return {};
    }
    if (size_ - pos_ < 2 || data_[pos_] != '\\' || data_[pos_ + 1] != 'u')
      return fail(error(ParseErrorKind::InvalidString,
                        "high surrogate must be followed by a low surrogate", backslash));
    pos_ += 2;
    const std::uint32_t low = ZORVA_TRY(parse_unicode_escape(backslash));
    if (low < 0xDC00 || low > 0xDFFF)
      return fail(error(ParseErrorKind::InvalidString, "invalid low surrogate", backslash));
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    return {};
  }

  // Moves the cursor to the next quote, backslash or control character, or to the end, sixteen
  // bytes per step while as many are left, then eight. The last few bytes are read as the line's
  // last eight shifted down (zeros come in above them and count as control characters, so a stop
  // there is the end); a content shorter than eight bytes is scanned byte by byte.
  void scan_plain_run() noexcept {
    while (size_ - pos_ >= 16) {
      const Bytes16 bytes = Bytes16::load(data_ + pos_);
      const unsigned flagged = (bytes.equal('"') | bytes.equal('\\') | bytes.below(0x20)).mask();
      if (flagged != 0) {
        pos_ += first_in_mask(flagged);
        return;
      }
      pos_ += 16;
    }
    for (;;) {
      const std::size_t left = size_ - pos_;
      std::uint64_t w;
      if (left >= 8) {
        w = word::load(data_ + pos_);
      } else if (left == 0) {
        return;
      } else if (size_ >= 8) {
        // The load starts before the cursor but stays inside the content. With 20 bytes and the
        // cursor at 17, bytes 12 to 19 are loaded and shifted by 40 bits, which leaves bytes 17 to
        // 19 lowest.
        w = word::load(data_ + size_ - 8) >> (8 * (8 - left));
      } else {
        while (pos_ < size_) {
          const unsigned char c = data_[pos_];
          if (c == '"' || c == '\\' || c < 0x20) return;
          ++pos_;
        }
        return;
      }
      const std::uint64_t mask = word::equal(w, '"') | word::equal(w, '\\') | word::below(w, 0x20);
      if (mask != 0) {
        const std::size_t at = pos_ + word::first(mask);
        // When only shifted-in zeros were flagged, the stop is the content's end, and the cursor
        // must not go past it.
        pos_ = at < size_ ? at : size_;
        return;
      }
      pos_ += 8;
    }
  }

  const LogicalLine& line_;
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

// On failure `item` may be partly filled and must not be used. A label or value is written only
// for the forms that have one, so `form` has to be checked first.
Status<TextParseError> parse_item_line(const LogicalLine& line, TextItem& item) {
  LineCursor cursor(line);
  item.span = line_content_span(line);
  item.key = ZORVA_TRY(cursor.parse_identifier());
  cursor.skip_inline_spaces();
  if (cursor.at_end())
    return fail(cursor.error_here(ParseErrorKind::Syntax, "expected `{`, `=`, or a quoted key"));
  switch (cursor.peek()) {
    case '{':
      cursor.advance();
      item.form = TextItemForm::Block;
      return cursor.expect_line_end();
    case '=':
      cursor.advance();
      cursor.skip_inline_spaces();
      item.form = TextItemForm::Property;
      ZORVA_TRY(cursor.parse_property_value(item.value));
      return cursor.expect_line_end();
    case '"': {
      // The label is decoded before the form is known; the byte after it decides between a named
      // block and a named property.
      ZORVA_TRY(cursor.parse_quoted_string(item.label));
      cursor.skip_inline_spaces();
      if (!cursor.at_end() && cursor.peek() == '{') {
        cursor.advance();
        item.form = TextItemForm::NamedBlock;
        return cursor.expect_line_end();
      }
      if (!cursor.at_end() && cursor.peek() == '=') {
        cursor.advance();
        cursor.skip_inline_spaces();
        item.form = TextItemForm::NamedProperty;
        ZORVA_TRY(cursor.parse_property_value(item.value));
        return cursor.expect_line_end();
      }
      return fail(cursor.error_here(ParseErrorKind::Syntax, "expected `{` or `=`"));
    }
    default:
      return fail(cursor.error_here(ParseErrorKind::Syntax, "expected `{`, `=`, or a quoted key"));
  }
}

}  // namespace zorva
