// The one UTF-8 kernel: the validating scan every reader runs over its bytes (the longest
// well-formed prefix, its character count and why it stops), the decoder of one character, the
// encoder, and the word-at-a-time and sixteen-byte helpers the hot scanning loops are built from.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorva {

// Why a scan stopped before the end of its bytes.
enum class Utf8Fault : std::uint8_t {
  None,        // every byte is well-formed UTF-8
  Invalid,     // an ill-formed sequence starts at `valid`
  Incomplete,  // the bytes end inside a sequence that starts at `valid`
};

// The result of scan_utf8: the longest well-formed prefix of the bytes and what follows it.
struct Utf8Scan {
  std::size_t valid = 0;    // byte length of the longest well-formed prefix
  std::uint64_t chars = 0;  // characters in that prefix
  Utf8Fault fault = Utf8Fault::None;
  // Invalid: the bytes of the refused sequence up to its first bad byte (1 to 3), the maximal
  // prefix of a sequence that could still have been well-formed.
  std::uint8_t invalid_length = 0;
  bool ok() const noexcept { return fault == Utf8Fault::None; }
};

// Validates `bytes` in one pass, eight ASCII bytes at a time. Overlong forms, surrogates and
// values past U+10FFFF are ill-formed.
Utf8Scan scan_utf8(std::string_view bytes) noexcept;

// Whether the bytes are well-formed UTF-8: scan_utf8(bytes).ok(), without the count.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The description of a scan's fault in the words of the interpreter's own decoder:
// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I"
// (`fault` must not be None).
std::string utf8_fault_text(const Utf8Scan& scan);

// Number of characters in well-formed `bytes` (the bytes that are not continuation bytes).
std::uint64_t count_utf8_chars(std::string_view bytes) noexcept;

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

// Length in bytes of the character whose lead byte is `lead`, in text known to be well-formed.
constexpr std::size_t utf8_length_from_lead(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

constexpr bool is_utf8_continuation(unsigned char byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

// Appends the UTF-8 encoding of a scalar value (surrogates and values past U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// Eight bytes at a time in a 64-bit word (little-endian byte order: byte k of the text is bits
// 8k..8k+7). The tests return the high bit of every flagged byte; bits above the lowest flagged
// byte may be set spuriously by borrows, so only the lowest is to be trusted.
namespace word {

static_assert(std::endian::native == std::endian::little);

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load(const void* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Bytes from 0x80 up (exact for every byte).
constexpr std::uint64_t non_ascii(std::uint64_t w) noexcept {
  return w & kHighs;
}
// Bytes equal to `byte`.
constexpr std::uint64_t equal(std::uint64_t w, unsigned char byte) noexcept {
  const std::uint64_t x = w ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHighs;
}
// Bytes below `bound` (at most 0x80).
constexpr std::uint64_t below(std::uint64_t w, unsigned char bound) noexcept {
  return (w - kOnes * bound) & ~w & kHighs;
}
// Index of the lowest flagged byte of a non-zero mask.
constexpr std::size_t first(std::uint64_t mask) noexcept {
  return static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
}
// Number of continuation bytes (10xxxxxx) in the word.
constexpr unsigned continuation_bytes(std::uint64_t w) noexcept {
  return static_cast<unsigned>(std::popcount(w & ~(w << 1) & kHighs));
}

}  // namespace word

// Sixteen bytes at a time as two words: the portable form of Bytes16. A mask has bit k for byte
// k; as with words, only its lowest set bit is to be trusted.
class WordBytes16 {
 public:
  WordBytes16() noexcept = default;
  static WordBytes16 load(const void* p) noexcept {
    const auto* b = static_cast<const unsigned char*>(p);
    return WordBytes16(word::load(b), word::load(b + 8));
  }
  // Sixteen copies of `byte`, to compare with.
  static WordBytes16 splat(char byte) noexcept {
    const std::uint64_t w = word::kOnes * static_cast<unsigned char>(byte);
    return WordBytes16(w, w);
  }
  WordBytes16 operator|(WordBytes16 o) const noexcept {
    return WordBytes16(lo_ | o.lo_, hi_ | o.hi_);
  }
  // Bytes from 0x80 up.
  WordBytes16 non_ascii() const noexcept {
    return WordBytes16(word::non_ascii(lo_), word::non_ascii(hi_));
  }
  // Bytes equal to the byte of a splat.
  WordBytes16 equal(WordBytes16 other) const noexcept {
    return WordBytes16(word::equal(lo_, static_cast<unsigned char>(other.lo_)),
                       word::equal(hi_, static_cast<unsigned char>(other.hi_)));
  }
  WordBytes16 equal(char byte) const noexcept { return equal(splat(byte)); }
  // Bytes below `bound`, a power of two up to 0x80.
  WordBytes16 below(unsigned char bound) const noexcept {
    return WordBytes16(word::below(lo_, bound), word::below(hi_, bound));
  }
  unsigned mask() const noexcept { return pack(lo_) | pack(hi_) << 8; }

 private:
  WordBytes16(std::uint64_t lo, std::uint64_t hi) noexcept : lo_(lo), hi_(hi) {}
  // The high bit of each byte gathered into the low eight bits (byte k -> bit k).
  static unsigned pack(std::uint64_t w) noexcept {
    return static_cast<unsigned>((((w & word::kHighs) >> 7) * 0x0102040810204080ull) >> 56);
  }
  std::uint64_t lo_ = 0;
  std::uint64_t hi_ = 0;
};

#if defined(__SSE2__)
// Sixteen bytes at a time in one SSE2 register; the same operations as WordBytes16, with exact
// masks.
class Sse2Bytes16 {
 public:
  Sse2Bytes16() noexcept : v_(_mm_setzero_si128()) {}
  static Sse2Bytes16 load(const void* p) noexcept {
    return Sse2Bytes16(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }
  static Sse2Bytes16 splat(char byte) noexcept { return Sse2Bytes16(_mm_set1_epi8(byte)); }
  Sse2Bytes16 operator|(Sse2Bytes16 o) const noexcept {
    return Sse2Bytes16(_mm_or_si128(v_, o.v_));
  }
  Sse2Bytes16 non_ascii() const noexcept { return *this; }
  Sse2Bytes16 equal(Sse2Bytes16 other) const noexcept {
    return Sse2Bytes16(_mm_cmpeq_epi8(v_, other.v_));
  }
  Sse2Bytes16 equal(char byte) const noexcept { return equal(splat(byte)); }
  Sse2Bytes16 below(unsigned char bound) const noexcept {
    const __m128i high_bits = _mm_set1_epi8(static_cast<char>(0x100 - bound));
    return Sse2Bytes16(_mm_cmpeq_epi8(_mm_and_si128(v_, high_bits), _mm_setzero_si128()));
  }
  unsigned mask() const noexcept { return static_cast<unsigned>(_mm_movemask_epi8(v_)); }

 private:
  explicit Sse2Bytes16(__m128i v) noexcept : v_(v) {}
  __m128i v_;
};
// The sixteen-byte steps of the scanning loops: SSE2 where the target has it.
using Bytes16 = Sse2Bytes16;
#else
using Bytes16 = WordBytes16;
#endif

// Index of the lowest set bit of a non-zero sixteen-byte mask.
constexpr std::size_t first_in_mask(unsigned mask) noexcept {
  return static_cast<std::size_t>(std::countr_zero(mask));
}

}  // namespace zorva
