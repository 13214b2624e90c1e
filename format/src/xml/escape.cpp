/*
 * Converts between raw XML text and its escaped form. Unescaping copies the stretches between
 * references and resolves each reference as a character number or one of the predefined names;
 * anything else is an error. Escaping rests on one table that says, for each byte, in which
 * contexts it is escaped: find_xml_escape() looks for such bytes, eight at a time where it can,
 * and xml_escape_reference() supplies the replacement. The two must agree on the set of bytes,
 * since xml_escaped_length() combines them to size the output without building it.
 */
#include "zorva/xml/escape.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "zorva/common/quote.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/common/utf8.hpp"

namespace zorva {

// Takes the name without its "&" and ";" and matches case exactly, so "LT" is not found.
std::optional<char> predefined_entity(std::string_view name) noexcept {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return std::nullopt;
}

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quoted_body(std::string_view body) {
  std::string out = "`";
  append_message_excerpt(out, body);
  out.push_back('`');
  return out;
}

}  // namespace

// Takes the text between "&" and ";", with or without the leading "#". Only a lower-case "x"
// selects hexadecimal; "#X41" is read as decimal and fails at the "X".
Result<char32_t, std::string> parse_xml_char_reference(std::string_view body) {
  std::string_view digits = body;
  unsigned radix = 10;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (!digits.empty() && digits.front() == 'x') {
    radix = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty())
    return fail(std::string(radix == 16 ? "empty hexadecimal character reference "
                                        : "empty decimal character reference ") +
                quoted_body(body));
  std::uint32_t value = 0;
  // Once the value passes 0x10FFFF it stops growing, which keeps the 32-bit arithmetic from
  // wrapping. The loop still runs on, so a bad digit further along is reported as an invalid
  // reference rather than a value out of range.
  bool too_large = false;
  for (const char c : digits) {
    const int d = radix == 16 ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0)
      return fail(std::string(radix == 16 ? "invalid hexadecimal character reference "
                                          : "invalid decimal character reference ") +
                  quoted_body(body));
    if (!too_large) {
      value = value * radix + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) too_large = true;
    }
  }
  // Surrogates are refused because they are not characters on their own and have no valid UTF-8
  // form.
  if (too_large || (value >= 0xD800 && value <= 0xDFFF))
    return fail("character reference " + quoted_body(body) + " is not a Unicode scalar value");
  return static_cast<char32_t>(value);
}

// Appends to `out` without clearing it. On failure `out` keeps what was added before the bad
// reference, so the caller must discard or cut it back.
Status<XmlError> unescape_xml_append(std::string_view raw, std::string& out) {
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const void* hit = std::memchr(raw.data() + pos, '&', raw.size() - pos);
    if (hit == nullptr) {
      out.append(raw.substr(pos));
      break;
    }
    const std::size_t amp = static_cast<const char*>(hit) - raw.data();
    out.append(raw.substr(pos, amp - pos));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos)
      return fail(XmlError{"unterminated reference at byte " + std::to_string(amp) +
                           " of the escaped text (an \"&\" without its \";\")"});
    // In "a&lt;b" the "&" is at 1 and the ";" at 4, so the body is the two bytes from 2, "lt", and
    // scanning resumes at 5.
    const std::string_view body = raw.substr(amp + 1, semi - amp - 1);
    if (!body.empty() && body.front() == '#') {
      auto code = parse_xml_char_reference(body);
      if (!code.ok()) return fail(XmlError{"invalid character reference: " + code.error()});
      // The decoded character goes straight to the output and is not scanned again, so "&amp;lt;"
      // becomes "&lt;" and not "<".
      append_utf8(out, code.value());
    } else if (const auto c = predefined_entity(body)) {
      out.push_back(*c);
    } else {
      std::string text = "unrecognized entity reference &";
      append_message_excerpt(text, body);
      text.push_back(';');
      return fail(XmlError{std::move(text)});
    }
    pos = semi + 1;
  }
  return {};
}

// Without any "&" the result is `raw` itself; otherwise it views `scratch` and lasts until that
// string changes. `raw` must not point into `scratch`, which is cleared before `raw` is read.
Result<std::string_view, XmlError> unescape_xml(std::string_view raw, std::string& scratch) {
  if (std::memchr(raw.data(), '&', raw.size()) == nullptr) return raw;
  scratch.clear();
  // Enough for the whole result, because a reference is never shorter than the UTF-8 it stands
  // for.
  scratch.reserve(raw.size());
  ZORVA_TRY(unescape_xml_append(raw, scratch));
  return std::string_view(scratch);
}

namespace {

// What escaping does with each byte: nothing, or the contexts in which it is escaped.
constexpr std::uint8_t kInText = 1;
constexpr std::uint8_t kInAttribute = 2;

constexpr std::array<std::uint8_t, 256> escape_classes() noexcept {
  std::array<std::uint8_t, 256> classes{};
  for (const unsigned char c : {'&', '<', '>', '\'', '"', '\r'})
    classes[c] = kInText | kInAttribute;
  // XML parsers turn a literal TAB or LF in an attribute value into a space, so they are written
  // as references there but can stay as they are in text. CR is escaped in both contexts because
  // parsers normalize line ends.
  classes['\t'] = kInAttribute;
  classes['\n'] = kInAttribute;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kEscapeClass = escape_classes();

// Nonzero when one of the eight bytes may be escaped: one of the five markup characters, or a
// byte below 0x20 (TAB, LF and CR among them).
constexpr std::uint64_t may_escape(std::uint64_t w) noexcept {
  // A hit is only a hint: control bytes such as 0x01 also raise it, and the class table then
  // decides.
  return word::below(w, 0x20) | word::equal(w, '&') | word::equal(w, '<') | word::equal(w, '>') |
         word::equal(w, '\'') | word::equal(w, '"');
}

}  // namespace

// Returns the index of the first byte to escape at or after `from`, or the size when there is
// none. `from` must not exceed the size, or the unsigned subtraction in the loop condition wraps.
std::size_t find_xml_escape(std::string_view text, std::size_t from,
                            XmlEscapeContext context) noexcept {
  const std::uint8_t wanted = context == XmlEscapeContext::Text ? kInText : kInAttribute;
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
  while (size - i >= 8) {
    if (may_escape(word::load(data + i)) == 0) {
      i += 8;
      continue;
    }
    // The block may hold no wanted byte, such as an LF in text. The loop then leaves `i` just past
    // the block and the scan goes on.
    for (const std::size_t end = i + 8; i < end; ++i)
      if (kEscapeClass[static_cast<unsigned char>(data[i])] & wanted) return i;
  }
  for (; i < size; ++i)
    if (kEscapeClass[static_cast<unsigned char>(data[i])] & wanted) return i;
  return size;
}

// Needs a case for each byte marked in escape_classes(). The empty default would make
// xml_escaped_length() subtract 1 from 0.
std::string_view xml_escape_reference(char c) noexcept {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\'':
      return "&apos;";
    case '"':
      return "&quot;";
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    case '\r':
      return "&#xD;";
    default:
      return {};
  }
}

// Adds to the end of `out`, keeping what is there; TAB and LF are not in the Text class.
void escape_xml_append(std::string_view text, std::string& out) {
  for_each_xml_escaped_piece(text, XmlEscapeContext::Text,
                             [&](std::string_view piece) { out.append(piece); });
}

void escape_xml_attribute_append(std::string_view value, std::string& out) {
  for_each_xml_escaped_piece(value, XmlEscapeContext::Attribute,
                             [&](std::string_view piece) { out.append(piece); });
}

// Each escaped byte adds the length of its reference less the byte it replaces: "a<b" has 3 bytes,
// "&lt;" adds 3, and the result is 6.
std::uint64_t xml_escaped_length(std::string_view text, XmlEscapeContext context) noexcept {
  std::uint64_t extra = 0;
  for (std::size_t i = find_xml_escape(text, 0, context); i < text.size();
       i = find_xml_escape(text, i + 1, context))
    extra += xml_escape_reference(text[i]).size() - 1;
  const std::uint64_t total = static_cast<std::uint64_t>(text.size()) + extra;
  // A sum smaller than one of its parts has wrapped, so the largest value is returned instead of a
  // small wrong one.
  return total < extra ? std::numeric_limits<std::uint64_t>::max() : total;
}

}  // namespace zorva
