#include "zorva/common/utf8.hpp"

namespace zorva {

namespace {

// The sequence whose lead byte s[i] is from 0x80 up: `length` 2 to 4 when it is well-formed, else
// 0 with `good` bytes (1 to 3) before the byte that refuses it, or before the end when `truncated`.
struct Sequence {
  std::uint8_t length;
  std::uint8_t good;
  bool truncated;
};

inline Sequence check_sequence(const unsigned char* s, std::size_t n, std::size_t i) noexcept {
  const unsigned char b0 = s[i];
  std::uint8_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {0, 1, false};
  }
  if (i + 1 >= n) return {0, 1, true};
  if (s[i + 1] < lo || s[i + 1] > hi) return {0, 1, false};
  for (std::uint8_t k = 2; k < need; ++k) {
    if (i + k >= n) return {0, k, true};
    if (!is_utf8_continuation(s[i + k])) return {0, k, false};
  }
  return {need, need, false};
}

// Passes over well-formed UTF-8 from the start of p[0, n) and returns where it stops: n, or the
// start of the sequence `refused` describes. `continuation` counts the continuation bytes passed.
[[gnu::always_inline]] inline std::size_t walk(const unsigned char* p, std::size_t n,
                                               std::uint64_t& continuation,
                                               Sequence& refused) noexcept {
  std::size_t i = 0;
  for (;;) {
    // ASCII runs eight bytes at a time.
    while (n - i >= 8 && word::non_ascii(word::load(p + i)) == 0) i += 8;
    if (n - i < 8 && n >= 8 && i < n) {
      // The last one to seven bytes: all ASCII (seen as the text's last eight, shifted) is the end.
      if (word::non_ascii(word::load(p + n - 8) >> (8 * (8 - (n - i)))) == 0) return n;
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) return n;
    refused = check_sequence(p, n, i);
    if (refused.length == 0) return i;
    i += refused.length;
    continuation += refused.length - 1u;
  }
}

}  // namespace

Utf8Scan scan_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint64_t continuation = 0;
  Sequence refused{};
  const std::size_t at = walk(p, bytes.size(), continuation, refused);
  if (at == bytes.size()) return Utf8Scan{at, at - continuation, Utf8Fault::None, 0};
  if (refused.truncated) return Utf8Scan{at, at - continuation, Utf8Fault::Incomplete, 0};
  return Utf8Scan{at, at - continuation, Utf8Fault::Invalid, refused.good};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::uint64_t continuation = 0;
  Sequence refused{};
  return walk(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), continuation,
              refused) == bytes.size();
}

std::string utf8_fault_text(const Utf8Scan& scan) {
  if (scan.fault == Utf8Fault::Incomplete)
    return "incomplete utf-8 byte sequence from index " + std::to_string(scan.valid);
  return "invalid utf-8 sequence of " + std::to_string(scan.invalid_length) + " bytes from index " +
         std::to_string(scan.valid);
}

std::uint64_t count_utf8_chars(std::string_view bytes) noexcept {
  // Every byte that is not a continuation byte starts a character.
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::uint64_t continuation = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) continuation += word::continuation_bytes(word::load(p + i));
  for (; i < n; ++i)
    if (is_utf8_continuation(static_cast<unsigned char>(p[i]))) ++continuation;
  return n - continuation;
}

DecodedChar decode_utf8(std::string_view text, std::size_t index) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = s[index];
  if (b0 < 0x80) return {b0, 1};
  const Sequence seq = check_sequence(s, text.size(), index);
  switch (seq.length) {
    case 2:
      return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[index + 1] & 0x3F)), 2};
    case 3:
      return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((s[index + 1] & 0x3F) << 6) |
                                    (s[index + 2] & 0x3F)),
              3};
    case 4:
      return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((s[index + 1] & 0x3F) << 12) |
                                    ((s[index + 2] & 0x3F) << 6) | (s[index + 3] & 0x3F)),
              4};
    default:
      return {0xFFFD, 1};
  }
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

}  // namespace zorva
