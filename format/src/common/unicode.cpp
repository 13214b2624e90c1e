#include "zorva/common/unicode.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "zorva/common/quote.hpp"

namespace zorva {

DecodedChar decode_utf8(std::string_view text, std::size_t index) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[index];
  constexpr DecodedChar kBad{0xFFFD, 1};
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(index + 1)) return kBad;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[index + 1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(index + 1) || !cont(index + 2)) return kBad;
    const unsigned char b1 = s[index + 1];
    if (b0 == 0xE0 && b1 < 0xA0) return kBad;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return kBad;  // surrogate
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (s[index + 2] & 0x3F)),
            3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(index + 1) || !cont(index + 2) || !cont(index + 3)) return kBad;
    const unsigned char b1 = s[index + 1];
    if (b0 == 0xF0 && b1 < 0x90) return kBad;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return kBad;  // past U+10FFFF
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) |
                                  ((s[index + 2] & 0x3F) << 6) | (s[index + 3] & 0x3F)),
            4};
  }
  return kBad;
}

void append_utf8(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, i);
    if (d.code_point == 0xFFFD && d.length == 1) return false;
    i += d.length;
  }
  return true;
}

bool is_alphabetic(char32_t c) noexcept {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

ByteRange trim_white_space(std::string_view text, std::size_t from, std::size_t to) noexcept {
  std::size_t b = from;
  while (b < to) {
    const unsigned char ch = static_cast<unsigned char>(text[b]);
    if (ch < 0x80) {
      if (ch == ' ' || (ch >= 0x09 && ch <= 0x0D)) {
        ++b;
        continue;
      }
      break;
    }
    const DecodedChar d = decode_utf8(text, b);
    if (b + d.length > to || !is_white_space(d.code_point)) break;
    b += d.length;
  }
  std::size_t e = to;
  while (e > b) {
    const unsigned char ch = static_cast<unsigned char>(text[e - 1]);
    if (ch < 0x80) {
      if (ch == ' ' || (ch >= 0x09 && ch <= 0x0D)) {
        --e;
        continue;
      }
      break;
    }
    // Step back to the lead byte of the last character (at most 3 continuation bytes).
    std::size_t lead = e - 1;
    while (lead > b && e - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    const DecodedChar d = decode_utf8(text, lead);
    if (lead + d.length != e || !is_white_space(d.code_point)) break;
    e = lead;
  }
  return {b, e};
}

std::string_view trim_white_space(std::string_view text) noexcept {
  const ByteRange r = trim_white_space(text, 0, text.size());
  return text.substr(r.begin, r.end - r.begin);
}

namespace {

// Characters shown escaped inside a quoted text: controls, format characters, surrogates, private
// use, unassigned code points, separators other than the plain space, and combining (grapheme
// extending) characters.
bool needs_unicode_escape(char32_t c) {
  if (c == ' ') return false;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  constexpr auto kUnprintable = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK |
                                U_GC_CN_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_ZS_MASK;
  if (mask & kUnprintable) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  char buf[24];
  while (i < text.size()) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x20 && ch < 0x7F) {
      if (ch == '"' || ch == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(ch));
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, i);
    if (d.code_point == 0xFFFD && d.length == 1 && ch >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\x{%x}", ch);
      out += buf;
      ++i;
      continue;
    }
    switch (d.code_point) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(d.code_point)) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(d.code_point));
          out += buf;
        } else {
          out.append(text.substr(i, d.length));
        }
    }
    i += d.length;
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

void append_message_excerpt(std::string& out, std::string_view bytes) {
  std::string_view shown = bytes;
  if (shown.size() > kMessageExcerptBytes) {
    std::size_t cut = kMessageExcerptBytes;
    // Back to the start of the character the cut falls in (at most three continuation bytes).
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80;
         ++k)
      --cut;
    shown = bytes.substr(0, cut);
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\0') continue;
    out.append(shown.substr(start, i - start));
    out += "\\0";
    start = i + 1;
  }
  out.append(shown.substr(start));
  if (shown.size() < bytes.size()) out += "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS
}

std::string message_excerpt(std::string_view bytes) {
  std::string out;
  append_message_excerpt(out, bytes);
  return out;
}

}  // namespace zorva
