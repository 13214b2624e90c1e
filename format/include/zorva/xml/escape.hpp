// XML 1.0 characters, the five predefined entities, character references, and escaping.
#pragma once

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

// Appends `text` with "&", "<", ">", "'" and '"' written as "&amp;", "&lt;", "&gt;", "&apos;"
// and "&quot;"; every other byte is copied.
void escape_xml_append(std::string_view text, std::string& out);
// Length of escape_xml_append's output: 6 per quote or apostrophe, 5 per ampersand, 4 per "<" or
// ">", 1 per other byte (saturating).
std::uint64_t xml_escaped_length(std::string_view text) noexcept;

}  // namespace zorva
