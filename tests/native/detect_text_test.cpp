#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <optional>
#include <string>
#include <vector>

#include "zorva/detect/json_probe.hpp"
#include "zorva/detect/text_detect.hpp"
#include "zorva/detect/xml_root_sniff.hpp"

namespace zorva {
namespace {

using Label = std::optional<TextFormat>;
constexpr Label kNone = std::nullopt;
constexpr TextFormat kZorva = TextFormat::Zorva;
constexpr TextFormat kZorvaJson = TextFormat::ZorvaJson;
constexpr TextFormat kJson = TextFormat::JsonI18n;
constexpr TextFormat kZip = TextFormat::Zip;
constexpr TextFormat kXliff = TextFormat::Xliff;
constexpr TextFormat kTmx = TextFormat::Tmx;
constexpr TextFormat kHtml = TextFormat::Html;
constexpr TextFormat kPo = TextFormat::Po;
constexpr TextFormat kCsv = TextFormat::Csv;

std::string show(Label label) {
  return label ? std::string(text_format_label(*label)) : std::string("None");
}

// A private temporary directory whose files are removed at the end of the test.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/zorva-detect-XXXXXX";
    char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    dir_ = made ? made : "/tmp";
  }
  ~Scratch() {
    for (const std::string& f : files_) unlink(f.c_str());
    for (const std::string& d : dirs_) rmdir(d.c_str());
    rmdir(dir_.c_str());
  }
  std::string file(const std::string& bytes) {
    std::string path = dir_ + "/f" + std::to_string(files_.size());
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    files_.push_back(path);
    return path;
  }
  std::string subdir() {
    std::string path = dir_ + "/d" + std::to_string(dirs_.size());
    mkdir(path.c_str(), 0700);
    dirs_.push_back(path);
    return path;
  }
  // A named pipe that no one writes to.
  std::string fifo() {
    std::string path = dir_ + "/p" + std::to_string(files_.size());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    files_.push_back(path);
    return path;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
};

std::string bytes(const char* text, std::size_t size) {
  return std::string(text, size);
}

// ---- text detection, both variants

struct DetectCase {
  std::string input;
  Label from_bytes;
  Label from_path;  // with json_hint false
};

std::vector<DetectCase> detect_cases() {
  const std::string bom = "\xEF\xBB\xBF";
  return {
      // The magic line.
      {"@zorva 1\nunit \"a\"\n", kZorva, kZorva},
      {bom + "# comment\n\n\t\r \n@zorva 1\n", kZorva, kZorva},
      {"@zorva2", kZorva, kZorva},
      {"@zorvax\n", kZorva, kZorva},
      {"  @zorva 1\n", kNone, kNone},
      {"@ZORVA 1\n", kNone, kNone},
      {"@zor", kNone, kNone},
      {"\f\n@zorva 1\n", kNone, kNone},  // FF is not blank in the magic test
      {"      # six blanks\n@zorva 1", kZorva, kZorva},
      {"\r\n@zorva 1", kZorva, kZorva},  // CR belongs to the blank line
      {"ab\n@zorva 1", kNone, kNone},
      // Empty input, whitespace and a byte order mark only.
      {"", kNone, kNone},
      {" \t\r\n\f ", kNone, kNone},
      {bom + "\n ", kNone, kNone},
      // JSON.
      {"{}", kJson, kJson},
      {"{", kJson, kJson},
      {"{\"source_locale\": \"en\", \"data\": {}}", kZorvaJson, kZorvaJson},
      {bom + "\n {\"source_locale\": \"en\", \"data\": {}} trailing", kZorvaJson, kZorvaJson},
      {"{\"a\": \"msgid, x\"}", kJson, kJson},  // '{' never reaches the po or csv tests
      {"\f{\"source_locale\":\"en\",\"data\":{}}", kZorvaJson, kZorvaJson},
      // ZIP.
      {bytes("PK\x03\x04", 4), kZip, kZip},
      {bytes("PK\x03\x04\x00\x00garbage", 13), kZip, kZip},
      {bytes("PK\x03", 3), kNone, kNone},
      {bytes("\n PK\x03\x04", 6), kZip, kZip},
      // XML.
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<xliff version=\"1.2\">", kXliff, kXliff},
      {"<XLIFF>", kXliff, kXliff},
      {"<tmx version=\"1.4\"/>", kTmx, kTmx},
      {"<!DOCTYPE html>\n<HTML lang=\"en\">", kHtml, kHtml},
      {"<p>text</p>", kHtml, kNone},
      {"<div>", kHtml, kNone},
      {"<!DOCTYPE HTML PUBLIC \"x\">\n<br>", kHtml, kNone},  // the doctype marker
      {"<svg><html></html></svg>", kHtml, kNone},            // the "<html" marker
      {"<!doctype  html><br>", kNone, kNone},                // two spaces: no marker
      {"<root/>", kNone, kNone},
      {"<root a=\"1,2\"/>", kCsv, kNone},  // the sniff found nothing
      {"<root>msgid</root>", kPo, kNone},
      {"</a><xliff>", kNone, kNone},
      // PO and CSV (byte strings only).
      {"msgid \"\"\nmsgstr \"\"\n", kPo, kNone},
      {"# comment\nmsgid \"a\"", kPo, kNone},
      {"MSGID", kNone, kNone},
      {"msgi", kNone, kNone},
      {"one;two", kCsv, kNone},
      {"one,two", kCsv, kNone},
      {"one\ttwo", kCsv, kNone},
      {"one two", kNone, kNone},
  };
}

TEST(DetectText, BothVariants) {
  Scratch scratch;
  for (const DetectCase& c : detect_cases()) {
    EXPECT_EQ(show(detect_text_bytes(c.input)), show(c.from_bytes)) << c.input;
    const std::string path = scratch.file(c.input);
    EXPECT_EQ(show(detect_text_file(path, false)), show(c.from_path)) << c.input;
    // json_hint: only the magic line wins over the JSON probe.
    const Label hinted = c.from_path == kZorva || c.from_path == kZorvaJson ? c.from_path : kJson;
    EXPECT_EQ(show(detect_text_file(path, true)), show(hinted)) << c.input;
  }
}

TEST(DetectText, WindowSeesOnlyTheFirstThousandBytes) {
  const std::string late_comma = std::string(1000, 'a') + ",";
  EXPECT_EQ(show(detect_text_bytes(late_comma)), "None");
  EXPECT_EQ(show(detect_text_bytes(late_comma.substr(1))), "csv");
  // The window is taken after leading whitespace.
  EXPECT_EQ(show(detect_text_bytes(std::string(5000, ' ') + late_comma.substr(1))), "csv");
  const std::string late_msgid = std::string(996, 'a') + "msgid";
  EXPECT_EQ(show(detect_text_bytes(late_msgid)), "None");
  EXPECT_EQ(show(detect_text_bytes(late_msgid.substr(1))), "po");
}

TEST(DetectText, MagicLineLimit) {
  Scratch scratch;
  for (std::size_t length : {kMagicLineMaxBytes, kMagicLineMaxBytes + 1}) {
    const std::string input = "#" + std::string(length - 1, 'x') + "\n@zorva 1\n";
    const Label expected = length <= kMagicLineMaxBytes ? Label(kZorva) : kNone;
    EXPECT_EQ(show(detect_text_bytes(input)), show(expected)) << length;
    EXPECT_EQ(show(detect_text_file(scratch.file(input), false)), show(expected)) << length;
  }
  // Blank lines count too.
  const std::string blank = std::string(kMagicLineMaxBytes + 1, ' ') + "\n@zorva 1";
  ByteCursor input(blank);
  EXPECT_FALSE(magic_line_test(input));
}

TEST(DetectText, UnreadableFiles) {
  Scratch scratch;
  const std::string missing = scratch.dir() + "/missing";
  const std::string directory = scratch.subdir();
  const std::string nul = scratch.file("{}") + std::string(1, '\0');
  const std::string pipe = scratch.fifo();  // opening it does not wait for a writer
  for (const std::string& path : {missing, directory, nul, pipe}) {
    EXPECT_EQ(show(detect_text_file(path, false)), "None");
    EXPECT_EQ(show(detect_text_file(path, true)), "json_i18n");
  }
}

// A directory opens but cannot be read: each stage sees the end of its input and keeps the error.
TEST(DetectText, ReadFailuresEndTheInput) {
  Scratch scratch;
  const std::string directory = scratch.subdir();
  {
    auto file = DetectFile::open(directory);
    ASSERT_TRUE(file.ok());
    ByteCursor input(file.value());
    EXPECT_FALSE(magic_line_test(input));
    ASSERT_TRUE(input.error().has_value());
    EXPECT_EQ(input.error()->raw_errno(), EISDIR);
  }
  {
    auto file = DetectFile::open(directory);
    ASSERT_TRUE(file.ok());
    ByteCursor input(file.value());
    const auto probed = probe_json_structure(input);
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(probed.error().raw_errno(), EISDIR);  // the read error, not the probe's own
  }
  {
    auto file = DetectFile::open(directory);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(show(sniff_xml_root(file.value(), XmlSniffVariant::Path)), "None");
  }
}

TEST(DetectText, HtmlTagSearch) {
  EXPECT_TRUE(contains_html_tag("<html"));
  EXPECT_TRUE(contains_html_tag("xx<html>"));
  EXPECT_FALSE(contains_html_tag("<htm"));
  EXPECT_FALSE(contains_html_tag("<HTML"));  // the caller lowercases
  EXPECT_FALSE(contains_html_tag(""));
}

// ---- XML root sniff

struct SniffCase {
  std::string input;
  Label path;
  Label bytes;
};

TEST(XmlRootSniff, Table) {
  const std::vector<SniffCase> cases = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- note -->\n  <xliff>", kXliff, kXliff},
      {"<xlf:xliff xmlns:xlf=\"urn:oasis:names:tc:xliff:document:1.2\">", kXliff, kXliff},
      {"<a:b:xliff>", kNone, kNone},
      {"<XLIFF>", kXliff, kXliff},
      {"<Html>", kHtml, kHtml},
      {"<tMx/>", kTmx, kTmx},
      {"<tmx />", kTmx, kTmx},
      {"<tmx\n\tversion='1.4'>", kTmx, kTmx},
      {"<tmx/ >", kNone, kNone},  // "tmx/" is the name
      {"<xliffs>", kNone, kNone},
      {"<htm>", kNone, kNone},
      {"<>", kNone, kNone},
      {"< xliff>", kNone, kNone},
      {"<p>", kNone, kHtml},
      {"<P/>", kNone, kHtml},
      {"<div class=\"x\">", kNone, kHtml},
      {"<body>", kNone, kHtml},
      {"<h:head>", kNone, kHtml},
      {"<span>", kNone, kNone},
      // Text, references, CDATA, processing instructions and document types pass.
      {"text &amp; &#60; more <xliff>", kXliff, kXliff},
      {"<![CDATA[ <tmx> ]] ]]]><xliff>", kXliff, kXliff},
      {"<?pi <tmx> ? > ?><?"
       "?><xliff>",
       kXliff, kXliff},
      {"<!DOCTYPE x [ <!ENTITY e \"<tmx>\"> ]><xliff>", kXliff, kXliff},
      {"<!doctype html><html>", kHtml, kHtml},
      {"<!---->\n<!-- a - b -->\n<!--->-->\n<tmx>", kTmx, kTmx},
      // The first element decides, whatever follows.
      {"<xliff", kNone, kNone},
      {"<xliff a=\">\"", kNone, kNone},
      {"<xliff a=\">\">", kXliff, kXliff},
      {"<html a='\"'>", kHtml, kHtml},
      {"<span><xliff>", kNone, kNone},
      // Faults before the first element.
      {"<!-- a -- b --><xliff>", kNone, kNone},
      {"<!-- ends with a hyphen ---><xliff>", kNone, kNone},
      {"</a><xliff>", kNone, kNone},
      {"<!-x --><xliff>", kNone, kNone},
      {"<!ELEMENT a ANY><xliff>", kNone, kNone},
      {"<![CDATX[ ]]><xliff>", kNone, kNone},
      {"<!DOCTYPE><xliff>", kNone, kNone},
      {"<?><xliff>", kNone, kNone},
      {"<!-- unclosed <xliff>", kNone, kNone},
      {"<?pi unclosed <xliff>", kNone, kNone},
      {"", kNone, kNone},
      {"no markup", kNone, kNone},
  };
  Scratch scratch;
  for (const SniffCase& c : cases) {
    EXPECT_EQ(show(sniff_xml_root(c.input, XmlSniffVariant::Path)), show(c.path)) << c.input;
    EXPECT_EQ(show(sniff_xml_root(c.input, XmlSniffVariant::Bytes)), show(c.bytes)) << c.input;
    // Through the file's 8192-byte buffer, with the markup across a buffer boundary.
    for (std::size_t pad : {std::size_t{0}, std::size_t{8190}, std::size_t{8185}}) {
      const std::string padded = std::string(pad, ' ') + c.input;
      auto file = DetectFile::open(scratch.file(padded));
      ASSERT_TRUE(file.ok());
      EXPECT_EQ(show(sniff_xml_root(file.value(), XmlSniffVariant::Path)), show(c.path))
          << pad << " " << c.input;
    }
  }
}

TEST(XmlRootSniff, ConsumesAtMost64MiB) {
  const std::string root = "<xliff>";
  std::string input = "<!--" + std::string(kXmlSniffBudget - root.size() - 7, 'x') + "-->";
  input += root;
  ASSERT_EQ(input.size(), kXmlSniffBudget);
  EXPECT_EQ(show(sniff_xml_root(input, XmlSniffVariant::Path)), "xliff");
  input.insert(0, " ");
  EXPECT_EQ(show(sniff_xml_root(input, XmlSniffVariant::Path)), "None");
  // The same budget through a cursor with a small budget.
  ByteCursor small("<!-- c --><tmx>", 14);
  EXPECT_EQ(show(sniff_xml_root(small, XmlSniffVariant::Path)), "None");
  ByteCursor enough("<!-- c --><tmx>", 15);
  EXPECT_EQ(show(sniff_xml_root(enough, XmlSniffVariant::Path)), "tmx");
}

// ---- JSON structural probe

enum class Probe { True, False, Fail };

std::string show(const Result<bool, IoError>& r) {
  if (!r.ok()) return "fail: " + r.error().display();
  return r.value() ? "true" : "false";
}
std::string show(Probe p) {
  switch (p) {
    case Probe::True:
      return "true";
    case Probe::False:
      return "false";
    case Probe::Fail:
      break;
  }
  return "fail: " + std::string(kJsonProbeFailure);
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

std::vector<std::pair<std::string, Probe>> probe_cases() {
  const std::string long_text(298, 'x');    // 300 raw bytes with the quotes
  const std::string bad_utf8 = "\xC3\x28";  // not UTF-8
  return {
      {R"({"source_locale": "en", "data": {}})", Probe::True},
      {R"({"data": {"k": {"source": "s"}}, "source_locale": "en"})", Probe::True},
      {R"({"source_locale": "en", "data": {"k": {"target": 1, "source": "s"}}})", Probe::True},
      // Ends right after "source_locale" when "data" came first.
      {R"({"data": {}, "source_locale": "en" garbage)", Probe::True},
      {R"({"data": {}, "source_locale": 1, ,,)", Probe::False},
      // With "source_locale" first the probe stops at the first string "source".
      {R"({"source_locale": "en", "data": {"k": {"source": "s" !!!)", Probe::True},
      {R"({"data": {"k": {"source": "s" !!!)", Probe::Fail},
      {R"({"source_locale": "en", "data": {"k": {"a": [1, 2], "source": "s", )", Probe::True},
      // Bytes after the root object are never read.
      {"{\"source_locale\":\"en\",\"data\":{}} \x01\xFF not json", Probe::True},
      {R"({"a": 1} {)", Probe::False},
      // False flags.
      {R"({"source_locale": 1, "data": {}})", Probe::False},
      {R"({"source_locale": "en", "data": {"k": {"source": 1}}})", Probe::False},
      {R"({"source_locale": "en", "data": {"k": {"source": {}}}})", Probe::False},
      {R"({"source_locale": "en", "data": {"k": ["source", "s"]}})", Probe::False},
      {R"({"source_locale": "en", "data": {"k": "s"}})", Probe::False},
      {R"({"source_locale": "en", "data": []})", Probe::False},
      {R"({"source_locale": "en"})", Probe::False},
      {R"({"data": {}})", Probe::False},
      {R"({"a": 1, "b": [true, null]})", Probe::False},
      {"{}", Probe::False},
      {" \f\t{ \r\n} ", Probe::False},
      // The last "source" of the first entry counts when the probe does not stop early.
      {R"({"data": {"k": {"source": "s", "source": 1}}, "source_locale": "en"})", Probe::False},
      {R"({"data": {"k": {"source": 1, "source": "s"}}, "source_locale": "en"})", Probe::True},
      // Later entries of "data" do not matter.
      {R"({"data": {"k": {"x": 1}, "l": {"source": "s"}}, "source_locale": "en"})", Probe::False},
      {R"({"data": {"k": {"source": "s"}, "l": 5}, "source_locale": "en"})", Probe::True},
      // A repeated root member replaces the earlier state.
      {R"({"data": [], "data": {}, "source_locale": "en"})", Probe::True},
      // Structural faults.
      {"[]", Probe::Fail},
      {"\"text\"", Probe::Fail},
      {"12", Probe::Fail},
      {"", Probe::Fail},
      {"   ", Probe::Fail},
      {"{", Probe::Fail},
      {R"({"a": 1,})", Probe::Fail},
      {R"({1: 2})", Probe::Fail},
      {R"({"a" 1})", Probe::Fail},
      {R"({"a": [1,]})", Probe::Fail},
      {R"({"a": [1 2]})", Probe::Fail},
      {R"({"a": {"b" 1}})", Probe::Fail},
      {R"({"a": })", Probe::Fail},
      {R"({"a": 1 "b": 2})", Probe::Fail},
      {"{\"a\": \"tab\there\"}", Probe::Fail},
      {R"({"a": "\x"})", Probe::Fail},
      {R"({"a": "\u12G4"})", Probe::Fail},
      {R"({"a": 'single'})", Probe::Fail},
      {R"({"a": "unterminated})", Probe::Fail},
      {R"({"a": "\ud800"})", Probe::Fail},  // an unpaired surrogate
      {"{\"a\": \"" + bad_utf8 + "\"}", Probe::Fail},
      // Scalars are not validated; a run may hold a quote.
      {R"({"a": nul, "b": 0x1F, "c": -x, "d": 12abc, "e": t"q"})", Probe::False},
      // Long strings count as strings but never match a name; they are not decoded.
      {"{\"source_locale\": \"" + long_text + "\", \"data\": {}}", Probe::True},
      {"{\"data\": {\"k\": {\"source\": \"" + long_text + "\"}}, \"source_locale\": \"en\"}",
       Probe::True},
      {"{\"source_locale" + std::string(290, ' ') + "\": \"en\", \"data\": {}}", Probe::False},
      {"{\"a\": \"" + std::string(150, 'x') + bad_utf8 + std::string(150, 'x') + "\"}",
       Probe::False},
      {"{\"" + long_text + "\": 1}", Probe::False},
      // 256 raw bytes are still decoded, 257 are not.
      {"{\"a\": \"" + std::string(252, 'x') + bad_utf8 + "\"}", Probe::Fail},
      {"{\"a\": \"" + std::string(253, 'x') + bad_utf8 + "\"}", Probe::False},
      // Names match on their decoded text.
      {R"({"\u0073ource_loc\u0061le": "en", "d\u0061ta": {}})", Probe::True},
      {R"({"data": {"k": {"sourc\u0065": "\ud83d\ude00"}}, "source_locale": "en"})", Probe::True},
      // Depth: root member values are at depth 1; 128 levels pass, 129 fail.
      {"{\"a\": " + nested_arrays(128) + "}", Probe::False},
      {"{\"a\": " + nested_arrays(129) + "}", Probe::Fail},
      {"{\"a\": [[1, {\"b\": " + nested_arrays(125) + "}]]}", Probe::False},
      {"{\"a\": [[1, {\"b\": " + nested_arrays(126) + "}]]}", Probe::Fail},
      // Inside "data" the first entry is at depth 2 and its members at depth 3.
      {"{\"data\": " + nested_arrays(128) + "}", Probe::False},
      {"{\"data\": {\"k\": " + nested_arrays(127) + "}}", Probe::False},
      {"{\"data\": {\"k\": " + nested_arrays(128) + "}}", Probe::Fail},
      {"{\"data\": {\"k\": {\"x\": " + nested_arrays(126) + "}}}", Probe::False},
      {"{\"data\": {\"k\": {\"x\": " + nested_arrays(127) + "}}}", Probe::Fail},
      {"{\"data\": {\"k\": {}, \"l\": " + nested_arrays(127) + "}}", Probe::False},
      {"{\"data\": {\"k\": {}, \"l\": " + nested_arrays(128) + "}}", Probe::Fail},
  };
}

TEST(JsonProbe, Table) {
  Scratch scratch;
  for (const auto& [input, expected] : probe_cases()) {
    EXPECT_EQ(show(probe_json_structure(input)), show(expected)) << input;
    // Through the file's 8192-byte buffer, with tokens across a buffer boundary.
    for (std::size_t pad : {std::size_t{8190}, std::size_t{8180}, std::size_t{8150}}) {
      auto file = DetectFile::open(scratch.file(std::string(pad, ' ') + input));
      ASSERT_TRUE(file.ok());
      ByteCursor cursor(file.value());
      EXPECT_EQ(show(probe_json_structure(cursor)), show(expected)) << pad << " " << input;
    }
  }
}

TEST(JsonProbe, StopsReadingAtTheAnswer) {
  const std::string input = R"({"source_locale": "en", "data": {"k": {"source": "s"}, "l": {}}})";
  ByteCursor cursor(input);
  ASSERT_EQ(show(probe_json_structure(cursor)), "true");
  EXPECT_EQ(cursor.chunk(), R"(}, "l": {}}})");
}

}  // namespace
}  // namespace zorva
