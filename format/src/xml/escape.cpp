#include "zorva/xml/escape.hpp"

#include <cstring>
#include <limits>

#include "zorva/common/unicode.hpp"

namespace zorva {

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
  out.append(body);
  out.push_back('`');
  return out;
}

}  // namespace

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
  if (too_large || (value >= 0xD800 && value <= 0xDFFF))
    return fail("character reference " + quoted_body(body) + " is not a Unicode scalar value");
  return static_cast<char32_t>(value);
}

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
    const std::string_view body = raw.substr(amp + 1, semi - amp - 1);
    if (!body.empty() && body.front() == '#') {
      auto code = parse_xml_char_reference(body);
      if (!code.ok()) return fail(XmlError{"invalid character reference: " + code.error()});
      append_utf8(out, code.value());
    } else if (const auto c = predefined_entity(body)) {
      out.push_back(*c);
    } else {
      std::string text = "unrecognized entity reference &";
      text.append(body);
      text.push_back(';');
      return fail(XmlError{std::move(text)});
    }
    pos = semi + 1;
  }
  return {};
}

Result<std::string_view, XmlError> unescape_xml(std::string_view raw, std::string& scratch) {
  if (std::memchr(raw.data(), '&', raw.size()) == nullptr) return raw;
  scratch.clear();
  scratch.reserve(raw.size());
  ZORVA_TRY(unescape_xml_append(raw, scratch));
  return std::string_view(scratch);
}

void escape_xml_append(std::string_view text, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '\'':
        rep = "&apos;";
        break;
      case '"':
        rep = "&quot;";
        break;
      default:
        continue;
    }
    out.append(text.substr(start, i - start));
    out.append(rep);
    start = i + 1;
  }
  out.append(text.substr(start));
}

std::uint64_t xml_escaped_length(std::string_view text) noexcept {
  std::uint64_t extra = 0;
  for (const char c : text) {
    switch (c) {
      case '&':
        extra += 4;
        break;
      case '<':
      case '>':
        extra += 3;
        break;
      case '\'':
      case '"':
        extra += 5;
        break;
      default:
        break;
    }
  }
  const std::uint64_t total = static_cast<std::uint64_t>(text.size()) + extra;
  return total < extra ? std::numeric_limits<std::uint64_t>::max() : total;
}

}  // namespace zorva
