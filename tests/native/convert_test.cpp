// Conversion among PO, XLIFF and TMX: the route table, the language test and byte copy of
// copy_if_same, the PO details read back from unit fragments and XLIFF headers, the assembly of
// PO entries from units, the PO property values and XML 1.0 character checks, PO entries and
// headers as XLIFF and TMX, and the export of a document read from PO.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interchange_write_util.hpp"
#include "scratch_dir.hpp"
#include "zorva/convert/convert.hpp"
#include "zorva/convert/interchange_to_po.hpp"
#include "zorva/convert/po_props.hpp"
#include "zorva/convert/po_to_interchange.hpp"
#include "zorva/convert/unit_fields.hpp"
#include "zorva/convert/xliff_po_header.hpp"
#include "zorva/interchange/write/writer.hpp"
#include "zorva/po/writer.hpp"

namespace zorva {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace testing_util;

std::string message_of(const InterchangeError& error) {
  return error_text(error);
}

// Tells a plain message apart from the other alternatives of the error, such as IoError and
// XmlError, which further tests check by type.
bool is_message(const InterchangeError& error) {
  return std::holds_alternative<MessageError>(error.value);
}

class TempDir : public ScratchDir {
 public:
  TempDir() : ScratchDir("zorva-convert") {}
};

// Binary mode keeps CR and LF bytes as given. The stream is closed by its destructor on return, so
// the code under test finds the whole text on disk.
void write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// ---- route table

TEST(PlanConversion, Routes) {
  struct Case {
    const char* input;
    const char* output;
    const char* mode;
    ConvertRoute route;
    bool input_xliff;
    bool output_xliff;
  };
  // The first row shows that PO to PO is declined before the mode is looked at: "no such mode"
  // still gives a plan there. In the other rows the two flags follow the format names, so TMX on a
  // side leaves that side's flag false.
  const Case cases[] = {
      {"po", "po", "no such mode", ConvertRoute::Decline, false, false},
      {"po", "xliff", "gettext", ConvertRoute::PoToInterchange, false, true},
      {"po", "tmx", "msgid_as_id", ConvertRoute::PoToInterchange, false, false},
      {"xliff", "po", "text", ConvertRoute::InterchangeToPo, true, false},
      {"tmx", "po", "full", ConvertRoute::InterchangeToPo, false, false},
      {"tmx", "xliff", "text_status", ConvertRoute::InterchangeToInterchange, false, true},
      {"xliff", "xliff", "full", ConvertRoute::InterchangeToInterchange, true, true},
  };
  for (const Case& c : cases) {
    auto plan = plan_conversion(c.input, c.output, c.mode);
    ASSERT_TRUE(plan.ok()) << c.input << " " << c.output;
    EXPECT_EQ(plan->route, c.route) << c.input << " " << c.output;
    EXPECT_EQ(plan->input_xliff, c.input_xliff);
    EXPECT_EQ(plan->output_xliff, c.output_xliff);
  }
  // "msgid_as_source" is another spelling of the gettext mode: the plan keeps the parsed mode, not
  // the word it was given.
  auto po = plan_conversion("po", "tmx", "msgid_as_source");
  ASSERT_TRUE(po.ok());
  EXPECT_EQ(po->po_mode, PoImportMode::Gettext);
  auto text_status = plan_conversion("xliff", "tmx", "text_status");
  ASSERT_TRUE(text_status.ok());
  EXPECT_EQ(text_status->read_mode, 2);
}

TEST(PlanConversion, ErrorsInCheckOrder) {
  struct Case {
    const char* input;
    const char* output;
    const char* mode;
    const char* message;
  };
  // The rows fix which complaint comes first when several apply. A wrong format beats a wrong
  // mode, as "csv" with "bad" shows, and the input name beats the output name, as "a" with "b"
  // shows. Names are matched with their case. The input decides which modes are valid: "full"
  // fails for PO and "gettext" fails for XLIFF.
  const Case cases[] = {
      {"po", "XLIFF", "gettext", "format_name must be 'tmx' or 'xliff', got \"XLIFF\""},
      {"po", "csv", "bad", "format_name must be 'tmx' or 'xliff', got \"csv\""},
      {"po", "xliff", "full",
       "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"full\""},
      {"json", "po", "bad", "format_name must be 'tmx' or 'xliff', got \"json\""},
      {"xliff", "po", "gettext", "mode must be 'full', 'text', or 'text_status', got \"gettext\""},
      {"XLIFF", "tmx", "full", "format_name must be 'tmx' or 'xliff', got \"XLIFF\""},
      {"a", "b", "full", "format_name must be 'tmx' or 'xliff', got \"a\""},
      {"tmx", "Tmx", "full", "format_name must be 'tmx' or 'xliff', got \"Tmx\""},
      {"tmx", "tmx", "Full", "mode must be 'full', 'text', or 'text_status', got \"Full\""},
  };
  for (const Case& c : cases) {
    auto plan = plan_conversion(c.input, c.output, c.mode);
    ASSERT_FALSE(plan.ok()) << c.input << " " << c.output << " " << c.mode;
    EXPECT_TRUE(is_message(plan.error()));
    EXPECT_EQ(message_of(plan.error()), c.message);
  }
}

// ---- languages of copy_if_same

TEST(LanguagesAgree, Table) {
  using O = std::optional<std::string>;
  struct Case {
    O header_source;
    Lines header_targets;
    O source;
    O target;
    bool agree;
  };
  // With neither language requested the header is not consulted and the answer is yes. Otherwise
  // both must be given, the header must name exactly one target, and the tags must match apart
  // from case and the choice of "-" or "_". So "en_us" agrees with "en-US", but "en" does not, and
  // a header with "de-DE" and "fr" agrees with no request.
  const Case cases[] = {
      {O("en-US"), {"de"}, std::nullopt, std::nullopt, true},
      {std::nullopt, {}, std::nullopt, std::nullopt, true},
      {O("en-US"), {"de-DE"}, O("en_us"), O("de_de"), true},
      {O("en-US"), {"de-DE"}, O("en-US"), std::nullopt, false},
      {O("en-US"), {"de-DE"}, std::nullopt, O("de-DE"), false},
      {O("en-US"), {"de-DE"}, O("en"), O("de-DE"), false},
      {O("en-US"), {"de-DE", "fr"}, O("en-US"), O("de-DE"), false},
      {O("en-US"), {}, O("en-US"), O("de-DE"), false},
      {std::nullopt, {"de-DE"}, O("en-US"), O("de-DE"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(languages_agree(c.header_source, c.header_targets, c.source, c.target), c.agree)
        << c.source.value_or("-") << " " << c.target.value_or("-");
}

// ---- byte copy

TEST(CopyFileContents, CopiesBytesAndPermissions) {
  TempDir dir;
  const std::string source = dir.file("in.tmx");
  const std::string target = dir.file("out.tmx");
  std::string bytes(200000, 'x');
  // Since 7 is odd, the products run through all 256 byte values, NUL, CR and LF among them. A
  // copy that stopped at a NUL or translated line ends would differ.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_file(source, bytes);
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  write_file(target, std::string(500000, 'y'));  // longer: truncated first
  ASSERT_TRUE(copy_file_contents(source, target).ok());
  EXPECT_EQ(read_file(target), bytes);
  // The target existed before the copy, so the source's mode has to be applied to an existing file
  // and not merely passed when a file is created.
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode but keeps setuid, setgid and sticky, so a stray
  // special bit would fail the test too.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Truncating the target first would empty the source before a byte was read, so the copy must
// notice that both are one file. The hard link has another path but the same inode, which a
// comparison of path strings would miss.
TEST(CopyFileContents, SameFileIsLeftWhole) {
  TempDir dir;
  const std::string source = dir.file("same.xlf");
  write_file(source, "<xliff/>");
  ASSERT_TRUE(copy_file_contents(source, source).ok());
  EXPECT_EQ(read_file(source), "<xliff/>");
  const std::string link = dir.file("link.xlf");
  fs::create_hard_link(source, link);
  ASSERT_TRUE(copy_file_contents(source, link).ok());
  EXPECT_EQ(read_file(source), "<xliff/>");
}

TEST(CopyFileContents, Errors) {
  TempDir dir;
  auto missing = copy_file_contents(dir.file("missing"), dir.file("out"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().raw_errno(), ENOENT);
  // The source has to be opened before the target is created; otherwise a failed copy would leave
  // an empty output behind.
  EXPECT_FALSE(fs::exists(dir.file("out")));
  write_file(dir.file("in"), "abc");
  // The explicit length keeps the NUL inside the string. A C call would read such a path as plain
  // "a" and write to a different file, so it has to be refused.
  auto nul = copy_file_contents(dir.file("in"), std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().display(), "file name contained an unexpected NUL byte");
}

TEST(CheckOutputIsNotInput, SameFileUnderAnyName) {
  TempDir dir;
  const std::string source = dir.file("in.po");
  write_file(source, "x");
  const std::string link = dir.file("link.po");
  fs::create_hard_link(source, link);
  // The first pass uses the source path itself, the second a hard link to it, so identity is
  // decided by the file and not by its name.
  for (const std::string& target : {source, link}) {
    auto same = check_output_is_not_input(source, target);
    ASSERT_FALSE(same.ok());
    EXPECT_EQ(message_of(same.error()), "target_path names the same file as source_path");
  }
  write_file(dir.file("other.po"), "x");
  // This file holds the same byte as the source and still passes: equal content does not make two
  // names the same file.
  EXPECT_TRUE(check_output_is_not_input(source, dir.file("other.po")).ok());
  // A target that does not exist yet cannot be the input, and a missing source does not fail here
  // either. This check reports sameness only, not absence.
  EXPECT_TRUE(check_output_is_not_input(source, dir.file("new.po")).ok());
  EXPECT_TRUE(check_output_is_not_input(dir.file("missing"), source).ok());
}

// ---- keys and references

TEST(NormalizePropertyKey, Table) {
  // Outer blanks are trimmed before inner ones are replaced, so "  X-PO-MsgId-Plural\t\n" gets no
  // leading or trailing underscore, while the blank in "a b-c" becomes one. ASCII letters are
  // lowered, and a leading "x-" is kept as "x_", so "x-po-" and "po-" keys stay distinct.
  const std::pair<const char*, const char*> cases[] = {
      {"x-po-msgid-plural", "x_po_msgid_plural"},
      {"  X-PO-MsgId-Plural\t\n", "x_po_msgid_plural"},
      {"po-translator", "po_translator"},
      {"a b-c", "a_b_c"},
      {"\xE2\x80\x83x-PO\xE2\x80\x83", "x_po"},  // EM SPACE is White_Space
      {"\xC3\x84-x", "\xC3\x84_x"},              // non-ASCII letters stay
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_property_key(in), out) << in;
}

TEST(UnescapeXmlText, Table) {
  // The input is the part between "&" and ";". "#x1F600" becomes four UTF-8 bytes. "#1" succeeds
  // although XML 1.0 does not permit that character: decoding and the check of permitted
  // characters are separate steps.
  const std::pair<const char*, const char*> good[] = {
      {"lt", "<"},    {"gt", ">"},          {"amp", "&"},  {"apos", "'"},
      {"quot", "\""}, {"#65", "A"},         {"#x41", "A"}, {"#x1F600", "\xF0\x9F\x98\x80"},
      {"#1", "\x01"}, {"#xe9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : good) {
    auto r = unescape_xml_text(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(*r, out);
  }
  // Names are case-sensitive and must match whole, so neither "AMP" nor "lt2" counts as one of the
  // predefined entities.
  for (const char* name : {"nbsp", "AMP", "lt2"}) {
    auto r = unescape_xml_text(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(message_of(r.error()),
              std::string("unresolved XML entity reference: &") + name + ";");
  }
  // In order: no digits, no hex digits, a surrogate, a value past U+10FFFF, a stray letter, an
  // upper-case X, and a number too large for 32 bits, which must not wrap round to a valid
  // character.
  for (const char* name : {"#", "#x", "#xD800", "#x110000", "#12a", "#X41", "#99999999999"}) {
    auto r = unescape_xml_text(name);
    ASSERT_FALSE(r.ok()) << name;
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the wording open.
    EXPECT_EQ(message_of(r.error()).rfind("invalid XML character reference: ", 0), 0u) << name;
  }
}

// ---- metadata JSON

TEST(ParsePoMetadataJson, FieldsSortedLastWins) {
  auto r = parse_po_metadata_json(
      " {\"b\":\"2\",\"Language\":\"de\",\"a\":\"x\\n\\u00e9\",\"b\":\"3\"} ");
  ASSERT_TRUE(r.ok());
  // The fields come back ordered by the bytes of their keys, not in input order, so "Language"
  // precedes "a" because capitals sort first. "b" occurs twice and the later value "3" replaces
  // "2".
  const PoHeaderFields expected = {{"Language", "de"}, {"a", "x\n\xC3\xA9"}, {"b", "3"}};
  EXPECT_EQ(*r, expected);
}

TEST(ParsePoMetadataJson, Errors) {
  struct Case {
    const char* text;
    const char* message_start;
    const char* position;
  };
  const Case cases[] = {
      {"", "invalid PO metadata JSON: ", " at line 1 column 0"},
      {"{\"a\":\"b\"} x", "invalid PO metadata JSON: ", " at line 1 column 10"},
      {"{\n\"a\": 1}",
       "invalid PO metadata JSON: expected a string value for member \"a\", found a number",
       " at line 2 column 7"},
      {"[\"a\"]", "invalid PO metadata JSON: expected a JSON object, found an array", ""},
      {"{\n  \"a\": tru}", "invalid PO metadata JSON: ", " at line 2 column "},
  };
  for (const Case& c : cases) {
    auto r = parse_po_metadata_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    const std::string message = message_of(r.error());
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    // Searching for an empty string succeeds in any message, so the row without a position checks
    // only the start of its message.
    EXPECT_NE(message.find(c.position), std::string::npos) << message;
  }
}

// ---- PO fields of unit fragments

std::string fragment(std::string_view unit) {
  // The wrapper supplies a single root element and the default namespace, so the units in the
  // tests can be written without either. TMX units get the same wrapper as XLIFF ones.
  return "<zorva-fragment xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">" + std::string(unit) +
         "</zorva-fragment>";
}

// Usable inside expressions, so it cannot use ASSERT, which needs a function returning void. A
// failed read is recorded as a test failure and an empty record is returned, so the caller's
// comparisons still run.
PoUnitFields read_fields(std::string_view unit) {
  auto fields = read_po_unit_fields(fragment(unit));
  EXPECT_TRUE(fields.ok()) << unit << ": " << (fields.ok() ? "" : message_of(fields.error()));
  return fields.ok() ? std::move(fields).value() : PoUnitFields();
}

TEST(ReadPoUnitFields, EmptyRecordApartFromDomainHeader) {
  EXPECT_EQ(read_fields("<trans-unit "
                        "id=\"a\"><source>x</source><target>y</target></trans-unit>"),
            PoUnitFields());
  PoUnitFields header = read_fields(
      "<trans-unit id=\"h\" "
      "restype=\"x-gettext-domain-header\"><source>s</source></trans-unit>");
  EXPECT_TRUE(header.domain_header);
  // Clearing the flag and comparing with a default record proves that nothing else was set: the
  // source text of a header unit does not enter the record.
  header.domain_header = false;
  EXPECT_EQ(header, PoUnitFields());
  // A self-closed unit has no content to visit, so the attribute must be taken from the tag
  // itself.
  EXPECT_TRUE(read_fields("<trans-unit restype=\"x-gettext-domain-header\"/>").domain_header);
  // The value is compared exactly, case included, and counts only on a trans-unit; the same
  // attribute on a tu is ignored.
  for (const char* unit : {"<trans-unit restype=\"X-Gettext-Domain-Header\"></trans-unit>",
                           "<trans-unit restype=\"x-gettext-plurals\"></trans-unit>",
                           "<tu restype=\"x-gettext-domain-header\"></tu>"})
    EXPECT_FALSE(read_fields(unit).domain_header) << unit;
}

TEST(ReadPoUnitFields, OptionalTexts) {
  struct Case {
    const char* unit;
    // A pointer to the member lets one table cover different fields of the record; it is applied
    // with .* in the loop below.
    std::optional<std::string> PoUnitFields::*field;
    std::optional<std::string> value;
  };
  // The property name is trimmed and matched without regard to case, and a namespace prefix on
  // element or attribute is ignored. With both attributes present, type wins over prop-type.
  // Values are not trimmed: the entry index stays " 7 ". An empty property gives an empty text,
  // which differs from an absent one, and a repeated property keeps the last text.
  const Case cases[] = {
      {"<tu><prop type=\" X-PO-MsgCtxt \">menu</prop></tu>", &PoUnitFields::msgctxt, "menu"},
      {"<trans-unit><context-group><context "
       "context-type=\"x-po-msgctxt\">m</context>"
       "</context-group></trans-unit>",
       &PoUnitFields::msgctxt, "m"},
      {"<tu><prop type=\"x-context\">c</prop></tu>", &PoUnitFields::msgctxt, "c"},
      {"<tu><prop type=\"x-po-msgctxt\"></prop></tu>", &PoUnitFields::msgctxt, ""},
      {"<tu><prop type=\"x-po-msgctxt\"/></tu>", &PoUnitFields::msgctxt, ""},
      {"<tu><prop type=\"x-po-msgid\">a<prop type=\"x-po-msgctxt\"/>b</prop></tu>",
       &PoUnitFields::msgctxt, std::nullopt},
      {"<tu><prop type=\"x-po-msgid\">a</prop><prop "
       "type=\"x-po-msgid\">b</prop></tu>",
       &PoUnitFields::msgid, "b"},
      {"<tu><prop type=\"x-po-msgid\" prop-type=\"x-po-msgctxt\">t</prop></tu>",
       &PoUnitFields::msgid, "t"},
      {"<tu><prop prop-type=\"x-po-msgid\">p</prop></tu>", &PoUnitFields::msgid, "p"},
      {"<tu><prop type=\"x-po-msgid-plural\">files</prop></tu>", &PoUnitFields::msgid_plural,
       "files"},
      {"<tu><prop type=\"x-po-entry-index\"> 7 </prop></tu>", &PoUnitFields::entry_index, " 7 "},
      {"<tu><prop type=\"x-po-metadata-json\">{}</prop></tu>", &PoUnitFields::metadata_json, "{}"},
      {"<tu><prop type=\"x-zorva-unit-id\">id 1</prop></tu>", &PoUnitFields::marker_unit_id,
       "id 1"},
      {"<tu><prop type=\"x-po-msgid\">a &amp; &#x42;<![CDATA[<c>]]><!-- c "
       "-->d<g id=\"1\">e</g>"
       "</prop></tu>",
       &PoUnitFields::msgid, "a & B<c>de"},
      {"<tu><prop type=\"x-po-msgid\">\n  x \n</prop></tu>", &PoUnitFields::msgid, "\n  x \n"},
      {"<tu><x:prop xmlns:x=\"urn:x\" x:type=\"x-po-msgid\">n</x:prop></tu>", &PoUnitFields::msgid,
       "n"},
      {"<tu><prop type=\"x-po-msgid\">a<prop "
       "type=\"x-po-msgctxt\">b</prop>c</prop></tu>",
       &PoUnitFields::msgid, "ab"},
      {"<tu><prop type=\"x-po-unknown\">u</prop></tu>", &PoUnitFields::msgid, std::nullopt},
  };
  // Nested properties follow one rule: the outer one collects text until the first closing prop
  // tag. So "a", then an inner prop with "b", then "c" gives msgid "ab", and the inner property
  // sets no field of its own.
  for (const Case& c : cases) EXPECT_EQ(read_fields(c.unit).*(c.field), c.value) << c.unit;
}

TEST(ReadPoUnitFields, PluralIndex) {
  using O = std::optional<std::uint32_t>;
  // The whole text must be an unsigned 32-bit number, with a leading plus allowed and no blanks.
  // 4294967296 is 2 to the power 32, one past the largest value, and yields no index instead of
  // wrapping to 0.
  const std::pair<const char*, O> cases[] = {
      {"2", O(2)},          {"+3", O(3)},        {"-1", std::nullopt},
      {" 1", std::nullopt}, {"x", std::nullopt}, {"4294967296", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, index] : cases) {
    const std::string unit =
        std::string("<tu><prop type=\"x-po-plural-index\">") + text + "</prop></tu>";
    EXPECT_EQ(read_fields(unit).plural_index, index) << text;
  }
  // The last property decides even when it cannot be read: "two" clears the index 2 set before it.
  EXPECT_EQ(read_fields("<tu><prop type=\"x-po-plural-index\">2</prop>"
                        "<prop type=\"x-po-plural-index\">two</prop></tu>")
                .plural_index,
            std::nullopt);
}

TEST(ReadPoUnitFields, Lists) {
  const PoUnitFields f = read_fields(
      "<tu><prop type=\"x-po-flags\">,fuzzy,, c-format </prop>"
      "<prop type=\"x-po-flags\">fuzzy</prop>"
      "<prop type=\"x-po-references\">a.c:1,b.c:2 c.c</prop>"
      "<prop type=\"x-po-previous\">one\n</prop><prop "
      "type=\"x-po-previous\">two\r\nthree</prop>"
      "<prop type=\"x-po-previous\"></prop>"
      "<prop type=\"x-po-translator-comment\">t1</prop><prop "
      "type=\"x-po-trancomment\">t1</prop>"
      "<prop type=\"x-po-extracted-comment\">e1</prop><prop "
      "type=\"x-po-autocomment\">e2</prop>"
      "</tu>");
  // Flags are split at commas and trimmed, and empty pieces vanish, but the second "fuzzy" stays:
  // repeats in flags are not merged.
  EXPECT_EQ(f.flags, (Lines{"fuzzy", "c-format", "fuzzy"}));
  // References are split at both commas and blanks, then each into path and line. "c.c" has no
  // colon and so gets an empty line.
  EXPECT_EQ(f.references, (std::vector<PoReference>{{"a.c", "1"}, {"b.c", "2"}, {"c.c", ""}}));
  // Previous lines are split at LF alone, so the CR of "two\r\n" stays in the text. Neither the
  // final LF of "one\n" nor the empty property adds a line.
  EXPECT_EQ(f.previous, (Lines{"one", "two\r", "three"}));
  // The two property names for translator comments count as two copies of one list, so the text
  // "t1" found under both is kept once.
  EXPECT_EQ(f.translator_comments, Lines{"t1"});
  EXPECT_EQ(f.extracted_comments, (Lines{"e1", "e2"}));
}

TEST(ReadPoUnitFields, Notes) {
  const PoUnitFields f = read_fields(
      "<trans-unit><note from=\"po-translator\">t</note><note>e</note>"
      "<note from=\"developer\">e</note><note from=\"x\">t</note><note "
      "from=\"other\">o</note>"
      "<note from=\" PO-Translator \">e</note><note/></trans-unit>");
  // The from attribute is trimmed and matched without regard to case, so " PO-Translator " marks a
  // translator comment and adds "e" here even though "e" is also an extracted comment.
  EXPECT_EQ(f.translator_comments, (Lines{"t", "e"}));
  // The unnamed note and the one from "developer" both say "e" and count as copies, giving one
  // line. The "t" from "x" repeats a translator comment and is left out, while the empty note is
  // kept as an empty line.
  EXPECT_EQ(f.extracted_comments, (Lines{"e", "o", ""}));
}

TEST(ReadPoUnitFields, RepeatedCommentLinesAndTheirCopies) {
  const struct {
    const char* unit;
    Lines translator;
    Lines extracted;
  } cases[] = {
      // As the TMX export writes a unit: every comment as a property, and again as a note.
      {"<tu><prop type=\"x-po-translator-comment\">a</prop>"
       "<prop type=\"x-po-translator-comment\"/>"
       "<prop type=\"x-po-translator-comment\">b</prop>"
       "<prop type=\"x-po-translator-comment\"/>"
       "<prop type=\"x-po-extracted-comment\">e</prop>"
       "<prop type=\"x-po-extracted-comment\">e</prop>"
       "<tuv><seg>s</seg></tuv>"
       "<note>a</note><note/><note>b</note><note/><note>e</note><note>e</note></tu>",
       {"a", "", "b", ""},
       {"e", "e"}},
      // A translator and an extracted comment with the same text.
      {"<tu><prop type=\"x-po-translator-comment\">s</prop>"
       "<prop type=\"x-po-extracted-comment\">s</prop>"
       "<note>s</note><note>s</note></tu>",
       {"s"},
       {"s"}},
      // As the XLIFF export writes a unit: notes of the translator and of the developer.
      {"<trans-unit><note from=\"po-translator\">s</note><note from=\"po-translator\"/>"
       "<note from=\"po-translator\">s</note><note from=\"developer\">s</note>"
       "<note from=\"developer\">s</note></trans-unit>",
       {"s", "", "s"},
       {"s", "s"}},
      // A note of no source past the copies of the translator comments is an extracted comment.
      {"<tu><prop type=\"x-po-translator-comment\">n</prop>"
       "<note>n</note><note>n</note><note>n</note></tu>",
       {"n"},
       {"n", "n"}},
  };
  // Tracing the last row: one translator property "n" accounts for the first of three plain notes,
  // and the remaining two become extracted comments. In the second row the two notes "s" are used
  // up by one comment of each kind, so nothing is added.
  for (const auto& c : cases) {
    const PoUnitFields f = read_fields(c.unit);
    EXPECT_EQ(f.translator_comments, c.translator) << c.unit;
    EXPECT_EQ(f.extracted_comments, c.extracted) << c.unit;
  }
}

TEST(ReadPoUnitFields, Errors) {
  struct Case {
    const char* unit;
    const char* message;
  };
  // A forbidden character is refused whether it arrives as a reference or raw inside CDATA; the
  // bytes EF BF BE are U+FFFE. An entity that cannot be resolved is an error even in seg, whose
  // text this reader does not collect.
  const Case cases[] = {
      {"<tu><prop type=\"x-po-msgid\">a&#1;</prop></tu>",
       "interchange PO field contains U+0001, which is not permitted in XML "
       "1.0"},
      {"<tu><prop type=\"x-po-msgid\"><![CDATA[\xEF\xBF\xBE]]></prop></tu>",
       "interchange PO field contains U+FFFE, which is not permitted in XML "
       "1.0"},
      {"<tu><note>&nbsp;</note></tu>", "unresolved XML entity reference: &nbsp;"},
      {"<tu><seg>&nbsp;</seg></tu>", "unresolved XML entity reference: &nbsp;"},
  };
  for (const Case& c : cases) {
    auto r = read_po_unit_fields(fragment(c.unit));
    ASSERT_FALSE(r.ok()) << c.unit;
    EXPECT_EQ(message_of(r.error()), c.message);
  }
  // Outside note, prop and context a character outside XML 1.0 passes.
  EXPECT_TRUE(read_po_unit_fields(fragment("<tu><seg>&#1;</seg></tu>")).ok());
  // Unlike &#1;, which names a real character that XML 1.0 forbids, D800 is a surrogate and names
  // no character at all, so decoding fails wherever the reference stands.
  auto bad_char_ref = read_po_unit_fields(fragment("<tu><seg>&#xD800;</seg></tu>"));
  ASSERT_FALSE(bad_char_ref.ok());
  EXPECT_EQ(message_of(bad_char_ref.error()).rfind("invalid XML character reference: ", 0), 0u);
  // Broken markup is reported as an XmlError and not as a plain message; a repeated attribute,
  // tested next, falls in the same group.
  auto mismatched = read_po_unit_fields(fragment("<tu><prop>a</note></tu>"));
  ASSERT_FALSE(mismatched.ok());
  EXPECT_TRUE(std::holds_alternative<XmlError>(mismatched.error().value));
  auto bad_attribute =
      read_po_unit_fields(fragment("<tu><prop type=\"a\" type=\"b\">x</prop></tu>"));
  ASSERT_FALSE(bad_attribute.ok());
  EXPECT_TRUE(std::holds_alternative<XmlError>(bad_attribute.error().value));
}

// ---- XLIFF header properties

TEST(ReadXliffPoHeader, Properties) {
  TempDir dir;
  const std::string path = dir.file("h.xlf");
  // The document packs many cases into one read: keys in both attributes, mixed text with CDATA
  // and a comment, duplicates, nesting, a self-closed property, and properties before and after
  // the first unit that has content.
  write_file(path,
             "<?xml version=\"1.0\"?><xliff version=\"1.2\"><file><header>"
             "<prop-group name=\"zorva-gettext-header\">"
             "<prop prop-type=\"X-PO-Metadata-JSON\">{\"a\":\"b\"}</prop>"
             "<prop type=\" a b-c \"> x &amp; <![CDATA[<y>]]>z<!-- c --><q>w</q> "
             "</prop>"
             "<prop prop-type=\"\" type=\"t\">empty key</prop>"
             "<prop>no key</prop>"
             "<prop type=\"dup\">1</prop><x:prop xmlns:x=\"u\" type=\"DUP\">2</x:prop>"
             "<prop type=\"outer\">o<prop type=\"inner\">i</prop>after</prop>"
             "<prop type=\"self\"/>"
             "</prop-group></header><body><trans-unit/><group><prop "
             "type=\"g\">g</prop></group>"
             "<trans-unit id=\"1\"><prop "
             "type=\"late\">l</prop></trans-unit></body></file></xliff>");
  auto props = read_xliff_po_header(path);
  ASSERT_TRUE(props.ok()) << message_of(props.error());
  // Copied into a sorted map so that the comparison does not rest on the order in which the
  // properties come back.
  const std::map<std::string, std::string> sorted(props->begin(), props->end());
  // "outer" ends at the inner closing tag, giving "oi" with neither "after" nor a key "inner". The
  // self-closed property leaves no entry, unlike in unit fields. There is no key "t": a prop-type
  // that is present but empty is not replaced by type, and the later property without a key fills
  // the empty name. The self-closed trans-unit does not end the reading, so "g" is found, but the
  // one with id 1 does, so "late" is not.
  const std::map<std::string, std::string> expected = {
      {"x_po_metadata_json", "{\"a\":\"b\"}"},
      {"a_b_c", " x & <y>zw "},
      {"", "no key"},
      {"dup", "2"},
      {"outer", "oi"},
      {"g", "g"},
  };
  EXPECT_EQ(sorted, expected);
}

TEST(ReadXliffPoHeader, StopsAtFirstUnitAndErrors) {
  TempDir dir;
  // The file breaks off after the property, yet reading succeeds because it stops at the opening
  // unit tag and never reaches the missing end tags.
  const std::string unit_first = dir.file("u.xlf");
  write_file(unit_first, "<xliff><file><body><unit id=\"1\"><prop type=\"a\">b</prop>");
  auto empty = read_xliff_po_header(unit_first);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // The property is still open when the unit begins. Its collected "b" is thrown away instead of
  // being stored as if it were complete.
  const std::string open_at_unit = dir.file("o.xlf");
  write_file(open_at_unit, "<xliff><prop type=\"a\">b<trans-unit>");
  auto dropped = read_xliff_po_header(open_at_unit);
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped->empty());

  struct Case {
    const char* text;
    const char* message;
  };
  // Entities are resolved in all text ahead of the first unit, also outside properties, so the
  // stray reference in the header fails. The second row shows that properties of the header get
  // the same character check and wording as unit fields.
  const Case cases[] = {
      {"<xliff><header>&nbsp;</header><trans-unit/></xliff>",
       "unresolved XML entity reference: &nbsp;"},
      {"<xliff><prop type=\"a\">&#2;</prop></xliff>",
       "interchange PO field contains U+0002, which is not permitted in XML "
       "1.0"},
  };
  for (const Case& c : cases) {
    write_file(dir.file("e.xlf"), c.text);
    auto r = read_xliff_po_header(dir.file("e.xlf"));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(message_of(r.error()), c.message);
  }
  write_file(dir.file("m.xlf"), "<xliff><prop type=\"a\">b</note></xliff>");
  auto mismatched = read_xliff_po_header(dir.file("m.xlf"));
  ASSERT_FALSE(mismatched.ok());
  EXPECT_TRUE(std::holds_alternative<XmlError>(mismatched.error().value));
  auto missing = read_xliff_po_header(dir.file("missing.xlf"));
  ASSERT_FALSE(missing.ok());
  // ASSERT here guards the next line: std::get throws if the error holds another alternative.
  ASSERT_TRUE(std::holds_alternative<IoError>(missing.error().value));
  EXPECT_EQ(std::get<IoError>(missing.error().value).raw_errno(), ENOENT);
  auto nul = read_xliff_po_header(std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(message_of(nul.error()), "file name contained an unexpected NUL byte");
}
// ---- PO entries from units

// Runs the assembler over `units` and gives the PO text written.
struct UnitIn {
  // Needed by tests that size a vector first and then assign its elements. The longer constructor
  // serves the brace lists they assign, in which trailing values such as the status may be left
  // out.
  UnitIn() = default;
  UnitIn(std::string id, std::string source, std::optional<std::string> target = std::nullopt,
         std::string status = "unknown", std::optional<std::string> file_unit_id = std::nullopt,
         PoUnitFields fields = PoUnitFields())
      : id(std::move(id)),
        source(std::move(source)),
        target(std::move(target)),
        status(std::move(status)),
        file_unit_id(std::move(file_unit_id)),
        fields(std::move(fields)) {}

  std::string id;
  std::string source;
  std::optional<std::string> target;
  std::string status = "unknown";
  // When absent, assemble() passes a null pointer for it, which differs from passing an empty id.
  std::optional<std::string> file_unit_id;
  PoUnitFields fields;
  // Sends the unit to header_unit() instead of unit(), so a test can place header units anywhere
  // among the ordinary ones.
  bool header = false;
};

std::string assemble(PoHeader header, std::vector<UnitIn> units,
                     const std::optional<std::string>& target_locale, std::uint64_t* count) {
  TempDir dir;
  const std::string path = dir.file("out.po");
  auto output = BufferedWriter::create(path);
  EXPECT_TRUE(output.ok());
  {
    // The assembler writes into the output by reference, so the inner block ends its life before
    // the writer is closed and the file is read back.
    PoEntryAssembler assembler(std::move(header), output.value(), dir.path());
    for (UnitIn& u : units) {
      // The header text is the target when there is one, otherwise the source. A header unit skips
      // ensure_header, so what it carries can still join a header that has not been written yet.
      if (u.header) {
        EXPECT_TRUE(
            assembler.header_unit(std::move(u.fields), u.target ? *u.target : u.source).ok());
        continue;
      }
      // Called ahead of each ordinary unit. The expected texts hold a single header entry, so
      // repeated calls must add nothing once it is out.
      EXPECT_TRUE(assembler.ensure_header(target_locale).ok());
      // The pointer refers into the element of `units`, which stays in place for the whole loop
      // since the vector is not resized.
      PoUnitText text{u.id, u.source, u.status, u.file_unit_id ? &*u.file_unit_id : nullptr,
                      u.target};
      EXPECT_TRUE(assembler.unit(std::move(u.fields), std::move(text)).ok());
    }
    // finish() writes whatever is still held back: the last group of plural forms and, when no
    // unit came at all, the header entry itself.
    EXPECT_TRUE(assembler.finish(target_locale).ok());
    if (count) *count = assembler.entries_written();
  }
  // Closing pushes out the buffered bytes; reading the file before that could show a shortened
  // text.
  EXPECT_TRUE(output->close().ok());
  return read_file(path);
}

// What an empty PoHeader turns into: the two content fields are filled in when the header lacks
// them.
constexpr const char* kDefaultHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: 8bit\\n\"\n";

TEST(PoEntryAssembler, UnitsWithoutPoData) {
  std::uint64_t count = 0;
  // Four units become three entries: "a[0]" and "a[1]" share the id before the bracket and form
  // one plural entry. One unfinished form is enough to mark the whole entry fuzzy, here the
  // rejected "a[1]", while the status "unknown" of "a[0]" would not. The draft "u2" is fuzzy with
  // an empty msgstr.
  std::vector<UnitIn> units(4);
  units[0] = {"u1", "Hello", "Hallo", "translated"};
  units[1] = {"u2", "Bye", std::nullopt, "draft"};
  units[2] = {"a[0]", "file", "Datei"};
  units[3] = {"a[1]", "files", "Dateien", "rejected"};
  const std::string text = assemble(PoHeader(), std::move(units), std::nullopt, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(text, std::string(kDefaultHeader) +
                      "\n"
                      "msgid \"Hello\"\nmsgstr \"Hallo\"\n\n"
                      "#, fuzzy\nmsgid \"Bye\"\nmsgstr \"\"\n\n"
                      "#, fuzzy\nmsgid \"file\"\nmsgid_plural \"files\"\n"
                      "msgstr[0] \"Datei\"\nmsgstr[1] \"Dateien\"\n\n");
}

TEST(PoEntryAssembler, EmptyInputWritesHeaderWithLanguage) {
  // Starts at 7 so that the 0 expected below must have been stored by the call.
  std::uint64_t count = 7;
  const std::string text = assemble(PoHeader(), {}, std::string("de"), &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(text, std::string("msgid \"\"\nmsgstr \"\"\n"
                              "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                              "\"Content-Transfer-Encoding: 8bit\\n\"\n"
                              "\"Language: de\\n\"\n\n"));
}

TEST(PoEntryAssembler, PoFieldsAndMerging) {
  PoUnitFields form0;
  form0.msgid = "one file";
  form0.msgid_plural = "many files";
  form0.msgctxt = "ctx";
  form0.entry_index = "0";
  form0.plural_index = 0;
  // The doubled flag is deliberate. It appears twice in form 0 and once in form 1, and the merged
  // entry keeps it twice, followed by "no-wrap" from form 1.
  form0.flags = {"c-format", "c-format"};
  form0.references = {{"a.c", "1"}};
  form0.translator_comments = {"tc"};
  form0.extracted_comments = {"ec"};
  form0.marker_unit_id = "id";
  // Copied here, before form0 is moved into its unit below; the later forms change only what
  // differs.
  PoUnitFields form1 = form0;
  form1.plural_index = 1;
  form1.flags = {"c-format", "no-wrap"};
  form1.references = {{"a.c", "1"}, {"b.c", ""}};
  form1.previous = {"msgid \"old\""};
  PoUnitFields form2 = form0;  // beyond nplurals=2: dropped
  form2.plural_index = 2;
  form2.flags = {"dropped"};
  std::vector<UnitIn> units(3);
  units[0] = {"po-0[0]", "s0", "t0", "translated", "po-0[0]", std::move(form0)};
  units[1] = {"po-0[1]", "s1", "t1", "translated", "po-0[1]", std::move(form1)};
  units[2] = {"po-0[2]", "s2", "t2", "translated", "po-0[2]", std::move(form2)};
  PoHeader header;
  // nplurals is what makes form 2 fall away: only indices 0 and 1 are written, and the flag
  // "dropped" must not reach the entry.
  header.fields = {{"Plural-Forms", "nplurals=2; plural=(n != 1);"}};
  std::uint64_t count = 0;
  const std::string text = assemble(std::move(header), std::move(units), std::nullopt, &count);
  EXPECT_EQ(count, 1u);
  // The expected comment is built with the encoder itself, so the test fixes where the marker
  // goes, after the ordinary extracted comments, but not how it is spelled.
  const std::string marker = encode_unit_id_marker("id");
  EXPECT_EQ(text,
            "msgid \"\"\nmsgstr \"\"\n"
            "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
            "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Content-Transfer-Encoding: 8bit\\n\"\n\n"
            "# tc\n#. ec\n#. " +
                marker +
                "\n#: a.c:1 b.c\n#, c-format, c-format, no-wrap\n"
                "#| msgid \"old\"\n"
                "msgctxt \"ctx\"\nmsgid \"one file\"\nmsgid_plural \"many files\"\n"
                "msgstr[0] \"t0\"\nmsgstr[1] \"t1\"\n\n");
}

TEST(PoEntryAssembler, PluralFormsCarryCopiesOfTheComments) {
  // Each form of a TMX plural carries the entry's comments; a line is kept as often as the form
  // that holds it most often.
  std::vector<UnitIn> units;
  for (std::uint32_t n = 0; n < 3; ++n) {
    PoUnitFields form;
    form.plural_index = n;
    form.entry_index = "0";
    form.msgid_plural = "ps";
    form.translator_comments = {"p1", "", "p2", ""};
    form.extracted_comments = {"e", "e"};
    units.emplace_back("po-0[" + std::to_string(n) + "]", "s", std::nullopt, "unknown",
                       std::nullopt, std::move(form));
  }
  // Only the last form has these extra lines. "late" is appended once, and "e" occurs two, two and
  // three times over the forms, so the entry gets three lines and not seven.
  units[2].fields.translator_comments.push_back("late");
  units[2].fields.extracted_comments = {"e", "e", "e"};
  PoHeader header;
  header.fields = {{"Plural-Forms", "nplurals=3;"}};
  const std::string text = assemble(std::move(header), std::move(units), std::nullopt, nullptr);
  // The header entry ends at the first blank line, and skipping its two line breaks leaves just
  // the body to compare.
  EXPECT_EQ(text.substr(text.find("\n\n") + 2),
            "# p1\n# \n# p2\n# \n# late\n#. e\n#. e\n#. e\n"
            "msgid \"s\"\nmsgid_plural \"ps\"\n"
            "msgstr[0] \"\"\nmsgstr[1] \"\"\nmsgstr[2] \"\"\n\n");
}

TEST(PoEntryAssembler, RunsKeysAndDroppedForms) {
  // Forms are grouped by the file's unit id, "k", and not by "x#2". Only neighbouring units are
  // joined: "other" ends the first group, so "k[1]" starts a new entry whose msgid is its own
  // source, and form 0 is not invented for it. That makes four entries from five units.
  std::vector<UnitIn> units(5);
  units[0] = {"x#2", "a0", "A0", "unknown", "k[0]"};
  units[1] = {"other", "o", "O"};
  units[2] = {"k[1]", "second run", "B1"};
  units[3] = {"k[5]", "beyond", "B5"};  // nplurals=2: supplies the empty msgid_plural only
  units[4] = {"solo", "s", std::nullopt};
  units[4].fields.msgid_plural = "ss";  // a plural entry of form 0 only
  PoHeader header;
  header.fields = {{"Plural-Forms", "nplurals=2;"}};
  std::uint64_t count = 0;
  const std::string text = assemble(std::move(header), std::move(units), std::nullopt, &count);
  EXPECT_EQ(count, 4u);
  const std::size_t body = text.find("\n\n") + 2;
  EXPECT_EQ(text.substr(body),
            "msgid \"a0\"\nmsgstr \"A0\"\n\n"  // a lone first form keeps its translation
            "msgid \"o\"\nmsgstr \"O\"\n\n"
            "msgid \"second run\"\nmsgid_plural \"second run\"\nmsgstr[1] \"B1\"\n\n"
            "msgid \"s\"\nmsgid_plural \"ss\"\nmsgstr[0] \"\"\n\n");
}

TEST(PoEntryAssembler, HeaderUnits) {
  PoHeader header;
  header.fields = {{"Project-Id-Version", "1"}};
  header.translator_comments = {"first"};
  std::vector<UnitIn> units(3);
  units[0].header = true;
  // Each line is split at its first colon and trimmed on both sides, so "X-Key :  a: b " becomes
  // the key "X-Key" with the value "a: b". The line without a colon is passed over.
  units[0].source = "Project-Id-Version: 2\r\nno colon\nX-Key :  a: b \n";
  // The version has three sources: 1 from the header, 2 from the unit's text and 3 from this JSON,
  // and the JSON wins. A replaced field keeps its place, so the version still comes first, and the
  // new key "Z" goes behind "X-Key".
  units[0].fields.metadata_json = "{\"Z\":\"z\",\"Project-Id-Version\":\"3\"}";
  // A copy of the header's comments: a line is kept as often as the copy that holds it most often.
  units[0].fields.translator_comments = {"first", "", "second", ""};
  units[0].fields.flags = {"fuzzy"};
  units[1] = {"u", "s", "t"};
  units[2].header = true;  // after the header entry: changes nothing written
  units[2].source = "Late: 1\n";
  const std::string text = assemble(std::move(header), std::move(units), std::nullopt, nullptr);
  EXPECT_EQ(text,
            "# first\n# \n# second\n# \n#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n"
            "\"Project-Id-Version: 3\\n\"\n"
            "\"X-Key: a: b\\n\"\n"
            "\"Z: z\\n\"\n"
            "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Content-Transfer-Encoding: 8bit\\n\"\n\n"
            "msgid \"s\"\nmsgstr \"t\"\n\n");
}

TEST(InitialConversionPoHeader, Sources) {
  // Keys without "x_" are preferred, so the flags come from the first entry and "ignored" is never
  // used. Values are cut at line breaks with blank lines kept: "f1\n\nf2" gives three flags, and
  // the empty previous value gives one empty line.
  const std::map<std::string, std::string> reader = {
      {"property.po_header_flags", "f1\n\nf2"},
      {"property.x_po_header_flags", "ignored"},
      {"property.x_po_header_previous", ""},
      {"property.x_po_metadata_json", "{\"b\":\"1\",\"a\":\"2\"}"},
  };
  // The lookup returns a pointer into `reader`, which has to outlive the call; a null pointer
  // means that the key is absent.
  const HeaderExtensionLookup lookup = [&](std::string_view key) -> const std::string* {
    auto found = reader.find(std::string(key));
    return found == reader.end() ? nullptr : &found->second;
  };
  // The reader's metadata takes precedence over the XLIFF property. The text here is not JSON, so
  // the call would fail if it were parsed. Keys that the reader lacks are filled from this list.
  XliffPoHeaderProperties xliff = {
      {"x_po_metadata_json", "not used: the reader's wins"},
      {"po_header_translator_comments", "t1\nt2"},
      {"x_po_header_extracted_comments", "e"},
      {"unrelated", "u"},
  };
  auto header = initial_conversion_po_header(lookup, &xliff);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->fields, (PoHeaderFields{{"a", "2"}, {"b", "1"}}));
  EXPECT_EQ(header->flags, (Lines{"f1", "", "f2"}));
  EXPECT_EQ(header->previous, Lines{""});
  EXPECT_EQ(header->translator_comments, (Lines{"t1", "t2"}));
  EXPECT_EQ(header->extracted_comments, Lines{"e"});

  const HeaderExtensionLookup none = [](std::string_view) -> const std::string* { return nullptr; };
  // The same preference holds among XLIFF properties: the fields come from "po_metadata_json", not
  // from the empty object under the "x_" key.
  XliffPoHeaderProperties plain = {{"po_metadata_json", "{\"k\":\"v\"}"},
                                   {"x_po_metadata_json", "{}"}};
  auto from_xliff = initial_conversion_po_header(none, &plain);
  ASSERT_TRUE(from_xliff.ok());
  EXPECT_EQ(from_xliff->fields, (PoHeaderFields{{"k", "v"}}));
  // A null property list stands for input without an XLIFF header. With no source at all the
  // result is a default header and not an error.
  auto tmx = initial_conversion_po_header(none, nullptr);
  ASSERT_TRUE(tmx.ok());
  EXPECT_EQ(*tmx, PoHeader());
  // A property that is present but empty is parsed like any other and fails, since an empty text
  // is not a JSON object. Only an absent one is passed over.
  XliffPoHeaderProperties empty_json = {{"po_metadata_json", ""}};
  auto bad = initial_conversion_po_header(none, &empty_json);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(message_of(bad.error()).rfind("invalid PO metadata JSON: ", 0), 0u);
}

// ---- PO through XLIFF and TMX and back

// Random PO entries whose every detail has a place in the x-po- vocabulary: texts over an alphabet
// with the XML specials, blanks, tabs, CR and LF and non-ASCII letters; comment lines, flags,
// references and previous lines in the shapes a PO file can hold on one line.
class RandomPo {
 public:
  // A fixed seed gives the same entries on each run with the same standard library, so a failing
  // case can be repeated from the seed printed with it.
  explicit RandomPo(unsigned seed) : rng_(seed) {}

  std::string text(std::size_t max_length) {
    // The pieces "&amp;" and "]]>" expose escaping done twice or left out: the first must come
    // back as five characters and not as "&". The multi-byte letters would show a cut inside a
    // character.
    static const char* const kPieces[] = {"a",
                                          "Z",
                                          "0",
                                          " ",
                                          "&",
                                          "<",
                                          ">",
                                          "\"",
                                          "'",
                                          "\t",
                                          "\r",
                                          "\n",
                                          "\\",
                                          ";",
                                          ":",
                                          ",",
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "\xF0\x9F\x98\x80",
                                          "%s",
                                          "{0}",
                                          "]]>",
                                          "&amp;"};
    std::string out;
    // The limit counts pieces and not bytes, and 0 is possible, so callers that need a non-empty
    // text put a letter in front.
    const std::size_t length = pick(max_length + 1);
    for (std::size_t i = 0; i < length; ++i) out += kPieces[pick(std::size(kPieces))];
    return out;
  }
  // A word without blanks, commas or line breaks, never empty.
  std::string word(std::string_view prefix) {
    static const char* const kPieces[] = {"a", "b", "Z",        "9", "-", "_",
                                          ".", "/", "\xC3\xA9", "<", "&"};
    std::string out(prefix);
    // One to six pieces, so even an empty prefix gives a word.
    const std::size_t length = 1 + pick(6);
    for (std::size_t i = 0; i < length; ++i) out += kPieces[pick(std::size(kPieces))];
    return out;
  }
  Lines unique_words(std::string_view prefix, std::size_t max_count) {
    Lines out;
    const std::size_t count = pick(max_count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      // The index at the end keeps the words distinct. Callers ask for at most three, so the last
      // character is 0, 1 or 2 and differs from word to word whatever the random part holds.
      std::string candidate = word(prefix) + std::to_string(i);
      out.push_back(std::move(candidate));
    }
    return out;
  }
  // Comment lines, some of them blank or repeating an earlier line, as paragraphs of a comment are.
  Lines comment_lines(std::string_view prefix, std::size_t max_count) {
    Lines out;
    const std::size_t count = pick(max_count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      // One line in four is blank and about one in four repeats an earlier line. The first line
      // has nothing to repeat, so kind 1 falls through to a new word there.
      const std::size_t kind = pick(4);
      if (kind == 0)
        out.emplace_back();
      else if (kind == 1 && !out.empty())
        out.push_back(out[pick(out.size())]);
      else
        out.push_back(word(prefix) + std::to_string(i));
    }
    return out;
  }
  PoEntry entry() {
    PoEntry e;
    // The leading "m" keeps the msgid non-empty, because an entry with an empty msgid and no
    // context is the header of a PO file.
    e.msgid = "m" + text(12);
    if (pick(3) == 0) e.msgctxt = text(6);
    if (pick(3) == 0) {
      e.msgid_plural = "p" + text(8);
      // Form 0 is always set, while form 1 is missing from one plural entry in four, so incomplete
      // plurals take the round trip as well.
      e.plural_msgstr[0] = text(8);
      if (pick(4) != 0) e.plural_msgstr[1] = text(8);
    } else {
      e.msgstr = text(10);
    }
    e.translator_comments = comment_lines("t", 4);
    e.extracted_comments = comment_lines("e", 4);
    e.flags = unique_words("f", 2);
    // The extra place in pick() allows insertion at the end too. A random position shows whether
    // the order of flags survives, not just the set.
    if (pick(3) == 0) e.flags.insert(e.flags.begin() + pick(e.flags.size() + 1), "fuzzy");
    for (std::string& path : unique_words("r", 3))
      e.references.push_back({path, pick(2) == 0 ? std::string() : std::to_string(pick(5000))});
    e.previous = unique_words("msgid ", 2);
    return e;
  }

 private:
  std::size_t pick(std::size_t n) {
    // The distribution includes both ends, hence n - 1. n must be at least 1, since 0 would wrap
    // round to the largest size; callers pass a count plus one or a list known not to be empty.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  std::mt19937 rng_;
};

TEST(ConvertRoundTrip, RandomPoEntriesComeBackByteForByte) {
  TempDir dir;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    RandomPo random(seed);
    PoHeader header;
    // The fields are listed in key order and include both content fields, because the header comes
    // back sorted and with those two filled in. Any other choice would differ from the input
    // without a detail being lost. nplurals=2 covers the two forms that entry() can make.
    header.fields = {{"Content-Transfer-Encoding", "8bit"},
                     {"Content-Type", "text/plain; charset=UTF-8"},
                     {"Language", "de"},
                     {"Plural-Forms", "nplurals=2; plural=(n != 1);"},
                     {"X-Text", random.word("x")}};  // a header value holds no line break
    header.translator_comments = random.comment_lines("ht", 4);
    header.flags = random.unique_words("hf", 1);
    std::string po;
    append_po_header_entry(po, header);
    const std::size_t count = 300;
    // The context is optional in the key, so an entry without one and an entry with an empty one
    // count as different messages. A colliding entry is drawn again until it is new.
    std::set<std::pair<std::optional<std::string>, std::string>> messages;  // each once, as in PO
    for (std::size_t i = 0; i < count; ++i) {
      PoEntry entry = random.entry();
      while (!messages.emplace(entry.msgctxt, entry.msgid).second) entry = random.entry();
      append_po_entry(po, entry);
    }
    const std::string source = dir.file("in.po");
    write_file(source, po);
    for (const char* middle : {"xliff", "tmx"}) {
      const std::string between = dir.file(std::string("mid.") + middle);
      const std::string back = dir.file("back.po");
      auto there = plan_conversion("po", middle, "gettext");
      ASSERT_TRUE(there.ok());
      ConvertJob job{source, between, std::nullopt, std::nullopt, false, dir.file("")};
      auto written = convert_interchange_files(*there, job);
      ASSERT_TRUE(written.ok()) << message_of(written.error());
      ASSERT_TRUE(written->has_value());
      auto home = plan_conversion(middle, "po", "full");
      ASSERT_TRUE(home.ok());
      ConvertJob back_job{between, back, std::nullopt, std::nullopt, false, dir.file("")};
      auto entries = convert_interchange_files(*home, back_job);
      ASSERT_TRUE(entries.ok()) << message_of(entries.error());
      // The count is of PO entries and not of units: plural entries travel as several units and
      // must be joined again to reach 300.
      EXPECT_EQ(entries->value_or(0), count) << middle << " seed " << seed;
      // Comparing bytes also covers what a comparison of parsed entries would miss, such as the
      // order of comments, flags and fields, and the escaping.
      EXPECT_EQ(read_file(back), po) << middle << " seed " << seed;
    }
  }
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
  // Without a msgid_plural the entry counts as singular, so the stray form 3 is ignored and index
  // 0 alone is given.
  PoEntry single;
  single.plural_msgstr = {{3, "ignored"}};
  EXPECT_EQ(po_plural_indices(single), std::vector<std::uint32_t>{0});
  EXPECT_EQ(po_plural_indices(plural_entry({})), std::vector<std::uint32_t>{0});
  // Index 0 is added when it is missing, but gaps above it are not filled: forms 2 and 0 give {0,
  // 2} with no 1.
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
  // Form 0 takes msgid as its source and later forms take msgid_plural, even a form 2 that has no
  // text. Only the gettext mode yields a target, and an empty translation counts as none.
  // TargetAsSource puts the translation in place of the source and falls back to the original when
  // it is empty, so form 0 of the plural stays "file".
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
    // The target is copied into an optional so that an absent one and an empty one compare as
    // different.
    EXPECT_EQ(texts.target ? std::optional<std::string>(*texts.target) : std::nullopt, c.target)
        << c.n << " " << int(c.mode);
  }
}

TEST(PoInterchangeProps, CheckXmlChars) {
  // Tab is one of the few control characters that XML 1.0 permits, and the four bytes are U+10000,
  // the first character beyond the 16-bit range.
  EXPECT_TRUE(check_xml_chars("fine\t\xF0\x90\x80\x80", "PO msgid").ok());
  // The texts are std::string and not C strings, so that the row with a single NUL keeps its one
  // character.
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
    // A plain function pointer is enough, as the lambdas capture nothing. Each spoils one field of
    // an otherwise valid entry, so the label in the message can only come from that field. The row
    // for plural form 4 sets no msgid_plural, so forms are checked in a singular entry too.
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
         // Path and line of a reference have labels of their own; the next row gives a sound path
         // with a bad line to tell them apart.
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
  // Empty values are no fault: an empty context and a reference without a line number both pass.
  PoEntry fine = plural_entry({{0, "a"}, {1, "b"}});
  fine.msgctxt = "";
  fine.references = {{"a.c", ""}};
  EXPECT_TRUE(check_po_entry_xml(fine).ok());
}

TEST(PoInterchangeProps, UnitIdsAndDomainHeader) {
  // The last argument says whether the entry is plural. Only then is the form index added in
  // brackets, so "po-7" has none although 0 was passed.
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
    // The block destroys the writer before the file is read. The text is returned by value, so it
    // outlives the directory that is removed on leaving the function.
    XmlOutput xml(direct_output(path.string()));
    write(xml);
    EXPECT_TRUE(xml.finish().ok());
  }
  return read_file(path);
}

std::string xliff_unit(const PoEntry& entry, std::uint64_t i, PoImportMode mode,
                       std::uint64_t expected_count) {
  // ASSERT inside a lambda leaves only the lambda. po_output() then still finishes the file, and
  // the caller compares whatever was written.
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
  // "fuzzy" has two effects: the target gets the state "needs-translation", and the flag also
  // stays in the joined list, so neither the order nor the flag is lost on the way back.
  entry.flags = {"c-format", "fuzzy"};
  entry.references = {{"src/a.c", "12"}, {"b.c", ""}};
  entry.translator_comments = {"tc"};
  entry.extracted_comments = {"ec"};
  entry.previous = {"msgid \"Opn\"", "second"};
  // An empty context is written as an empty element, because leaving it out would turn it into an
  // entry without a context.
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
  // Comments appear twice, as typed properties that tell translator from extracted, and as plain
  // notes, which carry no such mark. The fuzzy flag is found only in the flags property, since
  // nothing on the target tuv records it.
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
  // Each form repeats the msgid, the plural and the entry index 3, so a reader can join the forms
  // without relying on the group around them. The count is 2 because it is of units and not of
  // entries.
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
  // Only form 2 has a text, yet a unit for form 0 is written first, without a target, and none for
  // form 1. The comment property is on both units, but the plain note is on the first alone. The
  // empty source locale is written as "und".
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
  // XLIFF and TMX differ when a translation exists but no target locale: XLIFF can write the
  // target without a language, while a TMX tuv needs one. An entry without a translation is fine
  // in both.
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
    // The search stops short of the closing bracket because a target element carries a state
    // attribute.
    EXPECT_EQ(xliff.find("<target") != std::string::npos, c.xliff_target) << xliff;
    const DocumentHeader header = make_header("en", c.target_locale);
    // Comparing addresses picks the rows that use the translated entry. In the other modes its
    // translation is not exported as a target, so the missing locale does not matter there.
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
  // The first marker becomes the unit id property and the second is dropped. Neither may show up
  // among the extracted comments or the notes, where only "plain" remains.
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
  // With nothing to store there is no property group at all. An empty source locale becomes "und",
  // and XLIFF omits target-language when no target is given. The TMX header has no attribute for a
  // target, so "de" does not appear there.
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
  // The metadata is written as JSON with its keys sorted, so "Language" comes first although it
  // was added second.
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
  // One empty comment is not the same as no comments: the list has an element, so the group and an
  // empty property are written.
  comments_only.extracted_comments = {""};
  EXPECT_EQ(
      body_of(po_output([&](XmlOutput& xml) {
        ASSERT_TRUE(
            write_po_xliff_header(xml, "o", comments_only, make_header("en", std::nullopt)).ok());
        // The header writer leaves the body element open for the units, so it is closed here
        // before body_of() looks at it.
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
  // On Linux, writes to /dev/full fail for lack of space, which gives a repeatable write error.
  // Systems without the device skip the test.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // The text is long so that buffered output has to reach the device while the unit is still being
  // written; a short one might not fail until finish().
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
  // Reads the source from the unit because the parameter was moved from two lines above, so the
  // order of these assignments matters.
  unit.data.extensions.entries = {{"po_msgid", unit.data.source}};
  return unit;
}

TEST(ExportPoToInterchange, EmptyDocument) {
  TempDir dir;
  PoInterchangeRequest request;
  request.target_path = dir.file("empty.xlf");
  request.source_locale = "";
  request.temp_dir = fs::temp_directory_path().string();
  auto count = export_po_to_interchange(request);
  ASSERT_TRUE(count.ok()) << error_text(count.error());
  EXPECT_EQ(count.value(), 0u);
  // Even without units or fields the header carries the metadata property with the two default
  // content fields, so the property group is there too. The unset target locale leaves out
  // target-language.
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
  request.target_path = dir.file("out.tmx");
  request.format = InterchangeKind::Tmx14;
  request.source_locale = "en";
  request.target_locale = "";
  request.units = {po_unit("a", "One", "Eins"), po_unit("b", "Two", std::nullopt)};
  request.temp_dir = fs::temp_directory_path().string();
  // An empty target locale is none: the translation "Eins" has no language to go under.
  auto refused = export_po_to_interchange(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "TMX export requires a locale for the selected target");
  // A refused export must not leave a partly written file under the target name.
  EXPECT_FALSE(fs::exists(dir.file("out.tmx")));

  request.target_locale = "de";
  // The units are set again so that this call does not depend on what the refused one left in the
  // request.
  request.units = {po_unit("a", "One", "Eins"), po_unit("b", "Two", std::nullopt)};
  auto count = export_po_to_interchange(request);
  ASSERT_TRUE(count.ok()) << error_text(count.error());
  EXPECT_EQ(count.value(), 2u);
  const std::string text = read_file(dir.file("out.tmx"));
  // The ids "a" and "b" are not used in the output: units are numbered by position, as PO entries
  // are.
  EXPECT_NE(text.find(R"(<tu tuid="po-0">)"), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          R"(<tuv xml:lang="en"><seg>One</seg></tuv><tuv xml:lang="de"><seg>Eins</seg></tuv>)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(<tu tuid="po-1">)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("</tu></body></tmx>\n")) << text;

  // The rows fix the order of preference for the original attribute: source_path first, then
  // resource_key, then the fixed name "zorva".
  for (const auto& [extensions, original] : std::vector<std::pair<Pairs, std::string>>{
           {{{"resource_key", "rk"}, {"source_path", "sp.po"}}, "sp.po"},
           {{{"resource_key", "rk"}}, "rk"},
           {{}, "zorva"}}) {
    PoInterchangeRequest xliff;
    xliff.target_path = dir.file("o.xlf");
    xliff.source_locale = "en";
    // An empty target locale is kept by XLIFF as an empty target-language, unlike in TMX, where it
    // counts as no locale.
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
  // The JSON rows hold escapes, so the forbidden character appears only after parsing and the
  // check must run on the decoded text. In the third row the first unit is fine and the second
  // fails, which is when a partial file could be left; the message names the unit by its own id
  // "b" and not by position.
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
    request.target_path = dir.file("never.xlf");
    request.source_locale = "en";
    request.extensions.entries = c.extensions;
    request.units = c.units;
    request.temp_dir = fs::temp_directory_path().string();
    auto count = export_po_to_interchange(request);
    ASSERT_FALSE(count.ok());
    // An empty message marks the row whose wording comes from parsing the metadata; there only the
    // start of the text is compared.
    if (!c.message.empty())
      EXPECT_EQ(error_text(count.error()), c.message);
    else
      EXPECT_TRUE(error_text(count.error()).starts_with("invalid po_metadata_json extension: "));
    EXPECT_FALSE(fs::exists(dir.file("never.xlf")));
  }
}

TEST(ExportPoToInterchange, UncreatableTargetIsAnIoError) {
  PoInterchangeRequest request;
  // The length 8 counts the NUL, so the whole path reaches the check instead of ending at "bad".
  request.target_path = std::string("bad\0path", 8);
  request.temp_dir = fs::temp_directory_path().string();
  auto count = export_po_to_interchange(request);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(error_text(count.error()), "file name contained an unexpected NUL byte");
  TempDir dir;
  // No file name follows the directory here, so there is nothing that could be created; this must
  // come back as an IoError.
  request.target_path = dir.file("");
  count = export_po_to_interchange(request);
  ASSERT_FALSE(count.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(count.error().value));
}

}  // namespace
}  // namespace zorva
