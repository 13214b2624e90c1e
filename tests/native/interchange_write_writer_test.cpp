// XLIFF 1.2 and TMX 1.4 writer: escaping and XML 1.0 characters, documents, headers and units,
// and what a failed or dropped writer leaves behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interchange_write_util.hpp"
#include "scratch_dir.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/interchange/write/writer.hpp"

namespace zorva {
namespace {

namespace fs = std::filesystem;
using namespace testing_util;

class TempDir : public ScratchDir {
 public:
  // Each test creates its own directory object, so files of the same name in different tests do
  // not meet.
  TempDir() : ScratchDir("zorva-writer") {}
};

// A light unit record with the fields the writer reads.
struct Unit {
  // The order of the fields matters: the tests fill this record by position, as id, source,
  // variants, status, target, extensions.
  std::string unit_id;
  std::string source;
  Pairs variants;
  // "unknown" produces neither a state attribute in XLIFF nor an x-status property in TMX.
  std::string status = "unknown";
  // No value and an empty string are different: without a value the writer may look for a target
  // among the variants.
  std::optional<std::string> target;
  ExtensionMap extensions;
};

// The text is filled in even when an error occurred, so tests can check exactly how far the writer
// got.
struct Written {
  std::string text;
  std::optional<std::string> error;  // the first error met, as text
};

// Writes a whole document with the given units and returns the file and the first error.
Written write_document(InterchangeKind kind, const DocumentHeader& header,
                       const std::vector<Unit>& units, bool keep_empty = true,
                       std::string_view datatype = "plaintext") {
  // The directory object has to live until the file has been read at the end of the function.
  TempDir dir;
  const fs::path path = dir.file("out.xml");
  Written out;
  {
    // The writer lives only inside this block. Leaving the block destroys it and lets its buffered
    // bytes reach the file before the file is read.
    auto writer = write_interchange_header(direct_output(path.string()), kind, header, datatype);
    if (!writer) {
      out.error = error_text(writer.error());
    } else {
      for (const Unit& unit : units) {
        auto written = write_interchange_unit(writer.value(), unit, keep_empty, header);
        if (!written) {
          out.error = error_text(written.error());
          // Stops at the first refused unit, so later units neither add bytes nor replace the
          // error.
          break;
        }
      }
      // Finishing writes the closing tags, so it is skipped after an error and the file shows the
      // partial document as the writer left it.
      if (!out.error) {
        auto finished = finish_interchange_output(std::move(writer).value());
        if (!finished) out.error = error_text(finished.error());
      }
    }
  }
  out.text = read_file(path);
  return out;
}

// ---- characters and escaping

TEST(XmlEscape, TextEscapesFiveCharactersAndCarriageReturn) {
  // A carriage return becomes a character reference because an XML parser turns a literal one into
  // a line feed; tab and line feed stay as they are. Text that already looks escaped is escaped
  // again, so "&amp;" gives "&amp;amp;" and reads back as the original five characters.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {R"(say "hi" isn't 'it')", "say &quot;hi&quot; isn&apos;t &apos;it&apos;"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr&#xD;"},
      {"crlf\r\n", "crlf&#xD;\n"},
      {"&amp;", "&amp;amp;"},
      {"]]>", "]]&gt;"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escaped(c.in), c.out) << c.in;
}

TEST(XmlChars, XmlOneCharRule) {
  // first_bad is the first code point outside the XML 1.0 character range. Bytes that are not
  // valid UTF-8 are reported as U+FFFD, while a properly encoded U+FFFD is a legal character and
  // passes. The pairs around U+D7FF, U+E000 and U+FFFD test the edges of the allowed ranges.
  const struct {
    std::string text;
    std::optional<char32_t> first_bad;
  } cases[] = {
      {"", std::nullopt},
      {"\t\n\r text", std::nullopt},
      {std::string("a\0b", 3), char32_t(0)},
      {"a\x01", char32_t(1)},
      {"\x1F", char32_t(0x1F)},
      {"\x7F", std::nullopt},
      {"\xED\x9F\xBF", std::nullopt},  // U+D7FF
      {"\xEE\x80\x80", std::nullopt},  // U+E000
      {"\xEF\xBF\xBD", std::nullopt},  // U+FFFD
      {"ok\xEF\xBF\xBE", char32_t(0xFFFE)},
      {"\xEF\xBF\xBF", char32_t(0xFFFF)},
      {"\xF0\x90\x80\x80", std::nullopt},  // U+10000
      {"\xF4\x8F\xBF\xBF", std::nullopt},  // U+10FFFF
      {"\xFF", char32_t(0xFFFD)},          // not UTF-8
      {"\xED\xA0\x80", char32_t(0xFFFD)},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_non_xml_char(c.text), c.first_bad) << c.text;
    // The yes or no check has to agree with the search for every text, including the empty one,
    // which is valid.
    EXPECT_EQ(is_xml_char_text(c.text), !c.first_bad.has_value()) << c.text;
  }
}

// ---- document writer

TEST(InterchangeWriter, XliffDocumentIsOneLine) {
  Unit unit{"u1", "Hello", {}, "translated", "Hallo", {}};
  const Written out =
      write_document(InterchangeKind::Xliff12, make_header("en", "de"), {unit}, true, "html");
  // The error is dereferenced only when the assertion fails, which is exactly when it holds a
  // value.
  ASSERT_FALSE(out.error) << *out.error;
  // The comparison covers the whole file: there are no line breaks between elements, only one
  // newline after the root's end tag. The datatype is the argument passed to the writer, here
  // "html".
  EXPECT_EQ(out.text, std::string(kDecl) +
                          R"(<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">)"
                          R"(<file original="zorva" datatype="html" source-language="en" )"
                          R"(target-language="de"><header/><body>)"
                          R"(<trans-unit id="u1"><source>Hello</source>)"
                          R"(<target state="translated">Hallo</target></trans-unit>)"
                          "</body></file></xliff>\n");
}

TEST(InterchangeWriter, XliffHeaderTargetLanguageOnlyWhenPresent) {
  // A missing target locale leaves the attribute out, while an empty one is written as
  // target-language="". The two must not be merged, or a reader could not tell them apart.
  const Written none =
      write_document(InterchangeKind::Xliff12, make_header("en", std::nullopt), {});
  EXPECT_NE(none.text.find(R"(source-language="en"><header/>)"), std::string::npos) << none.text;
  const Written empty = write_document(InterchangeKind::Xliff12, make_header("en", ""), {});
  EXPECT_NE(empty.text.find(R"(source-language="en" target-language=""><header/>)"),
            std::string::npos)
      << empty.text;
}

TEST(InterchangeWriter, XliffEscapesTextsAndAttributes) {
  // The quote in the id needs escaping because it would end the attribute. With no target and no
  // variants, no target element is written at all.
  Unit unit{"a\"b", "x & <y> 'z'", {}, "unknown", std::nullopt, {}};
  const Written out =
      write_document(InterchangeKind::Xliff12, make_header("en", std::nullopt), {unit});
  EXPECT_EQ(body_of(out.text),
            R"(<trans-unit id="a&quot;b"><source>x &amp; &lt;y&gt; &apos;z&apos;</source>)"
            "</trans-unit>");
}

TEST(InterchangeWriter, XliffUnitAttributesAndState) {
  // XLIFF states are coarser than the statuses: "draft" and "rejected" both become
  // needs-translation, so the exact word goes into zorva:status. The namespace is declared only on
  // units that carry a zorva attribute. An original unit id is written when it differs from the
  // id: "u" on unit "u" adds nothing, while "orig" and even an empty value do. Attributes come in
  // a fixed order, whatever the order of the extensions, and an empty "space" is dropped.
  const struct {
    std::string status;
    Pairs extensions;
    std::string start_tag;
    std::string target;
  } cases[] = {
      {"translated",
       {{"unit_id", "u"}},
       R"(<trans-unit id="u">)",
       R"(<target state="translated">t</target>)"},
      {"new", {}, R"(<trans-unit id="u">)", R"(<target state="new">t</target>)"},
      {"reviewed", {}, R"(<trans-unit id="u">)", R"(<target state="needs-review-l10n">t</target>)"},
      {"approved", {}, R"(<trans-unit id="u">)", R"(<target state="final">t</target>)"},
      {"unknown", {}, R"(<trans-unit id="u">)", R"(<target>t</target>)"},
      {"odd", {}, R"(<trans-unit id="u">)", R"(<target>t</target>)"},
      {"rejected",
       {},
       R"(<trans-unit id="u" xmlns:zorva="urn:zorva:provenance:1" zorva:status="rejected">)",
       R"(<target state="needs-translation">t</target>)"},
      {"draft",
       {},
       R"(<trans-unit id="u" xmlns:zorva="urn:zorva:provenance:1" zorva:status="draft">)",
       R"(<target state="needs-translation">t</target>)"},
      {"approved",
       {{"unit_id", "orig"}},
       R"(<trans-unit id="u" xmlns:zorva="urn:zorva:provenance:1" zorva:original-unit-id="orig">)",
       R"(<target state="final">t</target>)"},
      {"unknown",
       {{"unit_id", ""}},
       R"(<trans-unit id="u" xmlns:zorva="urn:zorva:provenance:1" zorva:original-unit-id="">)",
       R"(<target>t</target>)"},
      {"unknown",
       {{"segment_id", ""}},
       R"(<trans-unit id="u" xmlns:zorva="urn:zorva:provenance:1" zorva:original-segment-id="">)",
       R"(<target>t</target>)"},
      {"draft",
       {{"space", "preserve"}, {"segment_id", "s1"}, {"unit_id", "p"}},
       R"(<trans-unit id="u" xmlns:zorva="urn:zorva:provenance:1" zorva:status="draft" )"
       R"(zorva:original-unit-id="p" zorva:original-segment-id="s1" xml:space="preserve">)",
       R"(<target state="needs-translation">t</target>)"},
      {"unknown", {{"space", ""}}, R"(<trans-unit id="u">)", R"(<target>t</target>)"},
  };
  for (const auto& c : cases) {
    // Each case becomes a document of its own with one unit, so a wrong tag points to a single
    // row.
    Unit unit{"u", "s", {}, c.status, "t", ExtensionMap{c.extensions}};
    const Written out = write_document(InterchangeKind::Xliff12, make_header("en", "de"), {unit});
    EXPECT_EQ(body_of(out.text), c.start_tag + "<source>s</source>" + c.target + "</trans-unit>")
        << c.status;
  }
}

TEST(InterchangeWriter, XliffTargetChosenFromVariantsByNormalisedLocale) {
  // Locales are compared after normalising case and separator, so "de_de" matches the header's
  // "de-DE". The "fr" variant comes first but is passed over.
  Unit from_variant{"u", "s", {{"fr", "F"}, {"de_de", "D"}}, "unknown", std::nullopt, {}};
  // A matching variant with empty text still counts as a target and gives an empty target element,
  // not a missing one.
  Unit empty_variant{"v", "s", {{"de-DE", ""}}, "unknown", std::nullopt, {}};
  // Two variants match the header's locale here, which would be an error if the target had to be
  // chosen from them. The unit's own target "T" is taken first, so they cause none.
  Unit own_target{"w", "s", {{"de_de", "D"}, {"DE-de", "E"}}, "unknown", "T", {}};
  const Written out = write_document(InterchangeKind::Xliff12, make_header("en", "de-DE"),
                                     {from_variant, empty_variant, own_target});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(body_of(out.text),
            "<trans-unit id=\"u\"><source>s</source><target>D</target></trans-unit>"
            "<trans-unit id=\"v\"><source>s</source><target></target></trans-unit>"
            "<trans-unit id=\"w\"><source>s</source><target>T</target></trans-unit>");

  // No target locale in the header: variants are not looked at.
  const Written no_locale =
      write_document(InterchangeKind::Xliff12, make_header("en", std::nullopt), {from_variant});
  EXPECT_EQ(body_of(no_locale.text), "<trans-unit id=\"u\"><source>s</source></trans-unit>");
}

TEST(InterchangeWriter, XliffDuplicateTargetsStopTheUnit) {
  Unit ok{"a", "s", {}, "unknown", std::nullopt, {}};
  // "de_de" and "DE-de" are the same locale once normalised, so no single target can be chosen.
  // The "fr" variant between them shows that the duplicates need not be neighbours.
  Unit twice{"u", "s", {{"de_de", "D"}, {"fr", "F"}, {"DE-de", "E"}}, "unknown", std::nullopt, {}};
  const Written out =
      write_document(InterchangeKind::Xliff12, make_header("en", "de-DE"), {ok, twice});
  ASSERT_TRUE(out.error);
  // The message names the unit and spells the locale as the header does, not as either variant
  // does.
  EXPECT_EQ(*out.error, "translation unit u has duplicate targets for de-DE");
  // The file keeps what was written, up to the unit's source, without closing tags.
  EXPECT_TRUE(
      out.text.ends_with("<trans-unit id=\"a\"><source>s</source></trans-unit>"
                         "<trans-unit id=\"u\"><source>s</source>"))
      << out.text;
}

TEST(InterchangeWriter, TmxDocument) {
  DocumentHeader header = make_header("en-US", "de-DE");
  header.export_timestamp = "20240102T030405Z";
  // Keys starting with "property." become header props named by the rest of the key and sorted by
  // that name: "", "a", "ab", "b". An empty tool_name is still written as an empty creationtool
  // instead of the default, data_type sets the datatype, and "other" is not written.
  header.extensions.entries = {
      {"property.b", "B"},    {"tool_name", ""},     {"property.ab", "AB&"}, {"property.a", "A"},
      {"admin_locale", "fr"}, {"property.", "root"}, {"data_type", "html"},  {"other", "x"}};
  // The language versions are written as source, target, then variants in their own order. The
  // empty "it" variant appears because write_document keeps empty variants by default.
  Unit with_target{"u1",         "Hi",    {{"fr", "Salut"}, {"it", ""}},
                   "translated", "Hallo", ExtensionMap{{{"unit_id", "tu-1"}}}};
  // An empty unit_id gives no tuid, and the unit's own id "u2" does not stand in for it. The empty
  // source still gets its segment.
  Unit plain{"u2", "", {}, "unknown", std::nullopt, ExtensionMap{{{"unit_id", ""}}}};
  const Written out = write_document(InterchangeKind::Tmx14, header, {with_target, plain});
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.text, std::string(kDecl) +
                          R"(<tmx version="1.4"><header creationtool="" creationtoolversion="0.1" )"
                          R"(segtype="sentence" o-tmf="zorva" adminlang="fr" srclang="en-US" )"
                          R"(datatype="html" creationdate="20240102T030405Z">)"
                          R"(<prop type="">root</prop><prop type="a">A</prop>)"
                          R"(<prop type="ab">AB&amp;</prop><prop type="b">B</prop></header><body>)"
                          R"(<tu tuid="tu-1"><prop type="x-status">translated</prop>)"
                          R"(<tuv xml:lang="en-US"><seg>Hi</seg></tuv>)"
                          R"(<tuv xml:lang="de-DE"><seg>Hallo</seg></tuv>)"
                          R"(<tuv xml:lang="fr"><seg>Salut</seg></tuv>)"
                          R"(<tuv xml:lang="it"><seg></seg></tuv></tu>)"
                          R"(<tu><tuv xml:lang="en-US"><seg></seg></tuv></tu>)"
                          "</body></tmx>\n");
}

TEST(InterchangeWriter, TmxHeaderDefaultsAndEmptyVariantsSkipped) {
  // Passing false for keep_empty drops the empty "fr" variant and keeps "it".
  Unit unit{"u", "s", {{"fr", ""}, {"it", "I"}}, "unknown", std::nullopt, {}};
  const Written out =
      write_document(InterchangeKind::Tmx14, make_header("en", std::nullopt), {unit}, false);
  ASSERT_FALSE(out.error) << *out.error;
  // Without extensions the header falls back to defaults: adminlang is "en" like the source, and
  // datatype is "text" although "plaintext" was passed, so TMX does not use that argument. The
  // props and the creation date are left out, and the unit has no tuid because it has no unit_id
  // extension.
  EXPECT_EQ(out.text, std::string(kDecl) +
                          R"(<tmx version="1.4"><header creationtool="zorva" )"
                          R"(creationtoolversion="0.1" segtype="sentence" o-tmf="zorva" )"
                          R"(adminlang="en" srclang="en" datatype="text"></header><body>)"
                          R"(<tu><tuv xml:lang="en"><seg>s</seg></tuv>)"
                          R"(<tuv xml:lang="it"><seg>I</seg></tuv></tu></body></tmx>)"
                          "\n");
}

TEST(InterchangeWriter, TmxTargetWithoutTargetLocaleFails) {
  // The unit has a target, but the header names no locale for it, and a TMX segment needs a
  // language.
  Unit unit{"u", "s", {}, "new", "t", {}};
  const Written out =
      write_document(InterchangeKind::Tmx14, make_header("en", std::nullopt), {unit});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "TMX export requires a locale for the selected target");
  // The refusal comes only when the target is reached, so the status property and the source
  // segment are already in the file and the unit stays open.
  EXPECT_TRUE(out.text.ends_with(
      R"(<body><tu><prop type="x-status">new</prop><tuv xml:lang="en"><seg>s</seg></tuv>)"))
      << out.text;
}

// The streaming reader's header: an absent source locale refuses the document.
TEST(InterchangeWriter, StreamingHeaderWithoutSourceLocale) {
  // The file column shows how much is written before the refusal: XLIFF needs the source locale in
  // its file element and stops right after the declaration, whereas TMX has already opened its
  // root element.
  const struct {
    InterchangeKind kind;
    std::string message;
    std::string file;
  } cases[] = {
      {InterchangeKind::Xliff12, "XLIFF export requires a source locale", std::string(kDecl)},
      {InterchangeKind::Tmx14, "TMX export requires a source locale",
       std::string(kDecl) + R"(<tmx version="1.4">)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.file("no-source.xml");
    // Nothing is assigned to this header, so its source locale is absent, which is not the same as
    // a locale with empty text.
    InterchangeHeader header;
    auto writer = write_interchange_header(direct_output(path.string()), c.kind, header, "x");
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(error_text(writer.error()), c.message);
    EXPECT_EQ(read_file(path), c.file);
  }
}

TEST(InterchangeWriter, StreamingHeaderPropertiesAndUnits) {
  TempDir dir;
  const fs::path path = dir.file("streaming.tmx");
  InterchangeHeader header;
  header.source_locale = "en";
  header.target_locale = "de";
  // "segmentation" sets segtype in place of the default "sentence". The properties are given as z,
  // m and must come out sorted as m, z, so the output does not depend on their order here.
  header.extensions = {{"property.z", "Z"}, {"property.m", "M"}, {"segmentation", "paragraph"}};
  Unit unit{"u", "s", {}, "draft", "t", {}};
  {
    auto writer =
        write_interchange_header(direct_output(path.string()), InterchangeKind::Tmx14, header, "x");
    ASSERT_TRUE(writer.ok());
    // The header is passed again for each unit, because the locales of the segments are taken from
    // it and not remembered by the writer.
    ASSERT_TRUE(write_interchange_unit(writer.value(), unit, false, header).ok());
    // A header that lost its source locale stops the next unit after its status property.
    InterchangeHeader no_source;
    // The writer is the same, but this header has no source locale. The locale is needed only for
    // the source segment, so the start of the unit and its x-status property are already written
    // when the call fails.
    auto failed = write_interchange_unit(writer.value(), unit, false, no_source);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(error_text(failed.error()), "TMX export requires a source locale");
  }
  // Read after the block has ended, once the dropped writer has passed on its bytes. The last unit
  // stays open, and there are no closing tags.
  EXPECT_EQ(read_file(path),
            std::string(kDecl) +
                R"(<tmx version="1.4"><header creationtool="zorva" creationtoolversion="0.1" )"
                R"(segtype="paragraph" o-tmf="zorva" adminlang="en" srclang="en" )"
                R"(datatype="text"><prop type="m">M</prop><prop type="z">Z</prop></header><body>)"
                R"(<tu><prop type="x-status">draft</prop><tuv xml:lang="en"><seg>s</seg></tuv>)"
                R"(<tuv xml:lang="de"><seg>t</seg></tuv></tu>)"
                R"(<tu><prop type="x-status">draft</prop>)");
}

TEST(InterchangeWriter, CapturedUnitsAreWritten) {
  // The record produced by the reader goes through the same writer template as the local Unit, so
  // both must offer the same field names.
  CapturedUnit unit;
  unit.unit_id = "c1";
  unit.source = "src";
  unit.status = "rejected";
  unit.target = "tgt";
  // This id differs from "c1" and is therefore written as zorva:original-unit-id, while the
  // "unrelated" key below leaves no trace in the output.
  unit.extensions["unit_id"] = "orig";
  unit.extensions["unrelated"] = "x";
  std::vector<Unit> none;
  TempDir dir;
  const fs::path path = dir.file("c.xlf");
  const DocumentHeader header = make_header("en", "de");
  auto writer = write_interchange_header(direct_output(path.string()), InterchangeKind::Xliff12,
                                         header, "plaintext");
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(write_interchange_unit(writer.value(), unit, true, header).ok());
  ASSERT_TRUE(finish_interchange_output(std::move(writer).value()).ok());
  EXPECT_EQ(body_of(read_file(path)),
            R"(<trans-unit id="c1" xmlns:zorva="urn:zorva:provenance:1" zorva:status="rejected" )"
            R"(zorva:original-unit-id="orig"><source>src</source>)"
            R"(<target state="needs-translation">tgt</target></trans-unit>)");
}

TEST(InterchangeWriter, FailedFlushIsReported) {
  // Writes to this Linux device fail as if the disk were full. Systems without it skip the test.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto writer =
      write_interchange_header(BufferedWriter::create("/dev/full").value(), InterchangeKind::Tmx14,
                               make_header("en", std::nullopt), "plaintext");
  // The header is small enough to stay in the buffer, so creating the writer still succeeds and
  // the failure can appear only at the flush.
  ASSERT_TRUE(writer.ok());
  // Finishing has to flush and pass on the result. If it ignored the flush, a truncated file would
  // be reported as a success.
  auto finished = finish_interchange_output(std::move(writer).value());
  ASSERT_FALSE(finished.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(finished.error().value));
}

// A write that failed earlier in the unit is the error reported, ahead of a later refusal.
TEST(InterchangeWriter, EarlierWriteErrorComesBeforeARefusal) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Long enough that the buffer must be written out while the unit is still being written, so the
  // device error happens before the target is looked at.
  const std::string long_source(70000, 's');
  // Both units would also be refused on a healthy disk: the first has two targets for "de-DE", the
  // second has a target without a locale.
  const struct {
    InterchangeKind kind;
    Unit unit;
    std::optional<std::string> target_locale;
  } cases[] = {
      {InterchangeKind::Xliff12,
       Unit{"u", long_source, {{"de_de", "D"}, {"DE-de", "E"}}, "unknown", std::nullopt, {}},
       "de-DE"},
      {InterchangeKind::Tmx14, Unit{"u", long_source, {}, "unknown", "t", {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const DocumentHeader header = make_header("en", c.target_locale);
    auto writer = write_interchange_header(BufferedWriter::create("/dev/full").value(), c.kind,
                                           header, "plaintext");
    // The header alone does not reach the device, so the error below belongs to the unit.
    ASSERT_TRUE(writer.ok());
    auto written = write_interchange_unit(writer.value(), c.unit, true, header);
    ASSERT_FALSE(written.ok());
    // The kind of error matters, not just that there is one: reporting the refusal would hide the
    // failed write and point the user to the wrong cause.
    EXPECT_TRUE(std::holds_alternative<IoError>(written.error().value))
        << error_text(written.error());
  }
}

// Dropping a writer without finishing it is not an error. The buffered bytes still arrive, but no
// closing tags are added, so an interrupted export cannot pass for a complete document.
TEST(InterchangeWriter, DroppedWriterKeepsWhatWasWritten) {
  TempDir dir;
  const fs::path path = dir.file("partial.xlf");
  const DocumentHeader header = make_header("en", std::nullopt);
  {
    auto writer = write_interchange_header(direct_output(path.string()), InterchangeKind::Xliff12,
                                           header, "plaintext");
    ASSERT_TRUE(writer.ok());
    // Closing the block without finishing is the point of the test; the unit itself is written
    // completely.
    Unit unit{"u", "s", {}, "unknown", std::nullopt, {}};
    ASSERT_TRUE(write_interchange_unit(writer.value(), unit, true, header).ok());
  }
  // The file has to end exactly at the unit's end tag, which shows that nothing was lost from the
  // buffer and nothing was added.
  EXPECT_TRUE(
      read_file(path).ends_with("<body><trans-unit id=\"u\"><source>s</source></trans-unit>"));
}
}  // namespace
}  // namespace zorva
