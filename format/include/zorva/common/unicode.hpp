// The Unicode properties the engines use (Alphabetic, Numeric as general category N, White_Space),
// with ASCII fast paths before the ICU lookups, over the UTF-8 kernel of common/utf8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/common/utf8.hpp"

namespace zorva {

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
