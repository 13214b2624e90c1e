// Opening of the streaming XLIFF/TMX reader (root element, document header, languages) and the
// document-level rules of its XML event loop, with their exact messages and limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "zorva/common/tempfile.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/xml/byte_source.hpp"

namespace zorva {
namespace {

// Braced initialisers fill these in order, so Opts{{}, {}, true} means no requested languages and
// strict checking.
struct Opts {
  OptString source;
  OptString target;
  bool strict = false;
};

// Opening already reads up to the first unit that stays open, or to the end of input, so an early
// fault shows up in this result and not in a batch.
Result<InterchangeReader, InterchangeError> open_doc(std::string doc, bool xliff, Opts o = {}) {
  return start_interchange_reader(BudgetedByteSource::over_owned_bytes(std::move(doc)), xliff,
                                  o.source, o.target, ReadMode::Full, o.strict, "/tmp");
}

// The prefix marks errors held as XmlError. A table row without it therefore also checks that the
// message came from another kind of error.
std::string shown(const InterchangeError& e) {
  return (std::holds_alternative<XmlError>(e.value) ? "invalid XML: " : "") + error_text(e);
}

// After a failure sources keeps the units read before it; header stays default when opening itself
// fails.
struct Outcome {
  std::vector<std::string> sources;
  std::string error;  // "" when the whole document read
  InterchangeHeader header;
};

// Opens and drains; the error of opening or of a batch ends it. XML parser errors are shown with
// the "invalid XML: " prefix they get at the Python boundary.
Outcome read_doc(std::string doc, bool xliff = true, Opts o = {}) {
  Outcome out;
  auto opened = open_doc(std::move(doc), xliff, o);
  if (!opened.ok()) {
    out.error = shown(opened.error());
    return out;
  }
  InterchangeReader reader = std::move(opened).value();
  for (;;) {
    UnitBatch batch = next_unit_batch(reader, 100);
    // A batch has both units and an error, so the units are taken before the error ends the loop.
    for (const CapturedUnit& u : batch.units) out.sources.push_back(u.source);
    if (batch.error) {
      out.error = shown(*batch.error);
      break;
    }
    if (batch.end) break;
  }
  // Copied after draining, because languages found inside units join the header as they are read.
  out.header = reader.header;
  return out;
}

// The body is the third open element, after xliff and file, so the given text counts as inside the
// root.
std::string xliff(std::string body) {
  return "<xliff version=\"1.2\"><file original=\"f\"><body>" + body + "</body></file></xliff>";
}

struct RuleCase {
  const char* name;
  // A std::string can hold the NUL byte that one row needs. That row passes the length of its
  // unit, 60 bytes, explicitly, since a plain literal would be cut at the NUL; the number must
  // follow any change to the text.
  std::string doc;
  const char* error;  // "" when the document reads
};

TEST(InterchangeReaderTest, DocumentRules) {
  const std::string unit = "<trans-unit id=\"1\"><source>s</source></trans-unit>";
  // An index in a message counts bytes from the start of the run: "long enough text" takes 0 to
  // 15, the refused U+0001 is 16 and " then " takes 17 to 22, so the lone C3 is at 23. That
  // sequence is incomplete because C3 needs a second byte, whereas ED cannot be followed by A0 and
  // FF cannot start a sequence, so those are invalid. An entity declared in the doctype is not
  // expanded: the doctype is accepted and the reference to it fails.
  const RuleCase cases[] = {
      {"declaration first", "<?xml version=\"1.0\"?>" + xliff(unit), ""},
      {"blank before declaration", " <?xml version=\"1.0\"?>" + xliff(unit),
       "XML declaration must be the first token and appear only once"},
      {"declaration after comment", "<!--c--><?xml version=\"1.0\"?>" + xliff(unit),
       "XML declaration must be the first token and appear only once"},
      {"second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + xliff(unit),
       "XML declaration must be the first token and appear only once"},
      {"comment, pi and blanks after root", xliff(unit) + "\n<!--c--><?p x?>\n", ""},
      {"letter after root", xliff(unit) + "x",
       "XML document contains text outside the root element"},
      {"letter before root", "x" + xliff(unit),
       "XML document contains text outside the root element"},
      {"element after root", xliff(unit) + "<x/>",
       "XML document contains an element after the root element"},
      {"cdata before root", "<![CDATA[x]]>" + xliff(unit),
       "XML document contains CDATA outside the root element"},
      {"reference after root", xliff(unit) + "&amp;",
       "XML document contains an entity reference outside the root element"},
      {"doctype before root", "<!DOCTYPE xliff>" + xliff(unit), ""},
      {"doctype twice", "<!DOCTYPE xliff><!DOCTYPE xliff>" + xliff(unit),
       "XML doctype must appear before the root element and only once"},
      {"doctype after root", xliff(unit) + "<!DOCTYPE xliff>",
       "XML doctype must appear before the root element and only once"},
      {"declared entity",
       "<!DOCTYPE xliff [<!ENTITY e \"v\">]>" +
           xliff("<trans-unit id=\"1\"><source>&e;</source></trans-unit>"),
       "unresolved XML entity reference: &e;"},
      {"character references",
       xliff("<trans-unit id=\"1\"><source>&#65;&#x41;&lt;&apos;</source></trans-unit>"), ""},
      {"reference to U+0001", xliff("<trans-unit id=\"1\"><source>&#1;</source></trans-unit>"),
       "XML character reference contains character U+0001, which is not permitted in XML 1.0"},
      {"surrogate reference", xliff("<trans-unit id=\"1\"><source>&#xD800;</source></trans-unit>"),
       "invalid XML character reference: character reference `#xD800` is not a Unicode scalar "
       "value"},
      {"control character in text",
       xliff("<trans-unit id=\"1\"><source>a\x01</source></trans-unit>"),
       "XML text contains character U+0001, which is not permitted in XML 1.0"},
      {"ended inside unit", "<xliff><file><body><trans-unit id=\"1\"><source>s</source>",
       "XML document ended inside a translation unit"},
      {"ended inside root", "<xliff><file><body>" + unit,
       "XML document ended before the root element was closed"},
      {"text between units", xliff(unit + "stray" + unit), ""},
      {"invalid UTF-8 text", xliff("<trans-unit id=\"1\"><source>\xC3</source></trans-unit>"),
       "cannot decode XML text: incomplete utf-8 byte sequence from index 0"},
      // Text and CDATA runs are checked in one pass: an ill-formed sequence anywhere in the run
      // is reported before a refused character, with its index in the whole run.
      {"ill-formed UTF-8 after a refused character",
       xliff("<trans-unit id=\"1\"><source>long enough text\x01 then \xC3</source></trans-unit>"),
       "cannot decode XML text: incomplete utf-8 byte sequence from index 23"},
      {"encoded surrogate before a long run",
       xliff("<trans-unit id=\"1\"><source>\xED\xA0\x80 0123456789</source></trans-unit>"),
       "cannot decode XML text: invalid utf-8 sequence of 1 bytes from index 0"},
      {"noncharacter after a long run",
       xliff("<trans-unit id=\"1\"><source>0123456789abcdef\x7F\t\r\n\xC3\xA9\xEF\xBF\xBE"
             "</source></trans-unit>"),
       "XML text contains character U+FFFE, which is not permitted in XML 1.0"},
      {"NUL at the end of a long run",
       xliff(std::string("<trans-unit id=\"1\"><source>0123456789\0</source></trans-unit>", 60)),
       "XML text contains character U+0000, which is not permitted in XML 1.0"},
      {"every permitted kind of character",
       xliff("<trans-unit id=\"1\"><source>0123456789abcdef\x7F\t\r\n\xC3\xA9\xF0\x9F\x98\x80"
             " and more</source></trans-unit>"),
       ""},
      {"refused character in CDATA",
       xliff("<trans-unit id=\"1\"><source><![CDATA[0123456789\x0B]]></source></trans-unit>"),
       "XML CDATA contains character U+000B, which is not permitted in XML 1.0"},
      {"ill-formed UTF-8 after a refused character in CDATA",
       xliff("<trans-unit id=\"1\"><source><![CDATA[\x01\xFF]]></source></trans-unit>"),
       "cannot decode XML CDATA: invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(read_doc(c.doc).error, c.error) << c.name;
  }
}

// Both numeric references are the letter A, 65 in decimal and 41 in hexadecimal. Inside CDATA
// nothing is decoded, so the ampersand reference stays five characters, and all pieces are joined
// into one source.
TEST(InterchangeReaderTest, ReferencesAndCdataAreCapturedLiterally) {
  const Outcome out =
      read_doc(xliff("<trans-unit id=\"1\"><source>&#65;&#x41;<![CDATA[<b>&amp;]]></source>"
                     "</trans-unit>"));
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.sources.size(), 1u);
  EXPECT_EQ(out.sources[0], "AA<b>&amp;");
}

TEST(InterchangeReaderTest, RootElement) {
  struct Case {
    std::string doc;
    bool xliff;
    const char* error;
    // Rows that must fail leave this empty and it is not read for them. For the XLIFF row with an
    // empty version attribute, the empty string is the expected value itself.
    const char* version;
  };
  // A missing version falls back to 1.4 for TMX and 1.2 for XLIFF, while one written as empty is
  // kept empty. A namespace prefix on the root is accepted, but the name after it must match in
  // case.
  const Case cases[] = {
      {"<tmx version=\"1.4\"><body/></tmx>", false, "", "1.4"},
      {"<tmx><body/></tmx>", false, "", "1.4"},
      {"<xliff version=\"1.2\"/>", false, "expected TMX XML root, found xliff", ""},
      {"<XLIFF/>", true, "expected XLIFF XML root, found XLIFF", ""},
      {"<x:xliff xmlns:x=\"urn:oasis:names:tc:xliff:document:1.2\"/>", true, "", "1.2"},
      {"<xliff/>", true, "", "1.2"},
      {"<xliff version=\"2.1\"/>", true, "", "2.1"},
      {"<xliff version=\"\"/>", true, "", ""},
      {"", true, "XML document does not contain the expected root element", ""},
      {"<?xml version=\"1.0\"?>\n  \n", true,
       "XML document does not contain the expected root element", ""},
      {"<!-- only -->", true, "XML document does not contain the expected root element", ""},
      {"<xliff version=\"1&#1;\"/>", true,
       "XML attribute contains character U+0001, which is not permitted in XML 1.0", ""},
  };
  for (const Case& c : cases) {
    auto opened = open_doc(c.doc, c.xliff);
    // An empty message means the document must open. Otherwise the row ends here, before value()
    // is called on a result that holds an error.
    if (*c.error) {
      ASSERT_FALSE(opened.ok()) << c.doc;
      EXPECT_EQ(error_text(opened.error()), c.error) << c.doc;
      continue;
    }
    ASSERT_TRUE(opened.ok()) << c.doc << ": " << error_text(opened.error());
    const InterchangeReader& r = opened.value();
    EXPECT_EQ(r.header.format_version, c.version) << c.doc;
    EXPECT_EQ(r.header.extensions.at("input_format"), c.xliff ? "xliff" : "tmx");
    EXPECT_EQ(r.header.extensions.contains("xliff_version"), c.xliff) << c.doc;
    if (c.xliff) {
      EXPECT_EQ(r.header.extensions.at("xliff_version"), c.version);
    }
    // For XLIFF a version other than exactly 1.2 sets the flag, so 2.1 and the empty version both
    // do.
    EXPECT_EQ(r.xliff2, c.xliff && std::string_view(c.version) != "1.2") << c.doc;
    // No row that opens holds a unit, so opening runs through to the end of input.
    EXPECT_TRUE(r.end_of_input) << c.doc;
  }
}

// Locales are normalised, en_us to en-US, and the language is the part before the hyphen.
TEST(InterchangeReaderTest, Xliff2RootLanguages) {
  auto opened = open_doc("<xliff version=\"2.0\" srcLang=\"en_us\" trgLang=\"de\"/>", true);
  ASSERT_TRUE(opened.ok());
  const InterchangeHeader& h = opened.value().header;
  EXPECT_EQ(h.source_locale, "en-US");
  EXPECT_EQ(h.source_language, "en");
  EXPECT_EQ(h.target_locales, std::vector<std::string>{"de"});
  EXPECT_EQ(h.target_locale, "de");
  EXPECT_EQ(h.target_language, "de");

  // Requested languages come first: fr replaces the root's en, and de precedes the root's "it".
  // The single-target fields are filled for one target locale; with two they are unset.
  auto requested =
      open_doc("<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"it\"/>", true, Opts{"fr", "de"});
  ASSERT_TRUE(requested.ok());
  const InterchangeHeader& r = requested.value().header;
  EXPECT_EQ(r.source_locale, "fr");
  EXPECT_EQ(r.target_locales, (std::vector<std::string>{"de", "it"}));
  EXPECT_FALSE(r.target_locale.has_value());
  EXPECT_FALSE(r.target_language.has_value());
}

TEST(InterchangeReaderTest, HeaderLanguages) {
  InterchangeHeader h;
  set_header_source_language(h, "*all*");
  EXPECT_FALSE(h.source_locale.has_value());
  set_header_source_language(h, "");
  EXPECT_FALSE(h.source_locale.has_value());
  // Only the exact TMX wildcard is passed over; its upper-case form is a (normalised) locale.
  set_header_source_language(h, "*ALL*");
  EXPECT_EQ(h.source_locale, "*all*");
  // The source locale is set once: a later en does not replace it.
  set_header_source_language(h, "en");
  EXPECT_EQ(h.source_locale, "*all*");

  // Repeats are judged after normalising, so de_de and de-DE make one entry.
  add_header_target_language(h, "de_de");
  add_header_target_language(h, "de-DE");
  EXPECT_EQ(h.target_locales, std::vector<std::string>{"de-DE"});
  EXPECT_EQ(h.target_locale, "de-DE");
  add_header_target_language(h, "de-AT");
  add_header_target_language(h, "");
  // This list runs parallel to the locales and keeps repeats: de-DE and de-AT each add de. The
  // empty string added nothing.
  EXPECT_EQ(h.target_languages, (std::vector<std::string>{"de", "de"}));
  EXPECT_FALSE(h.target_locale.has_value());

  const DocumentHeader d = to_document_header(h);
  EXPECT_EQ(d.source_locale, "*all*");
  EXPECT_EQ(d.target_locales.size(), 2u);
}

// Past a handful of target locales the header looks them up through its index; the list keeps
// its order without repeats whether the header was built in place, copied or assigned midway.
TEST(InterchangeReaderTest, ManyTargetLanguages) {
  InterchangeHeader h;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    add_header_target_language(h, "x" + std::to_string(i));
    // Case is normalised and i / 2 is at most i, so the locale is already there: i = 5 adds x5,
    // and then X2 finds x2.
    add_header_target_language(h, "X" + std::to_string(i / 2));  // repeats an earlier locale
    expected.push_back("x" + std::to_string(i));
  }
  EXPECT_EQ(h.target_locales, expected);
  InterchangeHeader copy = h;
  EXPECT_EQ(copy, h);
  // x7 was added before the copy was made, so it is recognised as a repeat only if the copy can
  // still look up the older locales; de is new and must be added.
  add_header_target_language(copy, "x7");
  add_header_target_language(copy, "de");
  InterchangeHeader assigned;
  // Assigning to an existing object is a different operation from the copy construction above, so
  // it too is tried with a known locale and a new one.
  assigned = copy;
  add_header_target_language(assigned, "de");
  add_header_target_language(assigned, "fr");
  expected.push_back("de");
  EXPECT_EQ(copy.target_locales, expected);
  expected.push_back("fr");
  EXPECT_EQ(assigned.target_locales, expected);
  EXPECT_EQ(assigned.target_languages.size(), expected.size());
  EXPECT_FALSE(assigned.target_locale.has_value());

  // A TMX unit with a tuv in each of many languages, some repeated in other spellings.
  std::string doc = R"(<tmx version="1.4"><header srclang="en"/><body><tu><tuv xml:lang="en">)"
                    "<seg>s</seg></tuv>";
  // i from 0 to 1999 gives l0 to l1999; from 2000 on, L0 to L999 repeat the first thousand in
  // upper case. That leaves 2000 distinct targets, and en, the source, is not among them.
  for (int i = 0; i < 3000; ++i)
    doc += std::string("<tuv xml:lang=\"") + (i < 2000 ? "l" : "L") + std::to_string(i % 2000) +
           "\"><seg>t</seg></tuv>";
  doc += "</tu></body></tmx>";
  const Outcome read = read_doc(doc, false);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.header.target_locales.size(), 2000u);
  EXPECT_EQ(read.header.target_locales.front(), "l0");
  EXPECT_EQ(read.header.target_locales.back(), "l1999");
}

TEST(InterchangeReaderTest, OpeningStopsAtTheFirstUnit) {
  auto opened = open_doc(xliff("<trans-unit id=\"a\"/><trans-unit id=\"b\"><source>x</source>"
                               "</trans-unit>"),
                         true);
  ASSERT_TRUE(opened.ok());
  InterchangeReader& r = opened.value();
  // The empty unit before the first unit with content waits in the queue; the second is open.
  ASSERT_EQ(r.queue.size(), 1u);
  EXPECT_EQ(r.queue.front().unit_id, "a");
  EXPECT_TRUE(r.capture.has_value());
  EXPECT_FALSE(r.end_of_input);
  // The batch hands out the queued unit before the one still open, which keeps document order.
  // With a limit of 10 and two units left, reading reaches the end of input, so end is set in the
  // same batch.
  UnitBatch batch = next_unit_batch(r, 10);
  ASSERT_EQ(batch.units.size(), 2u);
  EXPECT_EQ(batch.units[0].unit_id, "a");
  EXPECT_EQ(batch.units[1].source, "x");
  EXPECT_TRUE(batch.end);
}

// The file element comes before any unit, so the fault is met while opening. It is held as
// XmlError, unlike the failures in the document rules table.
TEST(InterchangeReaderTest, DuplicateAttributeOutsideUnitsFailsWhileOpening) {
  auto opened = open_doc("<xliff><file id=\"1\" id=\"2\"><body/></file></xliff>", true);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(std::holds_alternative<XmlError>(opened.error().value));
}

TEST(InterchangeReaderTest, StrictMarkup) {
  // EF BF BE is well-formed UTF-8 for U+FFFE, a character XML 1.0 excludes. Without strict
  // checking it is passed over inside a comment.
  const std::string doc = xliff("<!--\xEF\xBF\xBE--><trans-unit id=\"1\"/>");
  EXPECT_EQ(read_doc(doc).error, "");
  EXPECT_EQ(read_doc(doc, true, Opts{{}, {}, true}).error,
            "XML comment contains character U+FFFE, which is not permitted in XML 1.0");
  const std::string pi = xliff("<?p \x01?>");
  EXPECT_EQ(read_doc(pi, true, Opts{{}, {}, true}).error,
            "XML processing instruction contains character U+0001, which is not permitted in "
            "XML 1.0");
}

TEST(InterchangeReaderTest, EncodingsOfTheDocument) {
  // E9 is the ISO-8859-1 byte for U+00E9 and comes back as C3 A9: captured text is UTF-8 whatever
  // the document's encoding.
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                            xliff("<trans-unit id=\"1\"><source>caf\xE9</source></trans-unit>");
  Outcome out = read_doc(latin);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.sources[0], "caf\xC3\xA9");

  std::u16string doc16 =
      u"<xliff version=\"1.2\"><file><body><trans-unit id=\"1\"><source>\u00e9\U0001F600</source>"
      u"</trans-unit></body></file></xliff>";
  // FF FE is the little-endian byte order mark. This document has no XML declaration, so no
  // encoding name backs it up.
  std::string le = "\xFF\xFE";
  // The loop goes over UTF-16 code units, low byte first. U+1F600 is the pair D83D DE00, written
  // as 3D D8 00 DE, and must come back as the four bytes F0 9F 98 80.
  for (const char16_t u : doc16) {
    le.push_back(static_cast<char>(u & 0xFF));
    le.push_back(static_cast<char>(u >> 8));
  }
  out = read_doc(le);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.sources[0], "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(InterchangeReaderTest, OpeningAPath) {
  // The explicit length keeps the NUL inside the path; a plain literal would end after the a.
  auto nul = open_interchange_reader(std::string_view("a\0b", 3), true, {}, {}, ReadMode::Full,
                                     false, "/tmp");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(error_text(nul.error()), "file name contained an unexpected NUL byte");
  auto missing = open_interchange_reader("/nonexistent/zorva.xlf", true, {}, {}, ReadMode::Full,
                                         false, "/tmp");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");

  // A writable array, because mkstemp puts the real name over the X characters.
  char path[] = "/tmp/zorva-reader-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string doc = xliff("<trans-unit id=\"1\"><source>s</source></trans-unit>");
  ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  close(fd);
  auto opened = open_interchange_reader(path, true, {}, {}, ReadMode::Full, false, "/tmp");
  // The unit below is still read after the name is gone, so the reader must not go back to the
  // path once it has opened.
  unlink(path);
  ASSERT_TRUE(opened.ok());
  UnitBatch batch = next_unit_batch(opened.value(), 5);
  ASSERT_EQ(batch.units.size(), 1u);
  EXPECT_TRUE(batch.end);
}

// The 64 MiB limits count input bytes: one event, and one unit from its start tag on.
TEST(InterchangeReaderTest, EventAndUnitBudgets) {
  const std::string limit = "XML event or translation unit exceeds 64 MiB";
  {
    std::string doc = "<xliff><file><body>";
    // One text event of 65 MiB, just over the limit and outside any unit.
    doc.append(65u << 20, 'x');
    doc += "</body></file></xliff>";
    EXPECT_EQ(read_doc(std::move(doc)).error, "invalid XML: " + limit);
  }
  {
    // Two units of 40 MiB each: the budget starts afresh at each unit.
    std::string doc = "<xliff><file><body>";
    // This is 80 MiB in total but 40 in each unit, so a budget kept for the whole document would
    // refuse it.
    for (int i = 0; i < 2; ++i) {
      doc += "<trans-unit id=\"u" + std::to_string(i) + "\"><source>";
      doc.append(40u << 20, 'a');
      doc += "</source></trans-unit>";
    }
    doc += "</body></file></xliff>";
    const Outcome out = read_doc(std::move(doc));
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.sources.size(), 2u);
  }
  {
    // One unit whose events are each below the limit but which spans more than 64 MiB.
    std::string doc = "<xliff><file><body><trans-unit id=\"1\"><source>";
    // 33 + 33 = 66 MiB: each text event passes by itself, but the sum over the unit does not.
    doc.append(33u << 20, 'a');
    doc += "</source><target>";
    doc.append(33u << 20, 'b');
    doc += "</target></trans-unit></body></file></xliff>";
    EXPECT_EQ(read_doc(std::move(doc)).error, "invalid XML: " + limit);
  }
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

TEST(InterchangeReaderTest, EmptyUnitElements) {
  // An empty XLIFF 2 unit gives no unit and leaves no unit context; an empty segment is a unit.
  auto opened = open_doc(
      "<xliff version=\"2.0\" srcLang=\"en\"><file id=\"f\"><unit id=\"u1\"/>"
      "<unit id=\"u2\"><segment id=\"s\"/></unit></file></xliff>",
      true);
  ASSERT_TRUE(opened.ok()) << error_text(opened.error());
  InterchangeReader& r = opened.value();
  EXPECT_TRUE(r.end_of_input);
  // Context left behind by u1 or u2 would carry over to whatever follows, so both the flag and the
  // id must be cleared.
  EXPECT_FALSE(r.xliff2_unit_open);
  EXPECT_FALSE(r.xliff2_unit_id.has_value());
  ASSERT_EQ(r.queue.size(), 1u);
  // The ids of an XLIFF 2 unit and its segment are joined by a colon.
  EXPECT_EQ(r.queue.front().unit_id, "u2:s");
}

TEST(InterchangeReaderTest, TextBetweenUnitsIsRetainedNotCaptured) {
  auto opened = open_doc(
      "<xliff version=\"1.2\"><file original=\"f\"><body>"
      "<trans-unit id=\"1\"><source>a</source></trans-unit>stray"
      "<trans-unit id=\"2\"><source>b</source></trans-unit></body></file></xliff>",
      true);
  ASSERT_TRUE(opened.ok());
  InterchangeReader& r = opened.value();
  // A limit of 1 leaves the second unit unread, so the reader can be stepped by hand up to its
  // start tag.
  UnitBatch first = next_unit_batch(r, 1);
  ASSERT_EQ(first.units.size(), 1u);
  EXPECT_EQ(first.units[0].source, "a");
  // Once the second unit has begun, body holds the stray text as a child.
  while (!r.capture) ASSERT_TRUE(step_xml_event(r).ok());
  // Depth is checked before indexing: 0 is xliff, 1 is file and 2 is body.
  ASSERT_GE(r.retained.depth(), 3u);
  const RetainedElement& body = r.retained.stack[2];
  EXPECT_EQ(body.name, "body");
  // There is one child although the first unit has been read too: a finished unit is not kept in
  // the body.
  ASSERT_EQ(body.children.size(), 1u);
  EXPECT_EQ(body.children[0].text, "stray");
  // body refers into the retained stack, which further reading changes, so it is not used after
  // this call.
  UnitBatch rest = next_unit_batch(r, 5);
  ASSERT_EQ(rest.units.size(), 1u);
  EXPECT_EQ(rest.units[0].source, "b");
  EXPECT_TRUE(rest.end);
}

}  // namespace
}  // namespace zorva
