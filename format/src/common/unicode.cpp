/*
 * Classifies code points through ICU properties, trims white space from UTF-8 by byte offsets, and
 * renders text for messages either quoted with escapes or shortened. The classifiers and the
 * trimming settle ASCII by plain comparison and ask ICU only from 0x80 up. Trimming and quoting
 * step through text with decode_utf8, which gives U+FFFD with length 1 for an ill-formed sequence,
 * so malformed input still advances byte by byte. The append functions add to the caller's string,
 * and their string-returning partners wrap them.
 */
#include "zorva/common/unicode.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "zorva/common/quote.hpp"

namespace zorva {

bool is_alphabetic(char32_t c) noexcept {
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61, while '[' (0x5B)
  // becomes 0x7B, just past 'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  // The N mask covers decimal digits, letter numbers and other numbers, so a fraction such as
  // U+00BD counts too.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Needs from <= to <= text.size(). The result holds offsets into the whole text; a blank range
// gives {to, to}, because the first loop uses it up and the second never runs.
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
    // Decoding sees the whole text, so a character that runs past `to` has to be refused here.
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
    // The character must end exactly at e. For a space followed by a stray 0x80, the step back
    // lands on the space, whose length 1 ends before e, so trimming stops.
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
  // The plain space is in the ZS category masked below, so it has to leave first.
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
    // A genuine U+FFFD in the text decodes with length 3; length 1 therefore marks a bad byte,
    // shown by value, as in \x{ff}.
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
    // When the limit falls on the third byte of a character, cut moves back two and the whole
    // character is left out.
    shown = bytes.substr(0, cut);
  }
  std::size_t start = 0;
  // Copies the runs between NUL bytes and writes each NUL as a visible \0, so the output can grow
  // beyond the byte limit.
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
