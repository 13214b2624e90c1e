// XML 1.0 characters, the five predefined entities, character references, and escaping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

// Allowed in an XML 1.0 document: U+0009, U+000A, U+000D, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF.
constexpr bool is_xml_char(char32_t c) noexcept {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// The character of a predefined entity name (lt, gt, amp, apos, quot), else nullopt.
std::optional<char> predefined_entity(std::string_view name) noexcept;

// The code point of a character reference body, the text between "&#" and ";" ("65", "x41"): one
// or more decimal digits, or "x" and one or more hexadecimal digits, naming a Unicode scalar value.
// Otherwise the reason ("invalid decimal character reference `12a`", "character reference `xD800`
// is not a Unicode scalar value", ...).
Result<char32_t, std::string> parse_xml_char_reference(std::string_view body);

// Appends `raw` (UTF-8, as written between markup or quotes) with its predefined entity and
// character references resolved. An unknown entity, a malformed or out-of-range character
// reference and a "&" without its ";" fail with the XML error and leave `out` partly written.
Status<XmlError> unescape_xml_append(std::string_view raw, std::string& out);
// `raw` itself when it holds no "&", otherwise the unescaped text in `scratch`.
Result<std::string_view, XmlError> unescape_xml(std::string_view raw, std::string& scratch);

// Where escaped text goes: character data between tags, or an attribute value between quotes.
enum class XmlEscapeContext : std::uint8_t { Text, Attribute };

// Escaping writes "&", "<", ">", "'" and '"' as "&amp;", "&lt;", "&gt;", "&apos;" and "&quot;",
// and as character references the characters a reader would otherwise change: CR ("&#xD;") in text
// (line ends are normalised to LF), TAB ("&#x9;"), LF ("&#xA;") and CR in an attribute value
// (normalised to spaces). Every other byte is copied.

// The position of the first byte at or after `from` that `context` escapes, or text.size().
// Eight bytes are tested together, so plain text is passed over without a branch per byte.
std::size_t find_xml_escape(std::string_view text, std::size_t from,
                            XmlEscapeContext context) noexcept;
// What one of the escaped bytes is written as ("&amp;", "&#xD;", ...).
std::string_view xml_escape_reference(char c) noexcept;

// Calls emit(piece) with the escaped form of `text` in order: each run of copied bytes in one
// piece, each escaped byte as its reference.
template <class Emit>
void for_each_xml_escaped_piece(std::string_view text, XmlEscapeContext context, Emit&& emit) {
  std::size_t start = 0;
  for (std::size_t i = find_xml_escape(text, 0, context); i < text.size();
       i = find_xml_escape(text, start, context)) {
    if (i > start) emit(text.substr(start, i - start));
    emit(xml_escape_reference(text[i]));
    start = i + 1;
  }
  if (start < text.size()) emit(text.substr(start));
}

// Appends `text` escaped as character data, or as an attribute value.
void escape_xml_append(std::string_view text, std::string& out);
void escape_xml_attribute_append(std::string_view value, std::string& out);
// Length of the escaped form: the reference's length for each escaped byte, 1 per other byte
// (saturating).
std::uint64_t xml_escaped_length(std::string_view text,
                                 XmlEscapeContext context = XmlEscapeContext::Text) noexcept;

}  // namespace zorva
