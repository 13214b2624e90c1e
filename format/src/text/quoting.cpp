// The writer's quoted form of a text: JSON string escapes for the quote, the backslash and bytes
// below 0x20, everything else as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/common/utf8.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/text/writer.hpp"

namespace zorva {

namespace {

// Escape class of each byte in a quoted string: 0 as it is, 1 a two-character escape, 2 "\u00XX".
struct EscapeTable {
  std::uint8_t cls[256];
  char short_form[256];
  constexpr EscapeTable() : cls(), short_form() {
    for (int c = 0; c < 0x20; ++c) cls[c] = 2;
    const char* const pairs = "\"\"\\\\\bb\tt\nn\ff\rr";
    for (int i = 0; pairs[i]; i += 2) {
      cls[static_cast<unsigned char>(pairs[i])] = 1;
      short_form[static_cast<unsigned char>(pairs[i])] = pairs[i + 1];
    }
  }
};
constexpr EscapeTable kEscapes;

// True when one of the 8 bytes of `w` needs an escape: below 0x20, the quote or the backslash.
bool needs_escape(std::uint64_t w) noexcept {
  return (word::equal(w, '"') | word::equal(w, '\\') | word::below(w, 0x20)) != 0;
}

}  // namespace

std::uint64_t quoted_string_length(std::string_view text) noexcept {
  // Each byte adds 1, 2 or 6; a string_view's size cannot come near the 64-bit range, but the sum
  // is kept saturating all the same.
  std::uint64_t extra = 0;
  for (unsigned char c : text) {
    const std::uint8_t cls = kEscapes.cls[c];
    if (cls) extra += cls == 1 ? 1 : 5;
  }
  return saturating_add(saturating_add(2, text.size()), extra);
}

// Runs that need no escape are copied in one piece, eight bytes passed over at a time.
void append_quoted_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size && !needs_escape(word::load(data + i))) {
      i += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const std::uint8_t cls = kEscapes.cls[c];
    if (!cls) {
      ++i;
      continue;
    }
    out.append(data + run, i - run);
    if (cls == 1) {
      const char esc[2] = {'\\', kEscapes.short_form[c]};
      out.append(esc, 2);
    } else {
      static const char hex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(esc, 6);
    }
    run = ++i;
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

}  // namespace zorva
