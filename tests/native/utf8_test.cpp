/*
 * Pins down the UTF-8 layer from three sides: a scan that measures the valid prefix of a string
 * and classifies the fault behind it, a decoder for the character at one index, and an encoder
 * that appends one character. A table compares the scan with hand-counted results. The pair sweep
 * then plays scan, decoder and encoder against each other, so a change in one has to keep the
 * others in step. A template runs the same position checks on two sixteen-byte block types, and
 * with them on the eight-byte word functions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zorva/common/utf8.hpp"

namespace zorva {
namespace {

// `valid` counts bytes and `chars` counts the characters within those bytes. `invalid_length` is
// nonzero just for an Invalid fault; an Incomplete one reports 0, since more input could still
// finish the character.
struct ScanCase {
  const char* name;
  std::string bytes;
  std::size_t valid;
  std::uint64_t chars;
  Utf8Fault fault;
  std::uint8_t invalid_length;
};

// Faults at the ends of the eight-byte steps and of the last, shifted word as well as at the start.
TEST(Utf8Test, ScanFindsTheValidPrefixItsCountAndTheFault) {
  const std::string eight(8, 'a');
  // "every width" adds up to 1+2+3+4+1 = 11 bytes in 5 characters, and "ascii tail" to 8+2+7 = 17
  // bytes in 16 characters. The "d" after \xFF is a literal of its own because a hex escape would
  // swallow it as another digit.
  const std::vector<ScanCase> cases = {
      {"empty", "", 0, 0, Utf8Fault::None, 0},
      {"ascii", "plain text", 10, 10, Utf8Fault::None, 0},
      {"every width", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 11, 5, Utf8Fault::None, 0},
      {"smallest and largest", "\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 9, 3, Utf8Fault::None, 0},
      {"around surrogates", "\xED\x9F\xBF\xEE\x80\x80", 6, 2, Utf8Fault::None, 0},
      {"lone continuation", "ab\x80", 2, 2, Utf8Fault::Invalid, 1},
      {"bytes never used", "\xFF", 0, 0, Utf8Fault::Invalid, 1},
      {"lead past F4", "x\xF5\x80\x80\x80", 1, 1, Utf8Fault::Invalid, 1},
      {"overlong two bytes", "\xC0\xAF", 0, 0, Utf8Fault::Invalid, 1},
      {"overlong C1", "\xC1\xBF", 0, 0, Utf8Fault::Invalid, 1},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 0, Utf8Fault::Invalid, 1},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0, Utf8Fault::Invalid, 1},
      {"high surrogate", "\xED\xA0\x80", 0, 0, Utf8Fault::Invalid, 1},
      {"low surrogate", "\xC3\xA9\xED\xBF\xBF", 2, 1, Utf8Fault::Invalid, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0, Utf8Fault::Invalid, 1},
      {"bad third byte", "\xE2\x82x", 0, 0, Utf8Fault::Invalid, 2},
      {"bad fourth byte", "\xF0\x9F\x98z", 0, 0, Utf8Fault::Invalid, 3},
      {"lead at the end", "abc\xC3", 3, 3, Utf8Fault::Incomplete, 0},
      {"three of four at the end", "\xF0\x9F\x98", 0, 0, Utf8Fault::Incomplete, 0},
      {"two of three at the end", "\xE2\x82", 0, 0, Utf8Fault::Incomplete, 0},
      {"bad second byte before the end", "\xE0\x80", 0, 0, Utf8Fault::Invalid, 1},
      {"after a word", eight + "\xC3", 8, 8, Utf8Fault::Incomplete, 0},
      {"in the shifted tail", eight + "abc\xFF" + "d", 11, 11, Utf8Fault::Invalid, 1},
      {"ascii tail", eight + "\xC3\xA9" + "abcdefg", 17, 16, Utf8Fault::None, 0},
      {"second word", eight + eight + "\xED\xA0\x80", 16, 16, Utf8Fault::Invalid, 1},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Scan scan = scan_utf8(c.bytes);
    EXPECT_EQ(scan.valid, c.valid);
    EXPECT_EQ(scan.chars, c.chars);
    EXPECT_EQ(scan.fault, c.fault);
    EXPECT_EQ(scan.invalid_length, c.invalid_length);
    // An incomplete ending makes the whole string invalid here, just as a wrong byte does.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.fault == Utf8Fault::None);
    if (c.fault == Utf8Fault::None) {
      EXPECT_EQ(count_utf8_chars(c.bytes), c.chars);
    }
  }
}

TEST(Utf8Test, FaultTextNamesTheIndexAndLength) {
  // F0 9F 98 is a good start of a four-byte character and `z` breaks it, so three bytes are
  // reported. Without the `z` the same bytes are merely unfinished, and the text gives no length.
  EXPECT_EQ(utf8_fault_text(scan_utf8("ab\xF0\x9F\x98z")),
            "invalid utf-8 sequence of 3 bytes from index 2");
  EXPECT_EQ(utf8_fault_text(scan_utf8("ab\xF0\x9F\x98")),
            "incomplete utf-8 byte sequence from index 2");
}

// A scan of the first k bytes of a text cut inside its last character is incomplete there, and
// the decoder never reads past the end.
TEST(Utf8Test, TruncatedAtEveryBufferEnd) {
  // Seven digits put the lead byte at index 7, the last lane of the first eight-byte word. With k
  // from 8 to 10 the cut keeps one, two or three of the character's four bytes.
  const std::string text = "0123456\xF0\x9F\x98\x80";
  for (std::size_t k = 8; k < text.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string cut = text.substr(0, k);
    const Utf8Scan scan = scan_utf8(cut);
    EXPECT_EQ(scan.fault, Utf8Fault::Incomplete);
    EXPECT_EQ(scan.valid, 7u);
    const DecodedChar d = decode_utf8(cut, 7);
    // A failed decode gives U+FFFD with length 1, even when three bytes of the character are
    // present.
    EXPECT_EQ(d.code_point, U'\uFFFD');
    EXPECT_EQ(d.length, 1);
  }
  EXPECT_EQ(decode_utf8(text, 7).code_point, U'\U0001F600');
}

// The decoder and the scan agree on every two-byte pair after each lead byte.
TEST(Utf8Test, DecoderAgreesWithTheScan) {
  std::string out;
  for (int lead = 0x80; lead < 0x100; ++lead) {
    for (int next = 0; next < 0x100; ++next) {
      // The two trailing 0x80 bytes complete three-byte and four-byte sequences, so the verdict
      // depends on the lead and the byte after it.
      const std::string bytes = {static_cast<char>(lead), static_cast<char>(next), '\x80', '\x80'};
      // The scan must see just the bytes the lead asks for: in C3 A9 80 80 the spare 80s would
      // count as faults although C3 A9 is good.
      const Utf8Scan scan = scan_utf8(bytes.substr(0, utf8_length_from_lead(lead)));
      const DecodedChar d = decode_utf8(bytes, 0);
      // Leads start at 0x80, so no good character here is one byte long, and length 1 can stand
      // for failure.
      ASSERT_EQ(scan.ok(), d.length > 1) << lead << " " << next;
      if (!scan.ok()) continue;
      out.clear();
      append_utf8(out, d.code_point);
      EXPECT_EQ(out, bytes.substr(0, d.length));
    }
  }
}

TEST(Utf8Test, AppendReplacesWhatIsNotAScalarValue) {
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  append_utf8(out, 0x10FFFF);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

// The word and sixteen-byte tests flag the lowest matching byte exactly, wherever it is, in the
// SSE2 form and in the portable one.
template <class Block>
void expect_first_flagged_byte() {
  for (std::size_t at = 0; at < 16; ++at) {
    // One byte for each test: two exact matches, one control byte below 0x20 and one byte above
    // ASCII.
    for (const char flagged : {'\n', '"', '\x01', '\xC3'}) {
      SCOPED_TRACE(std::to_string(at) + " " + std::to_string(static_cast<unsigned char>(flagged)));
      std::string block(16, 'a');
      block[at] = flagged;
      if (at + 1 < 16) block[at + 1] = flagged;  // a borrow from the first must not hide it
      const Block b = Block::load(block.data());
      const unsigned mask =
          (b.equal('\n') | b.equal(Block::splat('"')) | b.below(0x20) | b.non_ascii()).mask();
      ASSERT_NE(mask, 0u);
      EXPECT_EQ(first_in_mask(mask), at);
      // Picks the word that holds the flagged byte: for at = 11 it loads from offset 8 and expects
      // lane 3.
      const std::uint64_t w = word::load(block.data() + (at < 8 ? 0 : 8));
      const std::uint64_t m =
          word::equal(w, '\n') | word::equal(w, '"') | word::below(w, 0x20) | word::non_ascii(w);
      ASSERT_NE(m, 0u);
      EXPECT_EQ(word::first(m), at % 8);
    }
  }
  // Fifteen letters and `~` (0x7E), close to the upper end of ASCII, must stay unflagged. The `~`
  // also checks the last lane, 15.
  const std::string plain = "abcdefghijklmno~";
  const Block b = Block::load(plain.data());
  EXPECT_EQ((b.equal('\n') | b.below(0x20) | b.non_ascii()).mask(), 0u);
  EXPECT_EQ(first_in_mask(b.equal('~').mask()), 15u);
}

TEST(Utf8Test, WideHelpersFindTheFirstFlaggedByte) {
  expect_first_flagged_byte<WordBytes16>();
  expect_first_flagged_byte<Bytes16>();
  // Exactly eight bytes, of which A9, 82 and AC are continuation bytes. "abc" is a separate
  // literal because its letters would be read as hex digits of \xAC.
  const std::string mixed = std::string("\xC3\xA9\xE2\x82\xAC") + "abc";
  EXPECT_EQ(word::continuation_bytes(word::load(mixed.data())), 3u);
}

}  // namespace
}  // namespace zorva
