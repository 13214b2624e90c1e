// Internals shared by the placeholder scanners and the detector: the bracket scan with its
// linear-time matcher, cached searches, character classes and the scanner entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "zorva/common/unicode.hpp"
#include "zorva/placeholder/syntax.hpp"

namespace zorva::placeholder_detail {

inline constexpr std::size_t kNpos = static_cast<std::size_t>(-1);

// Outcome of one bracket scan started at an opening bracket o.
struct BracketResult {
  enum Kind : std::uint8_t { NoMatch, Close, TooLarge, TooDeep };
  Kind kind = NoMatch;
  std::size_t close = 0;  // index of the matching closing bracket when kind == Close
};

// The bracket scan from an opening bracket o: depth counting of one bracket pair, quoted runs (a
// double quote or an apostrophe up to the same character) and backslash escapes, bounded by the
// byte and nesting limits.
//
// Scans started at successive openings may examine the same bytes again (an opening whose scan runs
// to the end of the text without closing, or a closed placeholder that a scanner rejects, is
// followed by scans from the openings inside it). Scans that do not overlap are done directly;
// as soon as a scan would start inside a region already examined, the matcher switches to a single
// forward simulation of every scan at once. Scans that share their quote state move in lockstep
// (the quote rules permute the three states none / apostrophe / double quote), so they are kept in
// three groups with a shared depth counter each and per-scan base depths; every byte is then
// processed once, whatever the number of open scans.
//
// Queries must come with non-decreasing o.
class BracketMatcher {
 public:
  BracketMatcher(std::string_view text, char open, char close, std::uint64_t max_bytes,
                 std::uint64_t max_nesting);
  BracketResult scan(std::size_t o);

  // Scan exactly as specified, one byte at a time; `stop` receives the index where it stopped.
  static BracketResult direct_scan(std::string_view text, std::size_t o, char open, char close,
                                   std::uint64_t max_bytes, std::uint64_t max_nesting,
                                   std::size_t* stop);

 private:
  struct Thread {
    std::size_t o;
    std::int64_t base;
    BracketResult result;
    bool alive;
  };
  struct Group {
    std::int64_t level = 0;
    std::deque<std::size_t> ids;  // thread ids, base non-decreasing from front to back
  };

  Thread* thread(std::size_t id);
  void step();
  void compact();

  std::string_view text_;
  char open_;
  char close_;
  std::uint64_t max_bytes_;
  std::int64_t max_nesting_;

  std::size_t last_o_ = kNpos;
  BracketResult last_{};
  std::size_t direct_until_ = 0;

  // The simulation, allocated only when scans overlap.
  struct Machine {
    std::size_t pos = 0;
    bool escaped = false;
    std::deque<Thread> threads;
    std::size_t first_id = 0;
    std::size_t limit_cursor = 0;
    std::size_t alive = 0;
    std::size_t queued_ids = 0;
    Group groups[3];
    int group_of_state[3] = {0, 1, 2};
  };
  std::unique_ptr<Machine> m_;
};

// First occurrence of a fixed needle at or after a position, remembered so that searches from
// non-decreasing positions cost linear time in total.
class CachedFinder {
 public:
  explicit CachedFinder(std::string_view needle) : needle_(needle) {}
  std::size_t find(std::string_view text, std::size_t from);

 private:
  std::string_view needle_;
  bool valid_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = kNpos;
};

// Character classes.
inline bool is_ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_alpha(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_ws(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// "_", ASCII letters and digits, Unicode alphabetic or numeric characters.
inline bool is_identifier_char(char32_t c) {
  if (c < 0x80) return c == '_' || is_ascii_alpha(c) || is_ascii_digit(c);
  return is_alphabetic(c) || is_numeric(c);
}
// Identifier characters plus the double quote, the apostrophe and - . / : [ ].
inline bool is_key_char(char32_t c) {
  if (c < 0x80) {
    switch (c) {
      case '"':
      case '\'':
      case '-':
      case '.':
      case '/':
      case ':':
      case '[':
      case ']':
        return true;
      default:
        return c == '_' || is_ascii_alpha(c) || is_ascii_digit(c);
    }
  }
  return is_alphabetic(c) || is_numeric(c);
}

// End of the run of characters satisfying pred from `from`, stopping at `to`.
template <class Pred>
std::size_t run_end(std::string_view text, std::size_t from, std::size_t to, Pred pred) {
  std::size_t i = from;
  while (i < to) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!pred(static_cast<char32_t>(b))) break;
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, i);
    if (i + d.length > to || !pred(d.code_point)) break;
    i += d.length;
  }
  return i;
}

// Whether text[from, to) is a placeholder key (non-empty, key characters only).
inline bool is_placeholder_key(std::string_view text, std::size_t from, std::size_t to) {
  return from < to && run_end(text, from, to, is_key_char) == to;
}

}  // namespace zorva::placeholder_detail
