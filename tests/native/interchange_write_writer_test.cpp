// XLIFF 1.2 and TMX 1.4 writer, PO entries and headers as XLIFF and TMX, the PO property values
// and XML 1.0 character checks, and the export of a document read from PO.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/convert/po_props.hpp"
#include "zorva/convert/po_to_interchange.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/interchange/write/writer.hpp"

namespace zorva {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8"?>)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorva-writer-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path file(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A light unit record with the fields the writer reads.
struct Unit {
  std::string unit_id;
  std::string source;
  Pairs variants;
  std::string status = "unknown";
  std::optional<std::string> target;
  ExtensionMap extensions;
};

DocumentHeader make_header(std::string source, std::optional<std::string> target) {
  DocumentHeader header(std::move(source));
  header.target_locale = std::move(target);
  return header;
}

struct Written {
  std::string text;
  std::optional<std::string> error;  // the first error met, as text
};

// Writes a whole document with the given units and returns the file and the first error.
// A direct output (no temporary file beside the target), so that a test sees the bytes a failed
// writer leaves behind.
BufferedWriter direct_output(const std::string& path) {
  return BufferedWriter(create_for_writing(path).value());
}

Written write_document(InterchangeKind kind, const DocumentHeader& header,
                       const std::vector<Unit>& units, bool keep_empty = true,
                       std::string_view datatype = "plaintext") {
  TempDir dir;
  const fs::path path = dir.file("out.xml");
  Written out;
  {
    auto writer = write_interchange_header(direct_output(path.string()), kind, header, datatype);
    if (!writer) {
      out.error = error_text(writer.error());
    } else {
      for (const Unit& unit : units) {
        auto written = write_interchange_unit(writer.value(), unit, keep_empty, header);
        if (!written) {
          out.error = error_text(written.error());
          break;
        }
      }
      if (!out.error) {
        auto finished = finish_interchange_output(std::move(writer).value());
        if (!finished) out.error = error_text(finished.error());
      }
    }
  }
  out.text = read_file(path);
  return out;
}

// The bytes between the XLIFF `<body>` and `</body>`, or of the whole TMX body.
std::string body_of(const std::string& text) {
  const auto start = text.find("<body>");
  const auto end = text.rfind("</body>");
  if (start == std::string::npos) return "<no body>";
  if (end == std::string::npos) return text.substr(start + 6);
  return text.substr(start + 6, end - start - 6);
}

// ---- characters and escaping

TEST(XmlEscape, TextEscapesFiveCharactersAndCarriageReturn) {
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
    EXPECT_EQ(is_xml_char_text(c.text), !c.first_bad.has_value()) << c.text;
  }
}

// ---- document writer

TEST(InterchangeWriter, XliffDocumentIsOneLine) {
  Unit unit{"u1", "Hello", {}, "translated", "Hallo", {}};
  const Written out =
      write_document(InterchangeKind::Xliff12, make_header("en", "de"), {unit}, true, "html");
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.text, std::string(kDecl) +
                          R"(<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">)"
                          R"(<file original="zorva" datatype="html" source-language="en" )"
                          R"(target-language="de"><header/><body>)"
                          R"(<trans-unit id="u1"><source>Hello</source>)"
                          R"(<target state="translated">Hallo</target></trans-unit>)"
                          "</body></file></xliff>\n");
}

TEST(InterchangeWriter, XliffHeaderTargetLanguageOnlyWhenPresent) {
  const Written none =
      write_document(InterchangeKind::Xliff12, make_header("en", std::nullopt), {});
  EXPECT_NE(none.text.find(R"(source-language="en"><header/>)"), std::string::npos) << none.text;
  const Written empty = write_document(InterchangeKind::Xliff12, make_header("en", ""), {});
  EXPECT_NE(empty.text.find(R"(source-language="en" target-language=""><header/>)"),
            std::string::npos)
      << empty.text;
}

TEST(InterchangeWriter, XliffEscapesTextsAndAttributes) {
  Unit unit{"a\"b", "x & <y> 'z'", {}, "unknown", std::nullopt, {}};
  const Written out =
      write_document(InterchangeKind::Xliff12, make_header("en", std::nullopt), {unit});
  EXPECT_EQ(body_of(out.text),
            R"(<trans-unit id="a&quot;b"><source>x &amp; &lt;y&gt; &apos;z&apos;</source>)"
            "</trans-unit>");
}

TEST(InterchangeWriter, XliffUnitAttributesAndState) {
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
    Unit unit{"u", "s", {}, c.status, "t", ExtensionMap{c.extensions}};
    const Written out = write_document(InterchangeKind::Xliff12, make_header("en", "de"), {unit});
    EXPECT_EQ(body_of(out.text), c.start_tag + "<source>s</source>" + c.target + "</trans-unit>")
        << c.status;
  }
}

TEST(InterchangeWriter, XliffTargetChosenFromVariantsByNormalisedLocale) {
  Unit from_variant{"u", "s", {{"fr", "F"}, {"de_de", "D"}}, "unknown", std::nullopt, {}};
  Unit empty_variant{"v", "s", {{"de-DE", ""}}, "unknown", std::nullopt, {}};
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
  Unit twice{"u", "s", {{"de_de", "D"}, {"fr", "F"}, {"DE-de", "E"}}, "unknown", std::nullopt, {}};
  const Written out =
      write_document(InterchangeKind::Xliff12, make_header("en", "de-DE"), {ok, twice});
  ASSERT_TRUE(out.error);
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
  header.extensions.entries = {
      {"property.b", "B"},    {"tool_name", ""},     {"property.ab", "AB&"}, {"property.a", "A"},
      {"admin_locale", "fr"}, {"property.", "root"}, {"data_type", "html"},  {"other", "x"}};
  Unit with_target{"u1",         "Hi",    {{"fr", "Salut"}, {"it", ""}},
                   "translated", "Hallo", ExtensionMap{{{"unit_id", "tu-1"}}}};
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
  Unit unit{"u", "s", {{"fr", ""}, {"it", "I"}}, "unknown", std::nullopt, {}};
  const Written out =
      write_document(InterchangeKind::Tmx14, make_header("en", std::nullopt), {unit}, false);
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.text, std::string(kDecl) +
                          R"(<tmx version="1.4"><header creationtool="zorva" )"
                          R"(creationtoolversion="0.1" segtype="sentence" o-tmf="zorva" )"
                          R"(adminlang="en" srclang="en" datatype="text"></header><body>)"
                          R"(<tu><tuv xml:lang="en"><seg>s</seg></tuv>)"
                          R"(<tuv xml:lang="it"><seg>I</seg></tuv></tu></body></tmx>)"
                          "\n");
}

TEST(InterchangeWriter, TmxTargetWithoutTargetLocaleFails) {
  Unit unit{"u", "s", {}, "new", "t", {}};
  const Written out =
      write_document(InterchangeKind::Tmx14, make_header("en", std::nullopt), {unit});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "TMX export requires a locale for the selected target");
  EXPECT_TRUE(out.text.ends_with(
      R"(<body><tu><prop type="x-status">new</prop><tuv xml:lang="en"><seg>s</seg></tuv>)"))
      << out.text;
}

// The streaming reader's header: an absent source locale refuses the document.
TEST(InterchangeWriter, StreamingHeaderWithoutSourceLocale) {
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
  header.extensions = {{"property.z", "Z"}, {"property.m", "M"}, {"segmentation", "paragraph"}};
  Unit unit{"u", "s", {}, "draft", "t", {}};
  {
    auto writer =
        write_interchange_header(direct_output(path.string()), InterchangeKind::Tmx14, header, "x");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(write_interchange_unit(writer.value(), unit, false, header).ok());
    // A header that lost its source locale stops the next unit after its status property.
    InterchangeHeader no_source;
    auto failed = write_interchange_unit(writer.value(), unit, false, no_source);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(error_text(failed.error()), "TMX export requires a source locale");
  }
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
  CapturedUnit unit;
  unit.unit_id = "c1";
  unit.source = "src";
  unit.status = "rejected";
  unit.target = "tgt";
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
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto writer =
      write_interchange_header(BufferedWriter::create("/dev/full").value(), InterchangeKind::Tmx14,
                               make_header("en", std::nullopt), "plaintext");
  ASSERT_TRUE(writer.ok());
  auto finished = finish_interchange_output(std::move(writer).value());
  ASSERT_FALSE(finished.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(finished.error().value));
}

// A write that failed earlier in the unit is the error reported, ahead of a later refusal.
TEST(InterchangeWriter, EarlierWriteErrorComesBeforeARefusal) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string long_source(70000, 's');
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
    ASSERT_TRUE(writer.ok());
    auto written = write_interchange_unit(writer.value(), c.unit, true, header);
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(std::holds_alternative<IoError>(written.error().value))
        << error_text(written.error());
  }
}

TEST(InterchangeWriter, DroppedWriterKeepsWhatWasWritten) {
  TempDir dir;
  const fs::path path = dir.file("partial.xlf");
  const DocumentHeader header = make_header("en", std::nullopt);
  {
    auto writer = write_interchange_header(direct_output(path.string()), InterchangeKind::Xliff12,
                                           header, "plaintext");
    ASSERT_TRUE(writer.ok());
    Unit unit{"u", "s", {}, "unknown", std::nullopt, {}};
    ASSERT_TRUE(write_interchange_unit(writer.value(), unit, true, header).ok());
  }
  EXPECT_TRUE(
      read_file(path).ends_with("<body><trans-unit id=\"u\"><source>s</source></trans-unit>"));
}

// ---- PO values

PoEntry plural_entry(std::map<std::uint32_t, std::string> forms) {
  PoEntry entry;
  entry.msgid = "file";
  entry.msgid_plural = "files";
  entry.plural_msgstr = std::move(forms);
  return entry;
}

TEST(PoInterchangeProps, PluralIndices) {
  PoEntry single;
  single.plural_msgstr = {{3, "ignored"}};
  EXPECT_EQ(po_plural_indices(single), std::vector<std::uint32_t>{0});
  EXPECT_EQ(po_plural_indices(plural_entry({})), std::vector<std::uint32_t>{0});
  EXPECT_EQ(po_plural_indices(plural_entry({{1, "b"}})), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(po_plural_indices(plural_entry({{2, "c"}, {0, "a"}})),
            (std::vector<std::uint32_t>{0, 2}));
}

TEST(PoInterchangeProps, FormTexts) {
  PoEntry single;
  single.msgid = "id";
  single.msgstr = "str";
  PoEntry untranslated;
  untranslated.msgid = "id";
  const PoEntry plural = plural_entry({{0, ""}, {1, "many"}});
  using M = PoImportMode;
  const struct {
    const PoEntry* entry;
    std::uint32_t n;
    M mode;
    std::string source;
    std::optional<std::string> target;
  } cases[] = {
      {&single, 0, M::Gettext, "id", "str"},
      {&single, 0, M::Source, "id", std::nullopt},
      {&single, 0, M::Auto, "id", std::nullopt},
      {&single, 0, M::TargetAsSource, "str", std::nullopt},
      {&untranslated, 0, M::Gettext, "id", std::nullopt},
      {&untranslated, 0, M::TargetAsSource, "id", std::nullopt},
      {&plural, 0, M::Gettext, "file", std::nullopt},
      {&plural, 1, M::Gettext, "files", "many"},
      {&plural, 2, M::Gettext, "files", std::nullopt},
      {&plural, 0, M::TargetAsSource, "file", std::nullopt},
      {&plural, 1, M::TargetAsSource, "many", std::nullopt},
  };
  for (const auto& c : cases) {
    const PoFormTexts texts = po_form_texts(*c.entry, c.n, c.mode);
    EXPECT_EQ(texts.source, c.source) << c.n << " " << int(c.mode);
    EXPECT_EQ(texts.target ? std::optional<std::string>(*texts.target) : std::nullopt, c.target)
        << c.n << " " << int(c.mode);
  }
}

TEST(PoInterchangeProps, CheckXmlChars) {
  EXPECT_TRUE(check_xml_chars("fine\t\xF0\x90\x80\x80", "PO msgid").ok());
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"a\x01", "L contains U+0001, which is not permitted in XML 1.0"},
      {"\xEF\xBF\xBE", "L contains U+FFFE, which is not permitted in XML 1.0"},
      {"\xEF\xBF\xBF", "L contains U+FFFF, which is not permitted in XML 1.0"},
      {std::string(1, '\0'), "L contains U+0000, which is not permitted in XML 1.0"},
  };
  for (const auto& c : cases) {
    auto checked = check_xml_chars(c.text, "L");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(error_text(checked.error()), c.message);
  }
}

TEST(PoInterchangeProps, CheckEntryNamesTheFirstFailingField) {
  const std::string bad = "x\x01";
  const struct {
    void (*spoil)(PoEntry&, const std::string&);
    std::string label;
  } cases[] = {
      {[](PoEntry& e, const std::string& b) { e.msgid = b; }, "PO msgid"},
      {[](PoEntry& e, const std::string& b) { e.msgid_plural = b; }, "PO msgid_plural"},
      {[](PoEntry& e, const std::string& b) { e.msgstr = b; }, "PO msgstr"},
      {[](PoEntry& e, const std::string& b) { e.msgctxt = b; }, "PO msgctxt"},
      {[](PoEntry& e, const std::string& b) { e.plural_msgstr[4] = b; }, "PO entry field"},
      {[](PoEntry& e, const std::string& b) { e.flags.push_back(b); }, "PO entry field"},
      {[](PoEntry& e, const std::string& b) { e.extracted_comments.push_back(b); },
       "PO entry field"},
      {[](PoEntry& e, const std::string& b) { e.translator_comments.push_back(b); },
       "PO entry field"},
      {[](PoEntry& e, const std::string& b) { e.previous.push_back(b); }, "PO entry field"},
      {[](PoEntry& e, const std::string& b) {
         e.references.push_back({b, "1"});
       },
       "PO reference path"},
      {[](PoEntry& e, const std::string&) {
         e.references.push_back({"p", "\xEF\xBF\xBF"});
       },
       "PO reference line"},
  };
  for (const auto& c : cases) {
    PoEntry entry;
    entry.msgid = "ok";
    c.spoil(entry, bad);
    auto checked = check_po_entry_xml(entry);
    ASSERT_FALSE(checked.ok()) << c.label;
    EXPECT_TRUE(error_text(checked.error()).starts_with(c.label + " contains U+"))
        << error_text(checked.error());
  }
  // msgid is checked before msgstr.
  PoEntry both;
  both.msgid = bad;
  both.msgstr = bad;
  EXPECT_TRUE(error_text(check_po_entry_xml(both).error()).starts_with("PO msgid contains"));
  PoEntry fine = plural_entry({{0, "a"}, {1, "b"}});
  fine.msgctxt = "";
  fine.references = {{"a.c", ""}};
  EXPECT_TRUE(check_po_entry_xml(fine).ok());
}

TEST(PoInterchangeProps, UnitIdsAndDomainHeader) {
  EXPECT_EQ(po_interchange_unit_id(7, 0, false), "po-7");
  EXPECT_EQ(po_interchange_unit_id(3, 1, true), "po-3[1]");
  EXPECT_TRUE(is_gettext_domain_header("x-gettext-domain-header"));
  EXPECT_FALSE(is_gettext_domain_header("X-gettext-domain-header"));
  EXPECT_FALSE(is_gettext_domain_header("x-gettext-domain-header "));
}

// ---- PO entries as XLIFF and TMX

// Runs `write` over a fresh output and returns what it wrote (without declaration).
template <class Fn>
std::string po_output(Fn&& write) {
  TempDir dir;
  const fs::path path = dir.file("po.xml");
  {
    XmlOutput xml(direct_output(path.string()));
    write(xml);
    EXPECT_TRUE(xml.finish().ok());
  }
  return read_file(path);
}

std::string xliff_unit(const PoEntry& entry, std::uint64_t i, PoImportMode mode,
                       std::uint64_t expected_count) {
  return po_output([&](XmlOutput& xml) {
    auto count = write_po_xliff_unit(xml, entry, i, mode);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count.value(), expected_count);
  });
}

std::string tmx_unit(const PoEntry& entry, std::uint64_t i, const DocumentHeader& header,
                     PoImportMode mode, std::uint64_t expected_count) {
  return po_output([&](XmlOutput& xml) {
    auto count = write_po_tmx_unit(xml, entry, i, header, mode);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count.value(), expected_count);
  });
}

TEST(PoInterchangeWriter, SingleEntryAsXliff) {
  PoEntry entry;
  entry.msgid = "Open";
  entry.msgstr = "Öffnen";
  entry.flags = {"c-format", "fuzzy"};
  entry.references = {{"src/a.c", "12"}, {"b.c", ""}};
  entry.translator_comments = {"tc"};
  entry.extracted_comments = {"ec"};
  entry.previous = {"msgid \"Opn\"", "second"};
  entry.msgctxt = "";
  EXPECT_EQ(xliff_unit(entry, 7, PoImportMode::Gettext, 1),
            R"(<trans-unit id="po-7"><source>Open</source>)"
            R"(<target state="needs-translation">Öffnen</target>)"
            R"(<context-group name="zorva-gettext" purpose="information">)"
            R"(<context context-type="x-po-msgid">Open</context>)"
            R"(<context context-type="x-po-msgctxt"></context>)"
            R"(<context context-type="x-po-flags">c-format, fuzzy</context>)"
            R"(<context context-type="x-po-references">src/a.c:12 b.c</context>)"
            R"(<context context-type="x-po-previous">msgid &quot;Opn&quot;</context>)"
            R"(<context context-type="x-po-previous">second</context></context-group>)"
            R"(<note from="po-translator">tc</note><note from="developer">ec</note>)"
            R"(</trans-unit>)");
}

TEST(PoInterchangeWriter, SingleEntryAsTmx) {
  PoEntry entry;
  entry.msgid = "Open";
  entry.msgstr = "Öffnen";
  entry.flags = {"fuzzy"};
  entry.references = {{"a.c", "1"}};
  entry.translator_comments = {"tc1", "tc2"};
  entry.extracted_comments = {"ec"};
  entry.previous = {"p"};
  entry.msgctxt = "menu";
  EXPECT_EQ(tmx_unit(entry, 0, make_header("en", "de"), PoImportMode::Gettext, 1),
            R"(<tu tuid="po-0"><prop type="x-po-msgid">Open</prop>)"
            R"(<prop type="x-po-msgctxt">menu</prop><prop type="x-po-flags">fuzzy</prop>)"
            R"(<prop type="x-po-references">a.c:1</prop>)"
            R"(<prop type="x-po-translator-comment">tc1</prop>)"
            R"(<prop type="x-po-translator-comment">tc2</prop>)"
            R"(<prop type="x-po-extracted-comment">ec</prop>)"
            R"(<prop type="x-po-previous">p</prop>)"
            R"(<tuv xml:lang="en"><seg>Open</seg></tuv><tuv xml:lang="de"><seg>Öffnen</seg></tuv>)"
            R"(<note>tc1</note><note>tc2</note><note>ec</note></tu>)");
}

TEST(PoInterchangeWriter, PluralEntryAsXliffGroup) {
  const PoEntry entry = plural_entry({{0, "Datei"}, {1, "Dateien"}});
  EXPECT_EQ(xliff_unit(entry, 3, PoImportMode::Gettext, 2),
            R"(<group id="po-3" restype="x-gettext-plurals">)"
            R"(<trans-unit id="po-3[0]"><source>file</source>)"
            R"(<target state="translated">Datei</target>)"
            R"(<context-group name="zorva-gettext" purpose="information">)"
            R"(<context context-type="x-po-msgid">file</context>)"
            R"(<context context-type="x-po-msgid-plural">files</context>)"
            R"(<context context-type="x-po-plural-index">0</context>)"
            R"(<context context-type="x-po-entry-index">3</context></context-group></trans-unit>)"
            R"(<trans-unit id="po-3[1]"><source>files</source>)"
            R"(<target state="translated">Dateien</target>)"
            R"(<context-group name="zorva-gettext" purpose="information">)"
            R"(<context context-type="x-po-msgid">file</context>)"
            R"(<context context-type="x-po-msgid-plural">files</context>)"
            R"(<context context-type="x-po-plural-index">1</context>)"
            R"(<context context-type="x-po-entry-index">3</context></context-group></trans-unit>)"
            R"(</group>)");
}

TEST(PoInterchangeWriter, PluralEntryWithOnlyALaterFormAsTmx) {
  PoEntry entry = plural_entry({{2, "viele"}});
  entry.translator_comments = {"note"};
  EXPECT_EQ(tmx_unit(entry, 1, make_header("", "de"), PoImportMode::Gettext, 2),
            R"(<tu tuid="po-1[0]"><prop type="x-po-msgid">file</prop>)"
            R"(<prop type="x-po-msgid-plural">files</prop><prop type="x-po-plural-index">0</prop>)"
            R"(<prop type="x-po-entry-index">1</prop>)"
            R"(<prop type="x-po-translator-comment">note</prop>)"
            R"(<tuv xml:lang="und"><seg>file</seg></tuv><note>note</note></tu>)"
            R"(<tu tuid="po-1[2]"><prop type="x-po-msgid">file</prop>)"
            R"(<prop type="x-po-msgid-plural">files</prop><prop type="x-po-plural-index">2</prop>)"
            R"(<prop type="x-po-entry-index">1</prop>)"
            R"(<prop type="x-po-translator-comment">note</prop>)"
            R"(<tuv xml:lang="und"><seg>files</seg></tuv>)"
            R"(<tuv xml:lang="de"><seg>viele</seg></tuv></tu>)");
}

TEST(PoInterchangeWriter, TargetsDependOnModeAndLocale) {
  PoEntry entry;
  entry.msgid = "id";
  entry.msgstr = "str";
  PoEntry empty;
  empty.msgid = "id";
  const struct {
    const PoEntry* entry;
    PoImportMode mode;
    std::optional<std::string> target_locale;
    bool xliff_target;
    bool tmx_target;
    std::string source;
  } cases[] = {
      {&entry, PoImportMode::Gettext, "de", true, true, "id"},
      {&entry, PoImportMode::Gettext, std::nullopt, true, false, "id"},  // TMX refuses
      {&entry, PoImportMode::Gettext, "", true, false, "id"},            // TMX refuses
      {&empty, PoImportMode::Gettext, "de", false, false, "id"},
      {&empty, PoImportMode::Gettext, std::nullopt, false, false, "id"},
      {&entry, PoImportMode::Source, "de", false, false, "id"},
      {&entry, PoImportMode::Auto, "de", false, false, "id"},
      {&entry, PoImportMode::TargetAsSource, "de", false, false, "str"},
      {&entry, PoImportMode::TargetAsSource, std::nullopt, false, false, "str"},
  };
  for (const auto& c : cases) {
    const std::string xliff = xliff_unit(*c.entry, 0, c.mode, 1);
    EXPECT_EQ(xliff.find("<target") != std::string::npos, c.xliff_target) << xliff;
    const DocumentHeader header = make_header("en", c.target_locale);
    if (c.mode == PoImportMode::Gettext && c.entry == &entry &&
        (!c.target_locale || c.target_locale->empty())) {
      // A translation with no locale to write it under is refused, not left out.
      po_output([&](XmlOutput& xml) {
        auto count = write_po_tmx_unit(xml, *c.entry, 0, header, c.mode);
        ASSERT_FALSE(count.ok());
        EXPECT_EQ(error_text(count.error()),
                  "TMX export requires a locale for the selected target");
      });
      continue;
    }
    const std::string tmx = tmx_unit(*c.entry, 0, header, c.mode, 1);
    EXPECT_EQ(tmx.find("<tuv xml:lang=\"de\">") != std::string::npos, c.tmx_target) << tmx;
    EXPECT_NE(xliff.find("<source>" + c.source + "</source>"), std::string::npos) << xliff;
    EXPECT_NE(tmx.find("<seg>" + c.source + "</seg>"), std::string::npos) << tmx;
  }
}

TEST(PoInterchangeWriter, UnitIdMarkersAreNeverComments) {
  PoEntry entry;
  entry.msgid = "m";
  entry.extracted_comments = {encode_unit_id_marker("first id"), "plain",
                              encode_unit_id_marker("second")};
  const std::string tmx =
      tmx_unit(entry, 0, make_header("en", std::nullopt), PoImportMode::Gettext, 1);
  EXPECT_EQ(tmx, R"(<tu tuid="po-0"><prop type="x-zorva-unit-id">first id</prop>)"
                 R"(<prop type="x-po-msgid">m</prop>)"
                 R"(<prop type="x-po-extracted-comment">plain</prop>)"
                 R"(<tuv xml:lang="en"><seg>m</seg></tuv><note>plain</note></tu>)");
  const std::string xliff = xliff_unit(entry, 0, PoImportMode::Gettext, 1);
  EXPECT_EQ(xliff, R"(<trans-unit id="po-0"><source>m</source>)"
                   R"(<context-group name="zorva-gettext" purpose="information">)"
                   R"(<context context-type="x-po-msgid">m</context>)"
                   R"(<context context-type="x-zorva-unit-id">first id</context>)"
                   R"(</context-group><note from="developer">plain</note></trans-unit>)");
}

TEST(PoInterchangeWriter, Headers) {
  PoHeader empty;
  EXPECT_EQ(
      po_output([&](XmlOutput& xml) {
        ASSERT_TRUE(write_po_xliff_header(xml, "zorva", empty, make_header("", std::nullopt)).ok());
      }),
      R"(<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">)"
      R"(<file original="zorva" datatype="gettext" source-language="und">)"
      R"(<header></header><body>)");
  EXPECT_EQ(po_output([&](XmlOutput& xml) {
              ASSERT_TRUE(write_po_tmx_header(xml, empty, make_header("", "de")).ok());
            }),
            R"(<tmx version="1.4"><header creationtool="zorva" creationtoolversion="0.5.4" )"
            R"(segtype="sentence" o-tmf="zorva-gettext" adminlang="und" srclang="und" )"
            R"(datatype="text"></header><body>)");

  PoHeader full;
  full.fields = {{"Project-Id-Version", "x"}, {"Language", "de"}};
  full.translator_comments = {"a", "b"};
  full.flags = {"fuzzy", "c"};
  full.previous = {"p"};
  const std::string props = R"({"Language":"de","Project-Id-Version":"x"})";
  EXPECT_EQ(po_output([&](XmlOutput& xml) {
              ASSERT_TRUE(write_po_xliff_header(xml, "a<b.po", full, make_header("en", "de")).ok());
            }),
            R"(<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">)"
            R"(<file original="a&lt;b.po" datatype="gettext" source-language="en" )"
            R"(target-language="de"><header><prop-group name="zorva-gettext-header">)"
            R"(<prop prop-type="x-po-metadata-json">{&quot;Language&quot;:&quot;de&quot;,)"
            R"(&quot;Project-Id-Version&quot;:&quot;x&quot;}</prop>)"
            "<prop prop-type=\"x-po-header-translator-comments\">a\nb</prop>"
            "<prop prop-type=\"x-po-header-flags\">fuzzy\nc</prop>"
            "<prop prop-type=\"x-po-header-previous\">p</prop>"
            R"(</prop-group></header><body>)");
  EXPECT_EQ(po_output([&](XmlOutput& xml) {
              ASSERT_TRUE(write_po_tmx_header(xml, full, make_header("en", "de")).ok());
            }),
            R"(<tmx version="1.4"><header creationtool="zorva" creationtoolversion="0.5.4" )"
            R"(segtype="sentence" o-tmf="zorva-gettext" adminlang="en" srclang="en" )"
            R"(datatype="text"><prop type="x-po-metadata-json">)" +
                xml_escaped(props) +
                "</prop><prop type=\"x-po-header-translator-comments\">a\nb</prop>"
                "<prop type=\"x-po-header-flags\">fuzzy\nc</prop>"
                "<prop type=\"x-po-header-previous\">p</prop></header><body>");

  // Comments alone open the property group; the metadata property is then absent.
  PoHeader comments_only;
  comments_only.extracted_comments = {""};
  EXPECT_EQ(
      body_of(po_output([&](XmlOutput& xml) {
        ASSERT_TRUE(
            write_po_xliff_header(xml, "o", comments_only, make_header("en", std::nullopt)).ok());
        xml.end("body");
      })),
      "");
  EXPECT_NE(
      po_output([&](XmlOutput& xml) {
        ASSERT_TRUE(
            write_po_xliff_header(xml, "o", comments_only, make_header("en", std::nullopt)).ok());
      })
          .find(R"(<header><prop-group name="zorva-gettext-header">)"
                R"(<prop prop-type="x-po-header-extracted-comments"></prop></prop-group>)"
                R"(</header>)"),
      std::string::npos);
}

TEST(PoInterchangeWriter, WriteErrorsStopTheEntry) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  PoEntry entry = plural_entry({{0, std::string(70000, 'a')}, {1, "b"}});
  XmlOutput xliff(BufferedWriter::create("/dev/full").value());
  auto count = write_po_xliff_unit(xliff, entry, 0, PoImportMode::Gettext);
  ASSERT_FALSE(count.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(count.error().value));
  XmlOutput tmx(BufferedWriter::create("/dev/full").value());
  count = write_po_tmx_unit(tmx, entry, 0, make_header("en", "de"), PoImportMode::Gettext);
  ASSERT_FALSE(count.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(count.error().value));
  // The first error stays: finishing reports it too.
  EXPECT_FALSE(tmx.finish().ok());
}

// ---- export of a document read from PO

UnitEntry po_unit(std::string id, std::string source, std::optional<std::string> target) {
  UnitEntry unit;
  unit.unit_id = std::move(id);
  unit.data.source = std::move(source);
  unit.data.target = std::move(target);
  unit.data.extensions.entries = {{"po_msgid", unit.data.source}};
  return unit;
}

TEST(ExportPoToInterchange, EmptyDocument) {
  TempDir dir;
  PoInterchangeRequest request;
  request.target_path = dir.file("empty.xlf").string();
  request.source_locale = "";
  request.temp_dir = fs::temp_directory_path().string();
  auto count = export_po_to_interchange(request);
  ASSERT_TRUE(count.ok()) << error_text(count.error());
  EXPECT_EQ(count.value(), 0u);
  EXPECT_EQ(read_file(dir.file("empty.xlf")),
            std::string(kDecl) +
                R"(<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">)"
                R"(<file original="zorva" datatype="gettext" source-language="und"><header>)"
                R"(<prop-group name="zorva-gettext-header"><prop prop-type="x-po-metadata-json">)" +
                xml_escaped(R"({"Content-Transfer-Encoding":"8bit",)"
                            R"("Content-Type":"text/plain; charset=UTF-8"})") +
                "</prop></prop-group></header><body></body></file></xliff>\n");
}

TEST(ExportPoToInterchange, UnitsOriginalAndTargetLocale) {
  TempDir dir;
  PoInterchangeRequest request;
  request.target_path = dir.file("out.tmx").string();
  request.format = InterchangeKind::Tmx14;
  request.source_locale = "en";
  request.target_locale = "";
  request.units = {po_unit("a", "One", "Eins"), po_unit("b", "Two", std::nullopt)};
  request.temp_dir = fs::temp_directory_path().string();
  // An empty target locale is none: the translation "Eins" has no language to go under.
  auto refused = export_po_to_interchange(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "TMX export requires a locale for the selected target");
  EXPECT_FALSE(fs::exists(dir.file("out.tmx")));

  request.target_locale = "de";
  request.units = {po_unit("a", "One", "Eins"), po_unit("b", "Two", std::nullopt)};
  auto count = export_po_to_interchange(request);
  ASSERT_TRUE(count.ok()) << error_text(count.error());
  EXPECT_EQ(count.value(), 2u);
  const std::string text = read_file(dir.file("out.tmx"));
  EXPECT_NE(text.find(R"(<tu tuid="po-0">)"), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          R"(<tuv xml:lang="en"><seg>One</seg></tuv><tuv xml:lang="de"><seg>Eins</seg></tuv>)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(<tu tuid="po-1">)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("</tu></body></tmx>\n")) << text;

  for (const auto& [extensions, original] : std::vector<std::pair<Pairs, std::string>>{
           {{{"resource_key", "rk"}, {"source_path", "sp.po"}}, "sp.po"},
           {{{"resource_key", "rk"}}, "rk"},
           {{}, "zorva"}}) {
    PoInterchangeRequest xliff;
    xliff.target_path = dir.file("o.xlf").string();
    xliff.source_locale = "en";
    xliff.target_locale = "";
    xliff.extensions.entries = extensions;
    xliff.temp_dir = fs::temp_directory_path().string();
    ASSERT_TRUE(export_po_to_interchange(xliff).ok());
    EXPECT_NE(read_file(dir.file("o.xlf"))
                  .find("<file original=\"" + original +
                        R"(" datatype="gettext" source-language="en" target-language="">)"),
              std::string::npos)
        << original;
  }
}

TEST(ExportPoToInterchange, BadCharactersLeaveNoFile) {
  TempDir dir;
  const struct {
    Pairs extensions;
    std::vector<UnitEntry> units;
    std::string message;
  } cases[] = {
      {{{"po_metadata_json", "{\"K\\u0001\":\"v\"}"}},
       {},
       "PO metadata key contains U+0001, which is not permitted in XML 1.0"},
      {{{"po_metadata_json", "{\"K\":\"\\uFFFE\"}"}},
       {},
       "PO metadata value contains U+FFFE, which is not permitted in XML 1.0"},
      {{},
       {po_unit("a", "ok", std::nullopt), po_unit("b", "x\x01", std::nullopt)},
       "unit \"b\": PO msgid contains U+0001, which is not permitted in XML 1.0"},
      {{{"po_metadata_json", "[1]"}}, {}, ""},
  };
  for (const auto& c : cases) {
    PoInterchangeRequest request;
    request.target_path = dir.file("never.xlf").string();
    request.source_locale = "en";
    request.extensions.entries = c.extensions;
    request.units = c.units;
    request.temp_dir = fs::temp_directory_path().string();
    auto count = export_po_to_interchange(request);
    ASSERT_FALSE(count.ok());
    if (!c.message.empty())
      EXPECT_EQ(error_text(count.error()), c.message);
    else
      EXPECT_TRUE(error_text(count.error()).starts_with("invalid po_metadata_json extension: "));
    EXPECT_FALSE(fs::exists(dir.file("never.xlf")));
  }
}

TEST(ExportPoToInterchange, UncreatableTargetIsAnIoError) {
  PoInterchangeRequest request;
  request.target_path = std::string("bad\0path", 8);
  request.temp_dir = fs::temp_directory_path().string();
  auto count = export_po_to_interchange(request);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(error_text(count.error()), "file name contained an unexpected NUL byte");
  TempDir dir;
  request.target_path = dir.file("").string();
  count = export_po_to_interchange(request);
  ASSERT_FALSE(count.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(count.error().value));
}

}  // namespace
}  // namespace zorva
