// UTF-8 decoding and the Unicode properties the engines use (Alphabetic, Numeric as general
// category N, White_Space), with ASCII fast paths before the ICU lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorva {

struct DecodedChar {
  char32_t code_point;  // U+FFFD for an ill-formed sequence
  std::uint8_t length;  // bytes consumed, 1 to 4; an ill-formed sequence consumes 1 byte
};

// Decodes the character starting at byte `index` (< text.size()). Never reads past the end; an
// ill-formed or truncated sequence yields U+FFFD of length 1.
DecodedChar decode_utf8(std::string_view text, std::size_t index) noexcept;

// Length of the character starting at `index`, as decode_utf8 would consume it.
inline std::size_t utf8_char_length(std::string_view text, std::size_t index) noexcept {
  if (static_cast<unsigned char>(text[index]) < 0x80) return 1;
  return decode_utf8(text, index).length;
}

// Appends the UTF-8 encoding of a scalar value (surrogates and values past U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

bool is_alphabetic(char32_t c) noexcept;   // Unicode Alphabetic
bool is_numeric(char32_t c) noexcept;      // general category N (Nd, Nl, No)
bool is_white_space(char32_t c) noexcept;  // Unicode White_Space

// Offsets [begin, end) of text[from, to) with leading and trailing White_Space removed.
struct ByteRange {
  std::size_t begin;
  std::size_t end;
};
ByteRange trim_white_space(std::string_view text, std::size_t from, std::size_t to) noexcept;
std::string_view trim_white_space(std::string_view text) noexcept;

// Appends `text` in double quotes with backslash escapes: \" \\ \t \r \n \0, other control,
// unprintable and combining characters as \u{hex}. Ill-formed bytes are shown as \x{hex}.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

}  // namespace zorva
