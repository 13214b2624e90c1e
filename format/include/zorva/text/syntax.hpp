// Lexical and line syntax of the native text format: significant lines, the four forms of an item
// line and the four kinds of values.
//
//   key = value            Property
//   key "label" = value    NamedProperty
//   key {                  Block
//   key "label" {          NamedBlock
//
// Values are quoted strings (JSON escapes, surrogate pairs), signed 64-bit decimal integers, enum
// identifiers and arrays of quoted strings. Tokens may be separated by any number of U+0020, also
// none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/result.hpp"
#include "zorva/text/parse_error.hpp"

namespace zorva {

// One significant line. `text` is a view into the line reader's storage: it stays valid until the
// reader reads its next line.
struct LogicalLine {
  std::string_view text;  // without the LF and one final CR; valid UTF-8
  std::uint64_t line_number = 0;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::uint32_t indent = 0;  // leading U+0020, always even
  std::uint32_t depth = 0;   // indent / 2
  std::size_t content_len = 0;
  std::uint64_t chars = 0;  // Unicode scalar values in `text`, counted while it is validated

  // The text after the indentation without trailing U+0020 (never empty).
  std::string_view content() const noexcept { return text.substr(indent, content_len); }
};

enum class TextItemForm : std::uint8_t { Property, NamedProperty, Block, NamedBlock };
// "property", "named property", "block", "named block".
std::string_view text_item_form_word(TextItemForm form) noexcept;

enum class PropertyValueKind : std::uint8_t {
  QuotedString,
  DecimalInteger,
  EnumIdentifier,
  StringArray
};
// "quoted string", "decimal integer", "enum identifier", "JSON string array".
std::string_view property_value_word(PropertyValueKind kind) noexcept;

struct PropertyValue {
  PropertyValueKind kind = PropertyValueKind::QuotedString;
  std::string text;                  // QuotedString: the decoded text
  std::string_view identifier;       // EnumIdentifier: a view into the line
  std::int64_t integer = 0;          // DecimalInteger
  std::vector<std::string> strings;  // StringArray
};

// One parsed item line. `key` and an enum identifier value are views into the line: use them before
// the next line is read. The label and decoded texts are owned and may be moved out.
struct TextItem {
  std::string_view key;
  TextItemForm form = TextItemForm::Property;
  std::string label;    // NamedProperty, NamedBlock
  PropertyValue value;  // Property, NamedProperty
  SourceSpan span;      // the whole content of the line
};

// Parses the content of a significant line into `item` (whose strings are reused).
Status<TextParseError> parse_item_line(const LogicalLine& line, TextItem& item);

// ---- positions and error builders

// The span of a line's content: from the first character after the indentation to its end.
SourceSpan line_content_span(const LogicalLine& line) noexcept;
// An error with a zero-width span at byte `position` of the line's content.
TextParseError parse_error_at(const LogicalLine& line, ParseErrorKind kind, std::string message,
                              std::size_t position);
TextParseError parse_error_span(ParseErrorKind kind, std::string message, const SourceSpan& span);

}  // namespace zorva
