/*
 * Feeds documents to a streaming XML tokenizer and checks the events, byte positions and errors
 * that come out, then tests the attribute iterator, the escaping functions and the decoders by
 * themselves. Input passes through a byte source with a window size and a byte budget, and a call
 * of `next` with the caller's buffer yields one event or an error. Event content stays in the
 * input's encoding except for UTF-16, which arrives as UTF-8, so tests on older encodings run it
 * through the tokenizer's decoder after the declaration has been read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zorva/xml/byte_source.hpp"
#include "zorva/xml/decoder.hpp"
#include "zorva/xml/escape.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace zorva {
namespace {

// Events as one line: S(name|attrs) E(name) M(name|attrs) T(text) C(cdata) K(comment) D(decl)
// P(pi) Y(doctype) R(ref); an error as "!" followed by its text.
std::string events(std::string_view input, std::size_t window = kXmlBufferSize,
                   std::uint64_t budget = kXmlEventByteLimit) {
  XmlTokenizer tok(BudgetedByteSource::over_bytes(input, budget, window));
  std::string buffer;
  std::string out;
  // The bound turns a tokenizer that never reaches Eof into a result ending in "..." instead of a
  // test that hangs.
  for (int guard = 0; guard < 10000; ++guard) {
    // Renewed before each call, so the budget limits a single event and not the whole document.
    tok.source().set_budget(budget);
    auto ev = tok.next(buffer);
    // The events gathered so far stay in front of the "!", which lets a test check how far the
    // input was read before it failed.
    if (!ev.ok()) return out + "!" + ev.error().description;
    const XmlEvent& e = ev.value();
    const char* tag = "";
    switch (e.kind) {
      case XmlEventKind::Start:
        tag = "S";
        break;
      case XmlEventKind::End:
        tag = "E";
        break;
      case XmlEventKind::Empty:
        tag = "M";
        break;
      case XmlEventKind::Text:
        tag = "T";
        break;
      case XmlEventKind::CData:
        tag = "C";
        break;
      case XmlEventKind::Comment:
        tag = "K";
        break;
      case XmlEventKind::Decl:
        tag = "D";
        break;
      case XmlEventKind::PI:
        tag = "P";
        break;
      case XmlEventKind::DocType:
        tag = "Y";
        break;
      case XmlEventKind::GeneralRef:
        tag = "R";
        break;
      case XmlEventKind::Eof:
        // The "$" marks a regular end, so a result that merely stops short cannot pass for a
        // complete one.
        return out + "$";
    }
    out += tag;
    out += "(";
    out += e.content;
    // Attributes are shown as the raw text after the name, with their spaces and quotes, as in
    // `S(a| x='1' y="2" )`.
    if (e.kind == XmlEventKind::Start || e.kind == XmlEventKind::Empty) {
      out += "|";
      out += e.attributes;
    }
    out += ")";
  }
  return out + "...";
}

// An `expected` that ends in "!" is a prefix of the result; the others are the whole result and
// end in "$". Both fields are C strings, so a case cannot contain a NUL byte.
struct TokenCase {
  const char* input;
  const char* expected;
};

class TokenizerTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, SameEventsForEveryWindowSize) {
  const TokenCase& c = GetParam();
  // Small windows split markup such as `]]>` and two-byte characters at different places; with
  // size 1 there is a split after each byte.
  for (const std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                   std::size_t{8}, kXmlBufferSize}) {
    const std::string got = events(c.input, window);
    if (std::string_view(c.expected).ends_with("!")) {
      // Error cases: the events before the error and that an error came.
      const std::string prefix(c.expected);
      // The prefix includes the "!", so the error has to follow directly after the listed events.
      // Its wording is left open.
      EXPECT_TRUE(got.starts_with(prefix)) << "window " << window << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << "window " << window;
    }
  }
}

// The cases fix where the tokenizer is lenient and where it is strict. Names may start with a
// digit, `--` may stand inside a comment and input may end with an element still open, but a
// mismatched end tag or a bare `&` is an error. In `a<b&c]]]>` the last three characters close the
// section, so one `]` stays in the content. A DOCTYPE ends at the first `>` outside its brackets,
// and a `]>` within a quoted value, comment or processing instruction does not close it.
INSTANTIATE_TEST_SUITE_P(
    Events, TokenizerTable,
    ::testing::Values(
        TokenCase{"", "$"}, TokenCase{"<a/>", "M(a|)$"},
        TokenCase{"<a x='1' y=\"2\" >t</a >", "S(a| x='1' y=\"2\" )T(t)E(a)$"},
        TokenCase{"<a x=\"a>b\">", "S(a| x=\"a>b\")$"},
        TokenCase{"<?xml version=\"1.0\"?><r/>", "D( version=\"1.0\")M(r|)$"},
        TokenCase{"<?xml-stylesheet href='x'?>", "P(xml-stylesheet href='x')$"},
        TokenCase{"<!-- a -- b --><r/>", "K( a -- b )M(r|)$"}, TokenCase{"<!---->", "K()$"},
        TokenCase{"<r><![CDATA[a<b&c]]]></r>", "S(r|)C(a<b&c])E(r)$"},
        TokenCase{"<!DOCTYPE r [<!ENTITY e \"]>\"><!-- ]> --><?p ]>?>]><r/>",
                  "Y( r [<!ENTITY e \"]>\"><!-- ]> --><?p ]>?>])M(r|)$"},
        TokenCase{"<!doctype r>", "Y( r)$"},
        TokenCase{"<r>a&amp;b&#65;&#x41;c</r>", "S(r|)T(a)R(amp)T(b)R(#65)R(#x41)T(c)E(r)$"},
        TokenCase{"<x:r xmlns:x='u'></x:r>", "S(x:r| xmlns:x='u')E(x:r)$"},
        TokenCase{"<\xC3\xA9l\xC3\xA9/>", "M(\xC3\xA9l\xC3\xA9|)$"},
        TokenCase{"text only", "T(text only)$"}, TokenCase{"<a><b></a>", "S(a|)S(b|)!"},
        TokenCase{"</a>", "!"}, TokenCase{"<a>&b</a>", "S(a|)!"},
        TokenCase{"<a>& b;</a>", "S(a|)!"}, TokenCase{"<a>&;</a>", "S(a|)!"},
        TokenCase{"<1a x.-='<' y='2'z='3'/>", "M(1a| x.-='<' y='2'z='3')$"},
        TokenCase{"<r>&1a;&a-b;</r>", "S(r|)R(1a)R(a-b)E(r)$"}, TokenCase{"<?1x y?>", "P(1x y)$"},
        TokenCase{"<a/ >", "!"}, TokenCase{"<a\"b/>", "!"}, TokenCase{"<a&b/>", "!"},
        TokenCase{"<a=b/>", "!"}, TokenCase{"<r></r/>", "S(r|)!"}, TokenCase{"< a/>", "!"},
        TokenCase{"<>", "!"}, TokenCase{"</>", "!"}, TokenCase{"<a", "!"},
        TokenCase{"<a x='1", "!"}, TokenCase{"<!-- x", "!"}, TokenCase{"<![CDATA[x", "!"},
        TokenCase{"<!ELEMENT a>", "!"}, TokenCase{"<? x?>", "!"}, TokenCase{"<!DOCTYPE>", "!"},
        TokenCase{"<?xml version='1.0' encoding='nonesuch'?>", "!"}));

// A text is plain when every byte is printable ASCII, TAB, LF or CR, wherever the text stands in
// a sixteen-byte block and however the windows split it; a byte after the text's end (past the
// "<" or "&") does not count.
TEST(TokenizerTest, PlainTexts) {
  // 37 bytes are two sixteen-byte blocks and five more, so a byte placed after the pad is reached
  // after whole blocks have been scanned.
  const std::string pad(37, 'x');
  struct PlainCase {
    std::string text;
    bool plain;
  };
  // DEL (0x7F) counts as plain too. The vertical tab 0x0B lies between the permitted LF and CR, so
  // a simple range test from TAB to CR would wrongly let it through.
  const std::vector<PlainCase> cases = {
      {"a", true},
      {"\t\n\r ~\x7F", true},
      {pad + "\n" + pad, true},
      {"\xC3\xA9", false},
      {pad + "\xC3\xA9", false},
      {pad + "\x01", false},
      {"\x1F" + pad, false},
      {"\x0B", false},
      {"\n\x0B" + pad, false},
      {pad + "\t\x0B\r", false},
      {pad + "\xFF" + pad, false},
  };
  for (const PlainCase& c : cases) {
    // The text ends at the first `<` or `&`. The second and third endings put a non-ASCII or
    // control byte shortly behind that point, often within the same block, where it must not
    // change `plain`.
    for (const std::string& after :
         {std::string("</r>"), std::string("&amp;\xC3\xA9</r>"), std::string("<b>\x01</b></r>")}) {
      // The spaces stand inside the start tag and shift the text without becoming part of it: it
      // begins at offset 3, 8 or 14.
      for (const std::size_t skew : {std::size_t{0}, std::size_t{5}, std::size_t{11}}) {
        const std::string input = "<r" + std::string(skew, ' ') + ">" + c.text + after;
        for (const std::size_t window :
             {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{17}, kXmlBufferSize}) {
          XmlTokenizer tok(BudgetedByteSource::over_bytes(input, kXmlEventByteLimit, window));
          std::string buffer;
          // The first event is the start tag; the text under test is the second.
          ASSERT_TRUE(tok.next(buffer).ok());
          auto ev = tok.next(buffer);
          ASSERT_TRUE(ev.ok());
          ASSERT_EQ(ev.value().kind, XmlEventKind::Text);
          EXPECT_EQ(ev.value().content, c.text);
          EXPECT_EQ(ev.value().plain, c.plain)
              << testing::PrintToString(c.text) << " window " << window << " skew " << skew;
        }
      }
    }
  }
}

TEST(TokenizerTest, ByteOrderMarkAndPositions) {
  const std::string input = "\xEF\xBB\xBF<r>x</r>";
  XmlTokenizer tok(BudgetedByteSource::over_bytes(input));
  std::string buffer;
  ASSERT_EQ(tok.next(buffer).value().kind, XmlEventKind::Start);
  // Positions count input bytes from the very start, mark included: 3 for the mark and 3 for `<r>`
  // give 6, and the `x` makes it 7. The mark yields no event of its own.
  EXPECT_EQ(tok.position(), 6u);
  ASSERT_EQ(tok.next(buffer).value().content, "x");
  EXPECT_EQ(tok.position(), 7u);
  EXPECT_EQ(tok.next(buffer).value().kind, XmlEventKind::End);
  EXPECT_EQ(tok.next(buffer).value().kind, XmlEventKind::Eof);
  // Eof repeats, so a further call after the end is allowed and is not an error.
  EXPECT_EQ(tok.next(buffer).value().kind, XmlEventKind::Eof);
}

TEST(TokenizerTest, DeclarationChoosesTheDecoder) {
  const std::string input = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>";
  XmlTokenizer tok(BudgetedByteSource::over_bytes(input));
  std::string buffer;
  ASSERT_EQ(tok.next(buffer).value().kind, XmlEventKind::Decl);
  // The label ISO-8859-1 selects windows-1252. The check comes after the Decl event because
  // reading the declaration is what switches the decoder.
  EXPECT_EQ(tok.decoder().name(), "windows-1252");
  ASSERT_TRUE(tok.next(buffer).ok());
  auto text = tok.next(buffer);
  std::string scratch;
  // The event still holds the input byte E9; the decoder turns it into the two bytes C3 A9.
  EXPECT_EQ(tok.decoder().decode(text.value().content, scratch).value(), "\xC3\xA9");
}

TEST(TokenizerTest, BudgetStopsAnEventInsideTheInput) {
  const std::string input = "<r>" + std::string(100, 'x') + "</r>";
  EXPECT_EQ(events(input, 7, 50), "S(r|)!XML event or translation unit exceeds 64 MiB");
  EXPECT_EQ(events(input, 7, 103), "S(r|)T(" + std::string(100, 'x') + ")E(r)$");
}

TEST(TokenizerTest, LongEventsAcrossManyWindows) {
  std::string attrs;
  // The attributes come to 28,890 bytes and the text to 200,000, so with windows of 4096 bytes
  // both the tag and the text have to be pieced together from many refills.
  for (int i = 0; i < 3000; ++i) attrs += " a" + std::to_string(i) + "=\"v\"";
  const std::string input = "<r" + attrs + ">" + std::string(200000, 'y') + "</r>";
  const std::string got = events(input, 4096);
  EXPECT_EQ(got, "S(r|" + attrs + ")T(" + std::string(200000, 'y') + ")E(r)$");
}

struct AttrCase {
  const char* text;
  const char* expected;  // name=value;... or "!" for an error after the listed ones
};

TEST(AttributeIteratorTest, Table) {
  // Duplicates are judged by the full name, prefix included, so `x:a` and `y:a` may stand together
  // while a second `a` fails. Attributes need no space between them and a value may contain `<`,
  // but quotes are required.
  const AttrCase cases[] = {
      {"", ""},
      {"  a='1'  b = \"2\" ", "a=1;b=2;"},
      {" x:a='1' y:a='2'", "x:a=1;y:a=2;"},
      {" a='1' a='2'", "a=1;!"},
      {" a='1'b='2'", "a=1;b=2;"},
      {" a=1", "!"},
      {" a", "!"},
      {" a='<'", "a=<;"},
      {" 1-a='1'", "1-a=1;"},
      {" a='1' b\"c='2'", "a=1;!"},
      {" a='1'/='2'", "a=1;!"},
      {" a<b='1'", "!"},
      {" a='1", "!"},
      {" ='1'", "!"},
  };
  for (const AttrCase& c : cases) {
    XmlAttributeIterator it(c.text);
    std::string got;
    // `next` has three outcomes: an error, an empty optional at the end of the text, or a name and
    // value. The error check must come first, since the optional exists just in a successful
    // result.
    for (;;) {
      auto next = it.next();
      if (!next.ok()) {
        got += "!";
        break;
      }
      if (!next.value()) break;
      got += std::string(next.value()->name) + "=" + std::string(next.value()->value) + ";";
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(AttributeIteratorTest, ManyAttributesDuplicateFoundLate) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += " n" + std::to_string(i) + "='v'";
  // The repeat comes 4,983 attributes after the first `n17`, so the iterator has to remember early
  // names through a long list and not compare with recent ones alone.
  text += " n17='again'";
  XmlAttributeIterator it(text);
  int count = 0;
  for (;;) {
    auto next = it.next();
    if (!next.ok()) {
      EXPECT_NE(next.error().description.find("duplicate attribute `n17`"), std::string::npos);
      break;
    }
    // An empty optional would mean that the list ended without the duplicate being noticed; the
    // assertion stops the test there, and the loop is otherwise left through the error.
    ASSERT_TRUE(next.value().has_value());
    ++count;
  }
  EXPECT_EQ(count, 5000);
}

TEST(EscapeTest, UnescapeAndEscape) {
  std::string out;
  // Covers the five entities predefined by XML, a decimal reference and a hexadecimal one beyond
  // the 16-bit range.
  ASSERT_TRUE(unescape_xml_append("a&lt;&gt;&amp;&apos;&quot;&#65;&#x1F600;z", out).ok());
  EXPECT_EQ(out, "a<>&'\"A\xF0\x9F\x98\x80z");
  out.clear();
  // `nbsp` belongs to HTML and is not predefined in XML. The other inputs fail for a bare
  // ampersand, a surrogate code point and a capital `X`, as the hex marker has to be lowercase.
  EXPECT_FALSE(unescape_xml_append("&nbsp;", out).ok());
  EXPECT_FALSE(unescape_xml_append("a & b", out).ok());
  EXPECT_FALSE(unescape_xml_append("&#xD800;", out).ok());
  EXPECT_FALSE(unescape_xml_append("&#X41;", out).ok());
  // A failed call may have left part of its output behind, so the string is emptied before the
  // exact comparison.
  out.clear();
  escape_xml_append("<a href=\"x\">'&'</a>", out);
  EXPECT_EQ(out, "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
  // The length function has to predict precisely what the escaping function writes. With no
  // context argument it counts as for text.
  EXPECT_EQ(xml_escaped_length("<a href=\"x\">'&'</a>"), out.size());
}

// Text keeps TAB and LF (a reader keeps them) and writes CR as a reference (a reader would turn it
// into LF); an attribute value writes all three as references (a reader would turn them into
// spaces). Long runs check that the eight-byte scan finds a byte in every lane and after the last
// whole word.
TEST(EscapeTest, TextAndAttributeEscapes) {
  // 13 bytes are one eight-byte word and five more. `run + "\r"` therefore has its special byte in
  // the tail, while in `run + "\t" + run` the same index 13 lies within the second whole word.
  const std::string run(13, 'x');
  const struct {
    std::string in;
    std::string text;
    std::string attribute;
  } cases[] = {
      {"", "", ""},
      {"a\tb\nc\rd", "a\tb\nc&#xD;d", "a&#x9;b&#xA;c&#xD;d"},
      {"\r\n", "&#xD;\n", "&#xD;&#xA;"},
      {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;", "&lt;&amp;&gt;&quot;&apos;"},
      {run + "\r", run + "&#xD;", run + "&#xD;"},
      {run + "\t" + run, run + "\t" + run, run + "&#x9;" + run},
      {"\x01 ~\x7F\xC3\xA9 ", "\x01 ~\x7F\xC3\xA9 ", "\x01 ~\x7F\xC3\xA9 "},
  };
  for (const auto& c : cases) {
    std::string text;
    escape_xml_append(c.in, text);
    EXPECT_EQ(text, c.text) << c.in;
    EXPECT_EQ(xml_escaped_length(c.in), text.size()) << c.in;
    std::string attribute;
    escape_xml_attribute_append(c.in, attribute);
    EXPECT_EQ(attribute, c.attribute) << c.in;
    EXPECT_EQ(xml_escaped_length(c.in, XmlEscapeContext::Attribute), attribute.size()) << c.in;
    std::string back;
    // Unescaping the attribute form must restore the input, including raw bytes such as 0x01 that
    // escaping passes through unchanged.
    ASSERT_TRUE(unescape_xml_append(attribute, back).ok());
    EXPECT_EQ(back, c.in);
  }
  // Every position of a special byte within and after the eight-byte words.
  for (std::size_t at = 0; at < 20; ++at) {
    for (const char special : {'&', '<', '>', '"', '\'', '\t', '\n', '\r'}) {
      // 20 bytes give two whole words and a tail of four, so `at` visits the eight lanes of both
      // words and then the tail.
      std::string in(20, 'a');
      in[at] = special;
      const bool in_text = special != '\t' && special != '\n';
      EXPECT_EQ(find_xml_escape(in, 0, XmlEscapeContext::Attribute), at);
      // A result equal to the size means that nothing was found. TAB and LF give it in text, while
      // CR is found in both contexts.
      EXPECT_EQ(find_xml_escape(in, 0, XmlEscapeContext::Text), in_text ? at : in.size());
      // Starting just behind the lone special byte must find nothing. For at = 19 the start equals
      // the size, which has to be accepted.
      EXPECT_EQ(find_xml_escape(in, at + 1, XmlEscapeContext::Attribute), in.size());
    }
  }
}

TEST(EscapeTest, CharacterReferences) {
  EXPECT_EQ(parse_xml_char_reference("#65").value(), U'A');
  EXPECT_EQ(parse_xml_char_reference("#x10FFFF").value(), U'\U0010FFFF');
  // Control characters are accepted at this level: `#1` parses to U+0001.
  EXPECT_EQ(parse_xml_char_reference("#1").value(), U'\x01');
  EXPECT_FALSE(parse_xml_char_reference("#x110000").ok());
  // Twenty nines exceed even 64 bits, so the parser has to notice the overflow; a wrapped value
  // could look like a valid character.
  EXPECT_FALSE(parse_xml_char_reference("#99999999999999999999").ok());
  EXPECT_FALSE(parse_xml_char_reference("#").ok());
  EXPECT_FALSE(parse_xml_char_reference("#x").ok());
  EXPECT_FALSE(parse_xml_char_reference("#12a").ok());
  // U+10000 comes directly after the two excluded values U+FFFE and U+FFFF, so these lines test
  // both sides of that border.
  EXPECT_TRUE(is_xml_char(U'\U00010000'));
  EXPECT_FALSE(is_xml_char(0xFFFE));
  EXPECT_FALSE(is_xml_char(0xFFFF));
  EXPECT_FALSE(is_xml_char(0x0B));
}

TEST(DecoderTest, LabelsAndErrors) {
  std::string scratch;
  // A decoder made without a label reads UTF-8.
  XmlDecoder utf8;
  EXPECT_EQ(utf8.name(), "UTF-8");
  EXPECT_EQ(utf8.decode("a\xC3\xA9", scratch).value(), "a\xC3\xA9");
  EXPECT_EQ(utf8.decode("ab\xC3", scratch).error(), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(utf8.decode("a\xFF", scratch).error(),
            "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(utf8.decode("\xE2\x82x", scratch).error(),
            "invalid utf-8 sequence of 2 bytes from index 0");

  // Labels are matched without regard to case or surrounding spaces, and `name` returns the
  // canonical spelling and not the label that was passed in.
  EXPECT_EQ(XmlDecoder::for_label(" Latin1 ")->name(), "windows-1252");
  EXPECT_EQ(XmlDecoder::for_label("SJIS")->name(), "Shift_JIS");
  EXPECT_FALSE(XmlDecoder::for_label("klingon").has_value());

  auto w1252 = *XmlDecoder::for_label("windows-1252");
  // Byte 80 is the euro sign, three bytes in UTF-8, and 81 maps to the control character U+0081
  // instead of failing.
  EXPECT_EQ(w1252.decode("\x80\x81\xE9", scratch).value(), "\xE2\x82\xAC\xC2\x81\xC3\xA9");
  auto w1253 = *XmlDecoder::for_label("windows-1253");
  // AA has no character in windows-1253, so a single-byte encoding can fail as well.
  EXPECT_EQ(w1253.decode("\xAA", scratch).error(), "cannot decode input using windows-1253");
  auto sjis = *XmlDecoder::for_label("shift_jis");
  EXPECT_EQ(sjis.decode("\x82\xA0", scratch).value(), "\xE3\x81\x82");
  // 82 is the first half of a double-byte character; without its second byte the input is an error
  // and not a shortened result.
  EXPECT_EQ(sjis.decode("\x82", scratch).error(), "cannot decode input using Shift_JIS");
  auto le = XmlDecoder::utf16le();
  // The explicit length 6 is needed because the bytes contain NULs. They form the units 0041, D83D
  // and DE00, the last two being the surrogate pair for U+1F600.
  EXPECT_EQ(le.decode(std::string("A\0=\xD8\x00\xDE", 6), scratch).value(), "A\xF0\x9F\x98\x80");
  EXPECT_FALSE(le.decode(std::string("\x00\xD8", 2), scratch).ok());
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

// Builds UTF-16 bytes with a byte order mark in front on each call, so a piece that is to be
// joined to another must first lose its two leading bytes. Code units are written one by one, so a
// surrogate pair comes out as four bytes.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  }
  return out;
}

TEST(TokenizerTest, Utf16InputReadsAsUtf8WithInputPositions) {
  const std::u16string doc =
      u"<?xml version='1.0' encoding='UTF-16'?><r a='\u00e9'>x\U0001F600</r>";
  for (const bool be : {false, true}) {
    const std::string input = utf16(doc, be);
    for (const std::size_t window : {std::size_t{1}, std::size_t{3}, kXmlBufferSize}) {
      // Content and attributes arrive as UTF-8 for both byte orders. The windows of 1 and 3 bytes
      // also split the two-byte units themselves.
      EXPECT_EQ(events(input, window),
                "D( version='1.0' encoding='UTF-16')S(r| a='\xC3\xA9')T(x\xF0\x9F\x98\x80)E(r)$");
      XmlTokenizer tok(BudgetedByteSource::over_bytes(input, kXmlEventByteLimit, window));
      std::string buffer;
      ASSERT_TRUE(tok.next(buffer).ok());
      // Two bytes of mark and 39 declaration characters of two bytes each make 80: positions refer
      // to the UTF-16 input and not to the converted text.
      EXPECT_EQ(tok.position(), 2u + 2 * 39);
      while (tok.next(buffer).value().kind != XmlEventKind::Eof) {
      }
      EXPECT_EQ(tok.position(), input.size());
    }
  }
  // The budget counts input bytes: the text "x" plus the surrogate pair take 6.
  const std::string input = utf16(u"<r>x\U0001F600</r>", false);
  XmlTokenizer tok(BudgetedByteSource::over_bytes(input));
  std::string buffer;
  ASSERT_TRUE(tok.next(buffer).ok());
  // One byte short of the 6 needed. The budget is lowered after the start tag, so it is the text
  // event that fails.
  tok.source().set_budget(5);
  EXPECT_FALSE(tok.next(buffer).ok());
}

TEST(TokenizerTest, Utf16UnpairedSurrogateFailsWhenReached) {
  std::string input = utf16(u"<r>ab", false);
  // D800 in little-endian order, with the length given because the first byte is NUL. The unit
  // after it is `<`, which cannot complete the pair.
  input += std::string("\x00\xD8", 2);
  input += utf16(u"</r>", false).substr(2);
  // The text before the bad unit cannot end: its end is not known.
  EXPECT_EQ(events(input), "S(r|)!cannot decode input using UTF-16LE");
  // The extra `x` is half of a UTF-16 unit. The complete element before it is still delivered, and
  // the error comes with the next call.
  EXPECT_EQ(events(utf16(u"<r/>", true) + "x"), "M(r|)!cannot decode input using UTF-16BE");
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

TEST(TokenizerTest, LegacyDoubleByteNames) {
  // U+8868 in Shift_JIS is 0x95 0x5C: its second byte is the ASCII backslash.
  const std::string input =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r\x95\x5C a=\"1\">\x95\x5C</r\x95\x5C>";
  XmlTokenizer tok(BudgetedByteSource::over_bytes(input));
  std::string buffer;
  ASSERT_EQ(tok.next(buffer).value().kind, XmlEventKind::Decl);
  auto start = tok.next(buffer);
  ASSERT_TRUE(start.ok()) << start.error().description;
  std::string scratch;
  // The name reached the tokenizer as the raw bytes 72 95 5C, and the 5C must not end it. Decoded,
  // it is `r` followed by U+8868.
  EXPECT_EQ(tok.decoder().decode(start.value().content, scratch).value(), "r\xE8\xA1\xA8");
  ASSERT_TRUE(tok.next(buffer).ok());
  // An End event here also shows that the closing name matched the opening one, as a mismatch
  // gives an error.
  EXPECT_EQ(tok.next(buffer).value().kind, XmlEventKind::End);
}

}  // namespace
}  // namespace zorva
