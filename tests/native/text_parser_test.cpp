// Native text format: line reader, tokens, header, unit framing and unit decoding, with the exact
// code, position and message of every rejection.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <new>

#include "zorva/common/file.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/common/utf8.hpp"
#include "zorva/text/parser.hpp"

// Allocation failure injection for the out-of-memory test: when armed, the allocation that brings
// the countdown to zero throws std::bad_alloc. Not built under AddressSanitizer, which owns
// operator new there.
#if !defined(__SANITIZE_ADDRESS__)
#define ZORVA_TEST_FAILING_NEW 1
namespace {
// Shared by the replaced allocation functions below and the out-of-memory test. It is atomic
// because other threads in this program, such as the pipe test's feeder, go through the same
// operator new.
std::atomic<long> g_allocations_left{-1};  // negative: disarmed
// While armed, the counter holds how many allocations may still succeed. Set to 2, the calls see
// 2, then 1, and pass; the third sees 0, throws and leaves -1, so the failure happens once and
// allocation works again for the code that handles it.
void* counted_allocation(std::size_t size) {
  // The load comes first so that a disarmed counter stays at -1 instead of running further down
  // with each allocation. fetch_sub returns the value before the subtraction, which is why the
  // test is against 0.
  if (g_allocations_left.load() >= 0 && g_allocations_left.fetch_sub(1) == 0)
    throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion here, while operator new has to
  // give a non-null pointer for size zero. Asking for one byte avoids that.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  // A throwing operator new must not return null, so a real malloc failure is turned into the same
  // exception as an injected one.
  throw std::bad_alloc();
}
}  // namespace
// Defining this at global scope replaces the library's operator new for the program, so
// allocations made inside the parser are counted as well as those made by the tests.
void* operator new(std::size_t size) {
  return counted_allocation(size);
}
// The array form shares the same countdown, so it does not matter to the test which form a
// container or buffer uses.
void* operator new[](std::size_t size) {
  return counted_allocation(size);
}
// Memory now comes from malloc, so each form of delete has to hand it to free. Replacing new
// without its matching deletes would leave the pairing to the library's own version.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// The compiler may call the sized forms when it knows the object's size. free needs no size, so
// the argument is ignored.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

namespace zorva {
namespace {

// ---- helpers

constexpr std::string_view kHeader = "@zorva 1\ndocument {\n  source_locale = \"en\"\n}\n";

std::string unit_doc(std::string_view body) {
  std::string out(kHeader);
  out += "unit \"u\" {\n";
  out += body;
  out += "}\n";
  return out;
}

// What parse_all saw. `error` has meaning only when `ok` is false; `header` and `units` then keep
// whatever had been decoded before the failure.
struct Outcome {
  bool ok = false;
  TextParseError error;
  DocumentHeader header;
  std::vector<UnitEntry> units;
};

// Parses a whole document in memory and folds the two places where an error can surface into one
// result: opening, which already reads the magic line and the document block, and each later call
// of next_unit.
Outcome parse_all(std::string_view input, ParserOptions limits = {}) {
  Outcome out;
  TextParserOptions options;
  options.limits = limits;
  auto opened = TextParser::open_bytes(input, options);
  if (!opened.ok()) {
    // An open error carries a parse error only if the text was at fault. Any other kind is
    // unexpected for input in memory, so it is recorded as a test failure and the outcome keeps a
    // default error.
    const TextParseError* p = opened.error().parse();
    if (p == nullptr)
      ADD_FAILURE() << "open failed: " << opened.error().display();
    else
      out.error = *p;
    return out;
  }
  TextParser parser = std::move(opened).value();
  // Copied before the first unit is read, so that a document with a broken unit still reports its
  // header.
  out.header = parser.header();
  for (;;) {
    // The result has three states: an error, an empty optional at the end of the document, or a
    // unit. The error has to be checked first, since value() is meaningful only on success.
    auto next = parser.next_unit();
    if (!next.ok()) {
      out.error = next.error();
      return out;
    }
    if (!next.value()) break;
    // The unit is moved out of the optional, which avoids copying its strings and maps; `next` is
    // not used again before it is replaced.
    out.units.push_back(std::move(*next.value()));
  }
  // Reached only through the clean end of the document, so a failure after some good units still
  // leaves `ok` false.
  out.ok = true;
  return out;
}

// One rejected input and the exact diagnosis expected for it. Lines and columns count from 1, and
// a column counts characters, not bytes. The input and message are strings because many are built
// by concatenation.
struct ErrorCase {
  const char* name;
  std::string input;
  const char* code;
  std::uint64_t line;
  std::uint64_t column;
  std::string message;
};

// Runs each input through parse_all and compares code, position and message. A wrong field is
// reported and the checks go on, but an input that is accepted ends this call, since the ASSERT
// returns from the helper; the calling test itself continues.
void run_error_cases(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    // Puts the case's name into failure messages, which otherwise would all point at the same
    // lines of this loop.
    SCOPED_TRACE(c.name);
    const Outcome out = parse_all(c.input);
    ASSERT_FALSE(out.ok) << "accepted";
    EXPECT_EQ(out.error.code(), c.code);
    EXPECT_EQ(out.error.line(), c.line);
    EXPECT_EQ(out.error.column(), c.column);
    EXPECT_EQ(out.error.message, c.message);
  }
}

// Decodes a document with exactly one unit and returns that unit's data. EXPECT is used because
// ASSERT needs a function returning void.
Data only_unit(std::string_view body) {
  const Outcome out = parse_all(unit_doc(body));
  EXPECT_TRUE(out.ok) << out.error.display();
  EXPECT_EQ(out.units.size(), 1u);
  // After a failed parse the vector can be empty, and front() on it would be undefined behaviour;
  // the default Data lets the caller's own checks fail normally.
  return out.units.empty() ? Data() : out.units.front().data;
}

// The process id keeps test processes running at the same time from sharing a file. Within one
// process the name alone tells files apart, so each test needs its own, and it has to remove the
// file itself.
std::filesystem::path temp_path(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string("zorva-text-test-") + std::to_string(::getpid()) + "-" + name);
}

// The ASSERTs return only from this helper, so a caller carries on after a failure here. Closing
// is checked too, because a buffered writer may still have bytes to write at that point.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto writer = BufferedWriter::create(path.string());
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->write(bytes).ok());
  ASSERT_TRUE(writer->close().ok());
}

// ---- magic line and header

TEST(TextParserTest, MagicLine) {
  run_error_cases({
      {"empty file", "", "ZRV005", 1, 1, "missing Zorva magic line"},
      {"only comments", "# note\n\n    \n", "ZRV005", 4, 1, "missing Zorva magic line"},
      {"leading zero", "@zorva 01\n", "ZRV005", 1, 1, "expected magic line \"@zorva 1\""},
      {"plus sign", "@zorva +1\n", "ZRV005", 1, 1, "expected magic line \"@zorva 1\""},
      {"other version", "@zorva 2\n", "ZRV006", 1, 1, "unsupported Zorva schema version \"2\""},
      {"remark", "@zorva 1 # note\n", "ZRV006", 1, 1,
       "unsupported Zorva schema version \"1 # note\""},
      {"two spaces", "@zorva  1\n", "ZRV006", 1, 1, "unsupported Zorva schema version \" 1\""},
      {"beyond 32 bits", "@zorva 4294967297\n", "ZRV006", 1, 1,
       "unsupported Zorva schema version \"4294967297\""},
      {"upper case", "@ZORVA 1\n", "ZRV005", 1, 1, "expected magic line \"@zorva 1\""},
      {"no at sign", "zorva 1\n", "ZRV005", 1, 1, "expected magic line \"@zorva 1\""},
      {"byte order mark", "\xEF\xBB\xBF@zorva 1\n", "ZRV005", 1, 1,
       "expected magic line \"@zorva 1\""},
      {"indented", "  @zorva 1\n", "ZRV004", 1, 3, "expected 0 spaces of indentation, found 2"},
      {"magic only", "@zorva 1", "ZRV007", 2, 1, "missing document block"},
      {"trailing spaces kept out", "@zorva 1   \n", "ZRV007", 2, 1, "missing document block"},
      {"named document", "@zorva 1\ndocument \"x\" {\n", "ZRV007", 2, 1,
       "expected `document {` after the magic line"},
      {"document property", "@zorva 1\ndocument = 1\n", "ZRV007", 2, 1,
       "expected `document {` after the magic line"},
      {"unclosed document", "@zorva 1\n\ndocument {\n", "ZRV015", 4, 1, "unclosed document block"},
  });
}

TEST(TextParserTest, DocumentBlockErrors) {
  const std::string head = "@zorva 1\ndocument {\n";
  run_error_cases({
      {"no source locale", head + "}\n", "ZRV008", 3, 1,
       "document block is missing required field \"source_locale\""},
      {"duplicate field", head + "  source_locale = \"en\"\n  source_locale = \"fr\"\n}\n",
       "ZRV009", 4, 3, "duplicate field \"source_locale\""},
      {"enum for text", head + "  source_locale = en\n}\n", "ZRV017", 3, 3,
       "source_locale requires a quoted string"},
      {"text for list", head + "  target_locales = \"fr\"\n}\n", "ZRV017", 3, 3,
       "target_locales requires a JSON string array"},
      {"block form", head + "  source_locale {\n", "ZRV014", 3, 3,
       "source_locale must be a property"},
      {"duplicate extension", head + "  extension \"k\" = \"1\"\n  extension \"k\" = \"2\"\n}\n",
       "ZRV009", 4, 3, "duplicate map key \"k\""},
      {"deep items", head + "    source_locale = \"en\"\n}\n", "ZRV004", 3, 5,
       "expected 2 spaces of indentation, found 4"},
      {"unknown key", head + "  Source_locale = \"en\"\n}\n", "ZRV010", 3, 3,
       "unknown field or block \"Source_locale\" in document"},
      {"misplaced brace", head + "  source_locale = \"en\"\n  }\n", "ZRV004", 4, 3,
       "closing brace for document has the wrong indentation"},
      {"top-level word", std::string(kHeader) + "units \"a\" {\n", "ZRV014", 5, 1,
       "expected a top-level `unit \"id\" {` block"},
      {"unnamed unit", std::string(kHeader) + "unit {\n", "ZRV014", 5, 1,
       "unit must be a named block"},
      {"stray brace", std::string(kHeader) + "}\n", "ZRV014", 5, 1, "expected identifier"},
      {"indented unit", std::string(kHeader) + "\n  unit \"a\" {\n", "ZRV004", 6, 3,
       "expected 0 spaces of indentation, found 2"},
      {"second document", std::string(kHeader) + "document {\n", "ZRV014", 5, 1,
       "expected a top-level `unit \"id\" {` block"},
  });
}

TEST(TextParserTest, HeaderFields) {
  // The comment before the magic line is ignored, so the magic line need not be the first line of
  // the file.
  const Outcome defaults =
      parse_all("# header comment\n@zorva 1\ndocument {\n  source_locale = \"en\"\n}\n");
  ASSERT_TRUE(defaults.ok) << defaults.error.display();
  // Comparing with a header built from the locale alone shows that fields left out keep the values
  // DocumentHeader starts with.
  EXPECT_EQ(defaults.header, DocumentHeader("en"));
  EXPECT_EQ(defaults.header.format_version, "0.1");
  EXPECT_TRUE(defaults.units.empty());

  // The fields come in no particular order. An extension labelled `source_locale` stands before
  // the real field of that name and must not count as its duplicate, because labels and field
  // names are separate sets.
  const Outcome full = parse_all(
      "@zorva 1\n"
      "document {\n"
      "  extension \"source_locale\" = \"x\"\n"
      "  target_languages = []\n"
      "  target_locale = \"\"\n"
      "  source_locale = \"en-US\"\n"
      "  target_locales = [ \"fr\" , \"de\" ]\n"
      "  format_version = \"2.0\"\n"
      "  export_origin = \"tool\"\n"
      "  export_timestamp = \"2024-01-01\"\n"
      "  source_language = \"en\"\n"
      "  target_language = \"fr\"\n"
      "  extension \"a\" = \"1\"\n"
      "}\n");
  ASSERT_TRUE(full.ok) << full.error.display();
  DocumentHeader expected("en-US");
  expected.target_locale = "";
  // target_languages is not set here although the document has it: an empty array decodes to the
  // same value as a field that was left out.
  expected.target_locales = {"fr", "de"};
  expected.format_version = "2.0";
  expected.export_origin = "tool";
  expected.export_timestamp = "2024-01-01";
  expected.source_language = "en";
  expected.target_language = "fr";
  // The two extensions stand at opposite ends of the block and are listed here in file order.
  expected.extensions.entries = {{"source_locale", "x"}, {"a", "1"}};
  EXPECT_EQ(full.header, expected);
}

// ---- line reader

TEST(TextParserTest, LineClassification) {
  // A line of three spaces is an error, although one of four is ignored elsewhere in these tests.
  // Depth is the number of spaces divided by two: 34 spaces make 17, over the limit of 16, while
  // 32 make exactly 16, pass the limit and then fail because the unit expects 2. One CR belongs to
  // the line end, so a second one is content, at column 15. Comments are checked for valid UTF-8
  // as well.
  run_error_cases({
      {"three spaces", unit_doc("   \n"), "ZRV004", 6, 4,
       "indentation must use multiples of two spaces"},
      {"tab alone", unit_doc("\t\n"), "ZRV004", 6, 1,
       "tab characters are not permitted in indentation"},
      {"tab after spaces", unit_doc("  \tsource = \"a\"\n"), "ZRV004", 6, 3,
       "tab characters are not permitted in indentation"},
      {"too deep", unit_doc(std::string(34, ' ') + "\n"), "ZRV016", 6, 35,
       "nesting depth 17 exceeds configured limit 16"},
      {"deepest accepted depth", unit_doc(std::string(32, ' ') + "x = 1\n"), "ZRV004", 6, 33,
       "expected 2 spaces of indentation, found 32"},
      {"second CR", unit_doc("  source = \"a\"\r\r\n"), "ZRV014", 6, 15,
       "unexpected trailing content"},
      {"invalid UTF-8", unit_doc("  \xC3\xA9\xFF\n"), "ZRV002", 6, 4, "input is not valid UTF-8"},
      {"invalid UTF-8 in a comment", "# \xC0\xAF\n", "ZRV002", 1, 3, "input is not valid UTF-8"},
      {"surrogate bytes", unit_doc("  source = \"\xED\xA0\x80\"\n"), "ZRV002", 6, 13,
       "input is not valid UTF-8"},
      {"unclosed unit", std::string(kHeader) + "unit \"u\" {\n  source = \"a\"", "ZRV015", 7, 1,
       "unclosed unit block"},
  });
}

TEST(TextParserTest, IgnoredLinesAndLineEnds) {
  // CR LF line ends throughout, with blank lines and comments in each place they may stand. A tab
  // before a comment is accepted, unlike a tab before content or alone on a line, and the last
  // brace has no line end at all.
  const std::string crlf =
      "# note\r\n\r\n    \r\n@zorva 1\r\ndocument {\r\n  source_locale = \"en\"\r\n}\r\n"
      "  \t# indented comment\r\nunit \"u\" {\r\n  # inside\r\n\r\n  source = \"a#b\"\r\n}";
  const Outcome out = parse_all(crlf);
  ASSERT_TRUE(out.ok) << out.error.display();
  ASSERT_EQ(out.units.size(), 1u);
  // A # inside a quoted string is text and does not start a comment.
  EXPECT_EQ(out.units[0].data.source, "a#b");
}

TEST(TextParserTest, PositionsCountCharacters) {
  // The é takes two bytes but one column.
  const std::string doc = unit_doc("  key = \"\xC3\xA9\" x\n");
  // The x is the 13th character of its line. It is also at byte offset 13, not 12 as it would be
  // in plain ASCII, because the é before it takes one byte more than it takes columns.
  const Outcome out = parse_all(doc);
  ASSERT_FALSE(out.ok);
  const std::uint64_t line_start = kHeader.size() + std::string_view("unit \"u\" {\n").size();
  EXPECT_EQ(out.error.code(), "ZRV014");
  EXPECT_EQ(out.error.column(), 13u);
  EXPECT_EQ(out.error.span.start, line_start + 13);
  EXPECT_EQ(out.error.display(), "ZRV014 at line 6, column 13: unexpected trailing content");

  const Outcome bad = parse_all(unit_doc("  \xC3\xA9\xFF\n"));
  // Two spaces and the two bytes of é come before the bad byte: offset 4, though it is the fourth
  // character and so at column 4.
  EXPECT_EQ(bad.error.span.start, line_start + 4);
}

TEST(TextParserTest, LineLimit) {
  constexpr std::size_t kLimit = 1048576;
  // The # and kLimit - 1 letters make a line of exactly kLimit bytes, and the LF after it is not
  // counted. Shortening or lengthening either part moves the test off the boundary.
  const std::string exact = "#" + std::string(kLimit - 1, 'a') + "\n" + std::string(kHeader);
  EXPECT_TRUE(parse_all(exact).ok);

  // The same length as the last line of the input, where the end of the data takes the place of
  // the LF.
  const std::string exact_last = std::string(kHeader) + "#" + std::string(kLimit - 1, 'a');
  EXPECT_TRUE(parse_all(exact_last).ok);

  // Columns count from 1 and offsets from 0, so for ASCII text the column is the offset plus one.
  struct LimitCase {
    const char* name;
    std::string line;
    std::uint64_t column;
    std::uint64_t offset_in_line;
  };
  // The CR is counted against the limit even though it belongs to the line end. In the second case
  // kLimit - 2 bytes come before a three-byte character, so the limit falls after its second byte;
  // the error then points at the start of that character and not into its middle. The last line is
  // twice too long, yet is reported at the limit and not at its end.
  const std::vector<LimitCase> cases = {
      {"CR LF after the limit", "#" + std::string(kLimit - 1, 'a') + "\r\n", kLimit + 1, kLimit},
      {"cut inside a character", "#" + std::string(kLimit - 3, 'a') + "\xE2\x82\xAC\n", kLimit - 1,
       kLimit - 2},
      {"no line end", "#" + std::string(2 * kLimit, 'a'), kLimit + 1, kLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = std::string(kHeader) + c.line;
    const Outcome out = parse_all(doc);
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.error.code(), "ZRV003");
    EXPECT_EQ(out.error.message, "line exceeds 1048576 bytes");
    // The long line follows the four lines of kHeader. An overlong comment is rejected like other
    // lines, although its text would be ignored.
    EXPECT_EQ(out.error.line(), 5u);
    EXPECT_EQ(out.error.column(), c.column);
    EXPECT_EQ(out.error.span.start, kHeader.size() + c.offset_in_line);
  }
}

TEST(TextParserTest, LineReaderCountsLinesAndCharacters) {
  // The same line with each kind of ending. The content leaves the ending out, but bytes_consumed
  // includes it: 5, 6 and 7 bytes.
  for (const std::string_view input : {"a = 1", "a = 1\n", "a = 1\r\n"}) {
    SCOPED_TRACE(input);
    LineReader reader(input, ParserOptions{});
    auto line = reader.read_logical_line();
    ASSERT_TRUE(line.ok() && line.value().has_value());
    EXPECT_EQ(line.value()->content(), "a = 1");
    auto end = reader.read_logical_line();
    ASSERT_TRUE(end.ok());
    // A final line end closes the line and does not open an empty one after it, so the count of
    // lines stays at 1 after the second read.
    EXPECT_FALSE(end.value().has_value());
    EXPECT_EQ(reader.lines_read(), 1u);
    EXPECT_EQ(reader.bytes_consumed(), input.size());
  }
  // A content span ends after its last character that is not a space; its column counts the é
  // as one character.
  LineReader reader("\n  k = \"\xC3\xA9\"   \n", ParserOptions{});
  auto line = reader.read_logical_line();
  ASSERT_TRUE(line.ok() && line.value().has_value());
  const SourceSpan span = line_content_span(*line.value());
  // The k is at byte 3. From there to the closing quote are eight bytes, with é counting as two,
  // so the span ends at byte 11; the three trailing spaces are outside it.
  EXPECT_EQ(span.start, 3u);
  EXPECT_EQ(span.end, 11u);
  EXPECT_EQ(span.start_position, (SourcePosition{2, 3, 3}));
  // The end position is one past the closing quote. It is column 10 but byte 11, again because of
  // the é.
  EXPECT_EQ(span.end_position, (SourcePosition{2, 10, 11}));
}

// ---- tokens

TEST(TextParserTest, TokenErrors) {
  // The key, the equals sign and the spaces take 11 columns, so `value` starts at column 12. A
  // string has its opening quote there and its first character at 13.
  auto at = [](std::string value) { return unit_doc("  source = " + value + "\n"); };
  // The column tells which token is blamed. An unterminated string points at its opening quote
  // (12), a bad escape at its backslash, a control character at itself. For a surrogate pair the
  // first backslash is blamed even if the second half is wrong. In `1.5` the integer 1 is read
  // first and the dot at 13 is what remains, so it is trailing content and not a bad number.
  run_error_cases({
      {"lone low surrogate", at("\"\\ude00\""), "ZRV011", 6, 13, "lone low surrogate is invalid"},
      {"high surrogate alone", at("\"\\ud83dx\""), "ZRV011", 6, 13,
       "high surrogate must be followed by a low surrogate"},
      {"high surrogate at end", at("\"\\ud83d"), "ZRV011", 6, 13,
       "high surrogate must be followed by a low surrogate"},
      {"bad low surrogate", at("\"\\ud83d\\u0041\""), "ZRV011", 6, 13, "invalid low surrogate"},
      {"bad digits of the low half", at("\"\\ud83d\\u00g1\""), "ZRV011", 6, 13,
       "Unicode escape contains a non-hexadecimal digit"},
      {"short escape", at("\"\\u12\""), "ZRV011", 6, 13,
       "Unicode escape requires four hexadecimal digits"},
      {"non-hex escape", at("\"\\u12zz\""), "ZRV011", 6, 13,
       "Unicode escape contains a non-hexadecimal digit"},
      {"unknown escape", at("\"\\x\""), "ZRV011", 6, 13, "invalid JSON escape `\\x`"},
      {"unknown escape of a wide character", at("\"\\\xC3\xA9\""), "ZRV011", 6, 13,
       "invalid JSON escape `\\\xC3\xA9`"},
      {"unterminated", at("\"abc"), "ZRV011", 6, 12, "unterminated quoted string"},
      {"unterminated before spaces", at("\"abc   "), "ZRV011", 6, 12, "unterminated quoted string"},
      {"control character", at("\"a\tb\""), "ZRV011", 6, 14,
       "unescaped control character in string"},
      {"escape at the end", at("\"a\\"), "ZRV011", 6, 14, "unterminated string escape"},
      {"largest integer plus one", at("9223372036854775808"), "ZRV012", 6, 12,
       "integer is outside the signed 64-bit range"},
      {"smallest integer minus one", at("-9223372036854775809"), "ZRV012", 6, 12,
       "integer is outside the signed 64-bit range"},
      {"minus alone", at("-"), "ZRV012", 6, 12, "integer requires decimal digits"},
      {"minus before a letter", at("-x"), "ZRV012", 6, 12, "integer requires decimal digits"},
      {"fraction", at("1.5"), "ZRV014", 6, 13, "unexpected trailing content"},
      {"plus sign", at("+1"), "ZRV014", 6, 12, "expected identifier"},
      {"no value", unit_doc("  source =\n"), "ZRV017", 6, 11, "missing property value"},
      {"remark after value", at("\"a\" # note"), "ZRV014", 6, 16, "unexpected trailing content"},
      {"tab after value", at("\"a\"\t"), "ZRV014", 6, 15, "unexpected trailing content"},
      {"second value", at("\"a\" \"b\""), "ZRV014", 6, 16, "unexpected trailing content"},
      {"trailing comma", at("[\"a\",]"), "ZRV017", 6, 17,
       "string arrays may contain only quoted strings"},
      {"number in array", at("[1]"), "ZRV017", 6, 13,
       "string arrays may contain only quoted strings"},
      {"open array", at("["), "ZRV017", 6, 13, "string arrays may contain only quoted strings"},
      {"missing comma", at("[\"a\" \"b\"]"), "ZRV014", 6, 17,
       "expected `,` or `]` in string array"},
      {"unclosed array", at("[\"a\""), "ZRV014", 6, 16, "expected `,` or `]` in string array"},
      {"text after a brace", unit_doc("  meta {}\n"), "ZRV014", 6, 9,
       "unexpected trailing content"},
      {"colon", unit_doc("  key: 1\n"), "ZRV014", 6, 6, "expected `{`, `=`, or a quoted key"},
      {"key alone", unit_doc("  key\n"), "ZRV014", 6, 6, "expected `{`, `=`, or a quoted key"},
      {"two labels", unit_doc("  key \"a\" \"b\" {\n"), "ZRV014", 6, 11, "expected `{` or `=`"},
      {"label alone", unit_doc("  key \"a\"\n"), "ZRV014", 6, 10, "expected `{` or `=`"},
      {"digit key", unit_doc("  1key = \"a\"\n"), "ZRV014", 6, 3, "expected identifier"},
      {"non-ASCII key", unit_doc("  \xC3\xA9t\xC3\xA9 = \"a\"\n"), "ZRV014", 6, 3,
       "expected identifier"},
      {"enum value with a wide letter", at("ab\xC3\xA9"), "ZRV014", 6, 14,
       "unexpected trailing content"},
  });
}

TEST(TextParserTest, TokenValues) {
  // Spaces around `=`, before `{` and around a label may be left out or repeated, as the first
  // lines and the source_tag line show. Each simple escape appears once, and the surrogate pair
  // must join into one character.
  const Data data = only_unit(
      "  source=\"\\ud83d\\ude00 \\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u0000\\uFFFF\"\n"
      "  target   =   \"\xC3\xA9\x7F\"\n"
      "  meta{\n"
      "    usage_count = 9223372036854775807\n"
      "    max_length = -9223372036854775808\n"
      "    min_length = -0\n"
      "  }\n"
      "  tags {\n"
      "    source_tag\"a.b-c_1\"{\n"
      "      id = \"\"\n"
      "      type = placeholder.standalone\n"
      "      position = 007\n"
      "    }\n"
      "  }\n");
  // The length is given because the expected text is made in three pieces: 15 bytes, of which the
  // emoji takes four and é two, then a NUL that would end a literal, then the three bytes of
  // U+FFFF.
  EXPECT_EQ(data.source, std::string("\xF0\x9F\x98\x80 \"\\/\b\f\n\r\t\xC3\xA9", 15) +
                             std::string(1, '\0') + "\xEF\xBF\xBF");
  // DEL is accepted unescaped; the control characters rejected elsewhere in these tests are below
  // 0x20.
  EXPECT_EQ(data.target, "\xC3\xA9\x7F");
  // Both ends of the signed 64-bit range must parse. TokenErrors has the values one step beyond
  // each, which are rejected.
  EXPECT_EQ(data.meta.usage_count, INT64_MAX);
  EXPECT_EQ(data.meta.max_length, INT64_MIN);
  EXPECT_EQ(data.meta.min_length, 0);
  ASSERT_TRUE(data.tags.has_value());
  ASSERT_EQ(data.tags->source_tag_map.size(), 1u);
  EXPECT_EQ(data.tags->source_tag_map.entries[0].first, "a.b-c_1");
  EXPECT_EQ(data.tags->source_tag_map.entries[0].second.type, kTiePlaceholderStandalone);
  // Leading zeros are allowed and do not mean octal: 007 is 7.
  EXPECT_EQ(data.tags->source_tag_map.entries[0].second.position, 7);
}

// Strings are scanned eight bytes at a time: every special byte is found at every offset.
TEST(TextParserTest, QuotedStringsAtEveryOffset) {
  // Lengths 0 to 17 put the special byte at each offset of two full eight-byte steps and just into
  // a third.
  for (std::size_t k = 0; k < 18; ++k) {
    SCOPED_TRACE(k);
    const std::string run(k, 'a');
    // Three runs are separated by an escape, DEL and é, then by an escaped quote. The scan has to
    // stop at the escapes, pass over the DEL and é, and pick up again at a different offset each
    // time.
    const Data d =
        only_unit("  source = \"" + run + "\\n\x7F\xC3\xA9" + run + "\\\"" + run + "\"\n");
    EXPECT_EQ(d.source, run + "\n\x7F\xC3\xA9" + run + "\"" + run);
    // The opening quote is at column 12, so the byte after a run of k letters is at 13 + k. A
    // control character is reported there; a quote there closes the string, and what follows it,
    // at 14 + k, is trailing content. For k = 17 these are columns 30 and 31.
    run_error_cases({
        {"control", unit_doc("  source = \"" + run + "\x1F" + run + "\"\n"), "ZRV011", 6, 13 + k,
         "unescaped control character in string"},
        {"closing quote", unit_doc("  source = \"" + run + "\"" + run + "\"\n"), "ZRV014", 6,
         14 + k, "unexpected trailing content"},
    });
  }
}

// UTF-8 validation with the character count, for a bad byte or a two-byte character at every
// position of lines around the eight-byte steps.
TEST(TextParserTest, ValidPrefixAtEveryPosition) {
  // Lengths up to 20 cover inputs shorter than one eight-byte step, exact multiples, and two steps
  // with a tail of up to four bytes.
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(at));
      std::string bad(n, 'a');
      bad[at] = '\xFF';
      const Utf8Scan stop = scan_utf8(bad);
      // The scan stops at the bad byte: `valid` is the number of good bytes before it and `chars`
      // the number of characters in them, equal here since the prefix is ASCII.
      EXPECT_EQ(stop.valid, at);
      EXPECT_EQ(stop.chars, at);
      std::string wide(n, 'a');
      // One letter is replaced by a two-byte character, so there are n + 1 bytes but still n
      // characters. A count that mixed the two up would pass on ASCII and fail here.
      wide.replace(at, 1, "\xC3\xA9");
      const Utf8Scan whole = scan_utf8(wide);
      EXPECT_EQ(whole.valid, n + 1);
      EXPECT_EQ(whole.chars, n);
      // The function that only counts has to agree with the validating scan on the same input.
      EXPECT_EQ(count_utf8_chars(wide), n);
    }
  }
}

// Quoted strings in contents shorter than eight bytes and strings that end the content, where the
// scan reads the line's last bytes shifted or byte by byte.
TEST(TextParserTest, QuotedStringsAtTheEndOfShortAndLongContents) {
  for (std::size_t k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const std::string run(k, 'a');
    // With the key x the content before the run is just three bytes, so small k give contents
    // shorter than eight bytes. The closed string is a check in reverse: the unknown key is
    // reported only once the value has been read, so ZRV010 shows that the closing quote was
    // found.
    run_error_cases({
        {"unterminated at the end", unit_doc("  source = \"" + run + "\n"), "ZRV011", 6, 12,
         "unterminated quoted string"},
        {"control as the last byte", unit_doc("  source = \"" + run + "\x01\n"), "ZRV011", 6,
         13 + k, "unescaped control character in string"},
        {"short key, unterminated", unit_doc("  x=\"" + run + "\n"), "ZRV011", 6, 5,
         "unterminated quoted string"},
        {"short key, closed", unit_doc("  x=\"" + run + "\"\n"), "ZRV010", 6, 3,
         "unknown field or block \"x\" in unit"},
    });
  }
}

// ---- unit decoding

// Labels of one block are compared in place while they are few and short; past the small store
// (eight labels or 128 bytes) they move into a hashed set, and a repeat is still found.
TEST(TextParserTest, LabelSetsBeyondTheirInlineStore) {
  // The sizes sit on the edge of the store: 60 + 60 + 8 is exactly 128 bytes, k128 fills it alone,
  // and k129 cannot fit. If the store's size changes, these lengths have to change with it.
  const std::string k60a(60, 'a'), k60b(60, 'b'), k8(8, 'c');
  const std::string k128(128, 'd'), k129(129, 'e');
  const auto ext = [](const std::string& key) { return "  extension \"" + key + "\" = \"\"\n"; };
  const std::string src = "  source = \"s\"\n";
  {
    // Distinct labels that cross the byte limit, the empty one last, must not be mistaken for
    // repeats when they move to the set.
    const Data d = only_unit(src + ext(k60a) + ext(k60b) + ext(k8) + ext(k128) + ext(""));
    EXPECT_EQ(d.extensions.entries.size(), 5u);
  }
  run_error_cases({
      {"repeat after the store filled by bytes",
       unit_doc(src + ext(k60a) + ext(k60b) + ext(k8) + ext(k60b)), "ZRV009", 10, 3,
       "duplicate map key \"" + k60b + "\""},
      {"repeat of a label that fills the store", unit_doc(src + ext(k128) + ext(k128)), "ZRV009", 8,
       3, "duplicate map key \"" + k128 + "\""},
      {"repeat of a label too long for the store", unit_doc(src + ext(k129) + ext(k129)), "ZRV009",
       8, 3, "duplicate map key \"" + k129 + "\""},
      {"repeat of the empty label", unit_doc(src + ext("") + ext(k60a) + ext("")), "ZRV009", 9, 3,
       "duplicate map key \"\""},
  });
}

TEST(TextParserTest, UnitDecodingErrors) {
  const std::string src = "  source = \"a\"\n";
  const std::string tag_head = src + "  target \"fr\" {\n    tags {\n";
  std::string many_extensions;  // ten keys, past the labels compared directly
  for (int i = 0; i < 10; ++i)
    many_extensions += "  extension \"k" + std::to_string(i) + "\" = \"\"\n";
  // The ten lines have equal length because each number has one digit, so eight tenths of the text
  // is exactly k0 to k7. With ten or more digits in play the cut would fall inside a line.
  const std::string first_eight = many_extensions.substr(0, 8 * many_extensions.size() / 10);
  run_error_cases({
      {"empty unit", unit_doc(""), "ZRV008", 6, 1,
       "unit block is missing required field \"source\""},
      {"source twice", unit_doc(src + src), "ZRV009", 7, 3, "duplicate field \"source\""},
      {"source as block", unit_doc("  source {\n  }\n"), "ZRV014", 6, 3,
       "source must be a property"},
      {"source as integer", unit_doc("  source = 5\n"), "ZRV017", 6, 3,
       "source requires a quoted string"},
      {"source as array", unit_doc("  source = [\"a\"]\n"), "ZRV017", 6, 3,
       "source requires a quoted string"},
      {"unknown key before its form", unit_doc("  Source \"x\" {\n"), "ZRV010", 6, 3,
       "unknown field or block \"Source\" in unit"},
      {"status case", unit_doc(src + "  status = Draft\n"), "ZRV013", 7, 3,
       "invalid status value \"Draft\""},
      {"status quoted", unit_doc(src + "  status = \"draft\"\n"), "ZRV017", 7, 3,
       "status requires a enum identifier"},
      {"duplicate before form", unit_doc(src + "  status = new\n  status {\n"), "ZRV009", 8, 3,
       "duplicate field \"status\""},
      {"primary target twice", unit_doc(src + "  target = \"x\"\n  target = \"y\"\n"), "ZRV009", 8,
       3, "duplicate field \"target\""},
      {"primary target integer", unit_doc(src + "  target = 5\n"), "ZRV017", 7, 3,
       "target requires a quoted string"},
      {"target locale twice",
       unit_doc(src + "  target \"fr\" {\n  }\n  target \"fr\" {\n    bogus = 1\n  }\n"), "ZRV009",
       9, 3, "duplicate target locale \"fr\""},
      {"target block", unit_doc(src + "  target {\n"), "ZRV014", 7, 3,
       "target must be a named block"},
      {"target named property", unit_doc(src + "  target \"fr\" = \"x\"\n"), "ZRV014", 7, 3,
       "target must be a named block"},
      {"named comment", unit_doc(src + "  comment \"x\" {\n"), "ZRV014", 7, 3,
       "comment must be a block"},
      {"comment without context", unit_doc(src + "  comment {\n    timestamp = \"t\"\n  }\n"),
       "ZRV008", 9, 3, "comment block is missing required field \"context\""},
      {"meta as property", unit_doc(src + "  meta = 1\n"), "ZRV014", 7, 3, "meta must be a block"},
      {"extension twice", unit_doc(src + "  extension \"k\" = \"1\"\n  extension \"k\" = \"1\"\n"),
       "ZRV009", 8, 3, "duplicate map key \"k\""},
      {"extension integer", unit_doc(src + "  extension \"k\" = 1\n"), "ZRV017", 7, 3,
       "map value requires a quoted string"},
      {"extension unnamed", unit_doc(src + "  extension = \"v\"\n"), "ZRV014", 7, 3,
       "extension must be a named property"},
      {"source tag twice",
       unit_doc(src + "  tags {\n    source_tag \"t1\" {\n      id = \"1\"\n      type = b.open\n"
                      "    }\n    source_tag \"t1\" {\n"),
       "ZRV009", 12, 5, "duplicate source tag key \"t1\""},
      {"source parts twice",
       unit_doc(src + "  tags {\n    source_parts {\n    }\n    source_parts {\n"), "ZRV009", 10, 5,
       "duplicate field \"source_parts\""},
      {"parts in unit tags", unit_doc(src + "  tags {\n    parts {\n"), "ZRV010", 8, 5,
       "unknown field or block \"parts\" in tags"},
      {"tag twice",
       unit_doc(tag_head + "      tag \"t1\" {\n        id = \"1\"\n        type = b.open\n"
                           "      }\n      tag \"t1\" {\n"),
       "ZRV009", 13, 7, "duplicate tag key \"t1\""},
      {"source tag in target tags", unit_doc(tag_head + "      source_tag \"t1\" {\n"), "ZRV010", 9,
       7, "unknown field or block \"source_tag\" in target tags"},
      {"code as block", unit_doc(tag_head + "      parts {\n        code {\n"), "ZRV014", 10, 9,
       "code must be a property"},
      {"foreign part", unit_doc(tag_head + "      parts {\n        usage = \"x\"\n"), "ZRV010", 10,
       9, "unknown field or block \"usage\" in parts"},
      {"foreign part of a wrong kind", unit_doc(tag_head + "      parts {\n        usage = 1\n"),
       "ZRV017", 10, 9, "usage requires a quoted string"},
      {"tag without id or type",
       unit_doc(src + "  tags {\n    target_tag \"t\" {\n      order = 1\n    }\n"), "ZRV008", 10,
       5, "tag block is missing required field \"id\""},
      {"tag without type",
       unit_doc(src + "  tags {\n    target_tag \"t\" {\n      id = \"1\"\n    }\n"), "ZRV008", 10,
       5, "tag block is missing required field \"type\""},
      {"tag type case", unit_doc(src + "  tags {\n    target_tag \"t\" {\n      type = a.Open\n"),
       "ZRV013", 9, 7, "invalid type value \"a.Open\""},
      {"duplicate attribute",
       unit_doc(src + "  tags {\n    target_tag \"t\" {\n      attribute \"a\" = \"1\"\n"
                      "      attribute \"a\" = \"2\"\n"),
       "ZRV009", 10, 7, "duplicate map key \"a\""},
      {"integer out of range in a tag",
       unit_doc(src + "  tags {\n    target_tag \"t\" {\n      position = 9223372036854775808\n"),
       "ZRV012", 9, 18, "integer is outside the signed 64-bit range"},
      {"plural without variant", unit_doc(src + "  plural {\n    count = 1\n  }\n"), "ZRV008", 9, 3,
       "plural block is missing required field \"variant\""},
      {"plural category case", unit_doc(src + "  plural {\n    category = Many\n"), "ZRV013", 8, 5,
       "invalid category value \"Many\""},
      {"meta unknown", unit_doc(src + "  meta {\n    usage = 1\n"), "ZRV010", 8, 5,
       "unknown field \"usage\" in meta"},
      {"context status", unit_doc(src + "  next_context {\n    status = new\n"), "ZRV010", 8, 5,
       "unknown field or block \"status\" in context"},
      {"origin twice",
       unit_doc(src + "  comment {\n    context = \"c\"\n    origin {\n    }\n    origin {\n"),
       "ZRV009", 11, 5, "duplicate field \"origin\""},
      {"unknown in origin", unit_doc(src + "  comment {\n    origin {\n      name = \"x\"\n"),
       "ZRV010", 9, 7, "unknown field or block \"name\" in origin"},
      {"end of file in a target",
       std::string(kHeader) + "unit \"u\" {\n" + tag_head.substr(0, 0) + src +
           "  target \"fr\" {\n    text = \"x\"\n",
       "ZRV015", 9, 1, "unclosed target block"},
      {"brace at the wrong depth", unit_doc(tag_head + "  }\n"), "ZRV004", 9, 3,
       "closing brace for target tags has the wrong indentation"},
      {"items too deep", unit_doc(src + "  plural {\n      variant = \"x\"\n"), "ZRV004", 8, 7,
       "expected 4 spaces of indentation, found 6"},
      {"syntax before duplicate", unit_doc(src + "  source = \"abc\n"), "ZRV011", 7, 12,
       "unterminated quoted string"},
      {"array in a unit", unit_doc(src + "  target = []\n"), "ZRV017", 7, 3,
       "target requires a quoted string"},
      {"map key repeated among many",
       unit_doc(src + many_extensions + "  extension \"k1\" = \"\"\n"), "ZRV009", 17, 3,
       "duplicate map key \"k1\""},
      {"map key repeated as the ninth", unit_doc(src + first_eight + "  extension \"k7\" = \"\"\n"),
       "ZRV009", 15, 3, "duplicate map key \"k7\""},
  });
}

TEST(TextParserTest, UnitDecodingEdgeCases) {
  // A required field has to be present, not filled: an empty source is accepted.
  EXPECT_EQ(only_unit("  source = \"\"\n"), Data(""));

  {
    const Data d = only_unit("  target = \"\"\n  source = \"a\"\n");
    // An empty target is a value of its own and differs from a target that was never given, which
    // is why the comparison is with an optional holding "". The source may also come after it.
    EXPECT_EQ(d.target, std::optional<std::string>(""));
  }
  // Writing `unknown` explicitly, or an empty meta block, gives the same data as leaving it out,
  // so these forms cannot be told apart after decoding.
  EXPECT_EQ(only_unit("  source = \"a\"\n  status = unknown\n"), Data("a"));
  EXPECT_EQ(only_unit("  source = \"a\"\n  meta {\n  }\n"), Data("a"));
  {
    const Data d = only_unit("  source = \"a\"\n  tags {\n  }\n");
    // Tags behave differently from meta: an empty block is kept as present but empty.
    ASSERT_TRUE(d.tags.has_value());
    EXPECT_EQ(*d.tags, Tags{});
  }
  {
    const Data d = only_unit(
        "  source = \"a\"\n  previous_context {\n  }\n  comment {\n    context = \"\"\n"
        "    origin {\n    }\n  }\n");
    EXPECT_EQ(d.previous_context, AdjacentContext{});
    // A comment's context may be empty as long as it is there; the missing field is what
    // UnitDecodingErrors rejects.
    ASSERT_EQ(d.comments.size(), 1u);
    EXPECT_EQ(d.comments[0].origin, Origin{});
  }
  {
    const Data plain = only_unit(
        "  source = \"a\"\n  tags {\n    source_tag \"t\" {\n      id = \"1\"\n"
        "      type = a.open\n    }\n  }\n");
    const Data zeros = only_unit(
        "  source = \"a\"\n  tags {\n    source_tag \"t\" {\n      position = 0\n"
        "      attribute_data = \"\"\n      type = a.open\n      id = \"1\"\n    }\n  }\n");
    // A position of 0 and an empty attribute_data are the values a tag has without them, and the
    // order of its fields leaves no trace.
    EXPECT_EQ(plain, zeros);
  }
  {
    const Data d = only_unit(
        "  source = \"a\"\n  tags {\n    target_parts {\n      code = \"t1\"\n      text = \"x\"\n"
        "      code = \"t2\"\n    }\n    source_parts {\n    }\n    target_tag \"t\" {\n"
        "      id = \"1\"\n      type = b.open\n      position = -3\n    }\n"
        "    source_tag \"t\" {\n      id = \"2\"\n      type = b.close\n    }\n  }\n");
    ASSERT_TRUE(d.tags.has_value());
    // Inside a parts block a repeated `code` is a further element and not a duplicate field, and
    // the list keeps the order of the file.
    EXPECT_EQ(d.tags->target_parts, (PartList{CodePart{"t1"}, TextPart{"x"}, CodePart{"t2"}}));
    EXPECT_TRUE(d.tags->source_parts.empty());
    // Source and target tags have separate sets of keys, so the same key t may be used once in
    // each.
    EXPECT_EQ(d.tags->target_tag_map.find("t")->position, -3);
    EXPECT_EQ(d.tags->source_tag_map.find("t")->id, "2");
  }
  {
    const Data d = only_unit(
        "  target \"fr\" {\n    extension \"k\" = \"t\"\n  }\n  source = \"a\"\n"
        "  target = \"x\"\n  target \"FR\" {\n  }\n  target \"\" {\n  }\n  extension \"k\" = "
        "\"u\"\n");
    // Locale labels are compared exactly: fr, FR and the empty label are three targets. The
    // unnamed target is stored apart from them, in `target`.
    ASSERT_EQ(d.targets.size(), 3u);
    EXPECT_EQ(d.targets[0].first, "fr");
    EXPECT_EQ(d.targets[1].first, "FR");
    EXPECT_EQ(d.targets[2].first, "");
    EXPECT_EQ(d.target, "x");
    // The key k is used in the target and in the unit; duplicates are checked per block, so each
    // keeps its own value.
    EXPECT_EQ(*d.targets[0].second.extensions.find("k"), "t");
    EXPECT_EQ(*d.extensions.find("k"), "u");
  }
  {
    // Many locales, past the labels compared directly, keep their file order.
    std::string body = "  source = \"a\"\n";
    // The locales are written from l11 down to l0, so that sorting by name or number would put a
    // different one first.
    for (int i = 11; i >= 0; --i) body += "  target \"l" + std::to_string(i) + "\" {\n  }\n";
    const Data d = only_unit(body);
    ASSERT_EQ(d.targets.size(), 12u);
    EXPECT_EQ(d.targets.front().first, "l11");
    EXPECT_EQ(d.targets.back().first, "l0");
  }
  {
    const Data d = only_unit(
        "  source = \"a\"\n  plural {\n    variant = \"v\"\n    count = 0\n    category = many\n"
        "  }\n  comment {\n    context = \"1\"\n  }\n  comment {\n    context = \"2\"\n  }\n");
    ASSERT_TRUE(d.plural.has_value());
    // A count of 0 is stored as given and not treated as missing.
    EXPECT_EQ(d.plural->count, 0);
    EXPECT_EQ(d.plural->category, PluralCategory::Many);
    // Comment blocks have no label and may be repeated; each one adds to the list in file order.
    ASSERT_EQ(d.comments.size(), 2u);
    EXPECT_EQ(d.comments[1].context, "2");
  }
}

// A document using every block of the schema decodes to the expected records, whatever the read
// buffer's size.
TEST(TextParserTest, RichDocument) {
  const std::string doc =
      "@zorva 1\n"
      "document {\n"
      "  source_locale = \"en\"\n"
      "  target_locales = [\"fr-CA\"]\n"
      "}\n"
      "\n"
      "unit \"home.title\" {\n"
      "  source = \"Welcome {name}\"\n"
      "  target = \"Bienvenue\"\n"
      "  target \"fr-CA\" {\n"
      "    text = \"Bienvenue\"\n"
      "    status = reviewed\n"
      "    tags {\n"
      "      tag \"b1\" {\n"
      "        id = \"1\"\n"
      "        type = b.open\n"
      "        attribute \"x\" = \"y\"\n"
      "        attribute_data = \"data\"\n"
      "        position = 4\n"
      "        order = 2\n"
      "        pair_id = \"p\"\n"
      "        original_name = \"b\"\n"
      "        original_text = \"<b>\"\n"
      "      }\n"
      "      parts {\n"
      "        code = \"b1\"\n"
      "        text = \"Bienvenue\"\n"
      "      }\n"
      "    }\n"
      "    plural {\n"
      "      variant = \"one\"\n"
      "      extension \"e\" = \"1\"\n"
      "    }\n"
      "    meta {\n"
      "      created = \"2024\"\n"
      "    }\n"
      "    comment {\n"
      "      context = \"Short form\"\n"
      "      timestamp = \"t\"\n"
      "      origin {\n"
      "        system = \"review\"\n"
      "        project = \"p\"\n"
      "        creator_id = \"c\"\n"
      "        extension \"o\" = \"1\"\n"
      "      }\n"
      "      context_key = \"k\"\n"
      "      extension \"c\" = \"1\"\n"
      "    }\n"
      "    extension \"t\" = \"1\"\n"
      "  }\n"
      "  tags {\n"
      "  }\n"
      "  meta {\n"
      "    usage_count = 3\n"
      "    last_used = \"l\"\n"
      "    first_used = \"f\"\n"
      "    updated = \"u\"\n"
      "    max_length = 10\n"
      "    min_length = 1\n"
      "    extension \"m\" = \"1\"\n"
      "  }\n"
      "  status = translated\n"
      "  next_context {\n"
      "    unit_id = \"home.subtitle\"\n"
      "    source = \"s\"\n"
      "    target = \"t\"\n"
      "    extension \"n\" = \"1\"\n"
      "  }\n"
      "  extension \"screen\" = \"home\"\n"
      "}\n"
      "\n"
      "unit \"\" {\n"
      "  source = \"second\"\n"
      "}\n";

  // The expected record is filled in field by field and compared as a whole below, so a field the
  // parser drops or puts in the wrong place shows up.
  Data first("Welcome {name}");
  first.target = "Bienvenue";
  TargetData fr;
  fr.text = "Bienvenue";
  fr.status = TranslationStatus::Reviewed;
  TieData b1;
  b1.id = "1";
  b1.type = *parse_tie_type("b.open");
  b1.attributes.entries = {{"x", "y"}};
  b1.attribute_data = "data";
  b1.position = 4;
  b1.order = 2;
  b1.pair_id = "p";
  b1.original_name = "b";
  b1.original_text = "<b>";
  // The same key b1 names the tag in the map and appears in the parts list, where it marks the
  // tag's place before the text.
  fr.tags = TargetTags{TagMap{{{"b1", b1}}}, PartList{CodePart{"b1"}, TextPart{"Bienvenue"}}};
  Plural plural;
  plural.variant = "one";
  plural.extensions.entries = {{"e", "1"}};
  fr.plural = plural;
  fr.meta.created = "2024";
  Comment comment;
  comment.context = "Short form";
  comment.timestamp = "t";
  comment.origin = Origin{"review", "p", "c", ExtensionMap{{{"o", "1"}}}};
  comment.context_key = "k";
  comment.extensions.entries = {{"c", "1"}};
  fr.comments = {comment};
  fr.extensions.entries = {{"t", "1"}};
  first.targets = {{"fr-CA", fr}};
  first.tags = Tags{};
  // The values follow the order of Meta's members, so reordering these would break this line. The
  // nullopt stands for `created`, which this unit's meta block leaves out.
  first.meta = Meta{3, "l", "f", std::nullopt, "u", 10, 1, ExtensionMap{{{"m", "1"}}}};
  first.status = TranslationStatus::Translated;
  first.next_context = AdjacentContext{"home.subtitle", "s", "t", ExtensionMap{{{"n", "1"}}}};
  first.extensions.entries = {{"screen", "home"}};

  // A buffer of one byte makes each token span refills, and seven bytes puts the breaks at
  // shifting places in the lines. The result must be the same as with the normal size.
  for (const std::size_t buffer : {std::size_t{1}, std::size_t{7}, kFileBufferSize}) {
    SCOPED_TRACE(buffer);
    ParserOptions limits;
    limits.buffer_size = buffer;
    const Outcome out = parse_all(doc, limits);
    ASSERT_TRUE(out.ok) << out.error.display();
    EXPECT_EQ(out.header.target_locales, std::vector<std::string>{"fr-CA"});
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[0].unit_id, "home.title");
    EXPECT_EQ(out.units[0].data, first);
    // An empty unit id is accepted and kept as it is.
    EXPECT_EQ(out.units[1], (UnitEntry{"", Data("second")}));
  }
}

TEST(TextParserTest, DuplicateUnitIds) {
  run_error_cases({
      {"same id twice",
       std::string(kHeader) +
           "unit \"a\" {\n  source = \"\"\n}\nunit \"a\" {\n  source = \"\"\n}\n",
       "ZRV009", 8, 1, "duplicate unit id \"a\""},
      {"quoted id",
       std::string(kHeader) + "unit \"a\\\"\\n\" {\n  source = \"\"\n}\n"
                              "unit \"a\\\"\\u000a\" {\n",
       "ZRV009", 8, 1, "duplicate unit id \"a\\\"\\n\""},
  });
  // Many distinct ids (past the registry's memory phase) are all accepted.
  std::string doc(kHeader);
  // Each id differs, so a false match in any phase of the duplicate check would end the parse
  // early and fail the count.
  for (int i = 0; i < 20000; ++i)
    doc += "unit \"id" + std::to_string(i) + "\" {\n  source = \"\"\n}\n";
  const Outcome out = parse_all(doc);
  ASSERT_TRUE(out.ok) << out.error.display();
  EXPECT_EQ(out.units.size(), 20000u);
}

TEST(TextParserTest, EndAndErrorsAreFinal) {
  const std::string doc = std::string(kHeader) + "unit \"a\" {\n  source = \"x\"\n}\n";
  auto parser = TextParser::open_bytes(doc);
  ASSERT_TRUE(parser.ok());
  ASSERT_TRUE(parser->next_unit().value().has_value());
  // The first call past the last unit gives an empty optional, not an error, and so do later
  // calls. Code that polls once too often gets the same answer again.
  EXPECT_FALSE(parser->next_unit().value().has_value());
  EXPECT_TRUE(parser->finished());
  EXPECT_FALSE(parser->next_unit().value().has_value());
  // Four header lines and three of the unit; the extra calls at the end add none.
  EXPECT_EQ(parser->lines_read(), 7u);

  // Unit a has no source, while unit b is well formed. A parser that went on after the error would
  // return b from the second call.
  const std::string bad =
      std::string(kHeader) + "unit \"a\" {\n}\nunit \"b\" {\n  source = \"\"\n}\n";
  auto broken = TextParser::open_bytes(bad);
  ASSERT_TRUE(broken.ok());
  const auto first = broken->next_unit();
  ASSERT_FALSE(first.ok());
  const auto again = broken->next_unit();
  ASSERT_FALSE(again.ok());
  // The error is remembered and returned again with the same position and message.
  EXPECT_EQ(again.error().display(), first.error().display());
}

// Running out of memory inside a unit surfaces as std::bad_alloc to the caller (never an abort),
// and the parser refuses to read on from the position it lost.
TEST(TextParserTest, OutOfMemoryInsideAUnit) {
#ifndef ZORVA_TEST_FAILING_NEW
  GTEST_SKIP() << "allocation failures are not injected under AddressSanitizer";
#else
  // The unit has 1000 extensions so that the countdown can run out inside it. A second, valid unit
  // follows, which must not be returned afterwards.
  std::string doc = std::string(kHeader) + "unit \"big\" {\n  source = \"a\"\n";
  for (int i = 0; i < 1000; ++i) doc += "  extension \"k" + std::to_string(i) + "\" = \"v\"\n";
  doc += "}\nunit \"next\" {\n  source = \"b\"\n}\n";
  auto parser = TextParser::open_bytes(doc);
  ASSERT_TRUE(parser.ok());
  bool thrown = false;
  // Armed only after the document and the parser have been built, so the countdown covers the
  // allocations of next_unit alone: 500 succeed and the next one throws.
  g_allocations_left.store(500);
  try {
    (void)parser->next_unit();
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  // If nothing was thrown the counter would still be running, so it is disarmed before the
  // assertions and later tests allocate.
  g_allocations_left.store(-1);
  // Shows that the failure really struck during the call; without this check the rest would say
  // nothing about running out of memory.
  ASSERT_TRUE(thrown);
  const auto after = parser->next_unit();
  ASSERT_FALSE(after.ok());
  // The exception left the parser in the middle of a unit, so the next call reports an input error
  // with the text of ENOMEM instead of reading on.
  EXPECT_EQ(after.error().code(), "ZRV001");
  EXPECT_EQ(after.error().message, "Cannot allocate memory (os error 12)");
#endif
}

// ---- files

TEST(TextParserTest, OpenErrors) {
  auto missing = TextParser::open("/nonexistent-zorva-dir/file.zorva");
  ASSERT_FALSE(missing.ok());
  const TextOpenFailed* open_failed = missing.error().open_failed();
  // Guards the dereferences below, since open_failed() gives a pointer that is null for other
  // kinds of failure.
  ASSERT_NE(open_failed, nullptr);
  EXPECT_EQ(open_failed->path, "/nonexistent-zorva-dir/file.zorva");
  EXPECT_EQ(open_failed->error.raw_errno(), ENOENT);

  // The length is passed explicitly, because a string_view made from the literal alone would end
  // at the NUL and name the file `a`.
  auto nul = TextParser::open(std::string_view("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  ASSERT_NE(nul.error().open_failed(), nullptr);
  // A name with a NUL cannot be passed to the operating system as a C string, so this failure has
  // no errno behind it.
  EXPECT_FALSE(nul.error().open_failed()->error.is_system());
  EXPECT_EQ(nul.error().display(), "file name contained an unexpected NUL byte");

  // A directory opens, then its first read fails.
  auto directory = TextParser::open(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(directory.ok());
  // On Linux a directory can be opened for reading and only read() fails, with EISDIR. The failure
  // therefore comes as a parse error at the very start of the input and not as a failed open.
  const TextParseError* p = directory.error().parse();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->display(), "ZRV001 at line 1, column 1: Is a directory (os error 21)");
  EXPECT_EQ(p->span.start, 0u);
}

TEST(TextParserTest, ReadsFiles) {
  const auto path = temp_path("read.zorva");
  std::string doc(kHeader);
  // Units spanning many 64 KiB refills.
  for (int i = 0; i < 3000; ++i)
    doc +=
        "unit \"u" + std::to_string(i) + "\" {\n  source = \"" + std::string(100, 'x') + "\"\n}\n";
  write_file(path, doc);
  auto parser = TextParser::open(path.string());
  ASSERT_TRUE(parser.ok()) << parser.error().display();
  int count = 0;
  for (;;) {
    auto next = parser->next_unit();
    // A message streamed into an assertion is evaluated only when it fails, so error() is not
    // called on a good result.
    ASSERT_TRUE(next.ok()) << next.error().display();
    if (!next.value()) break;
    // The ids are numbered in file order, so a unit lost or repeated at a refill would show at
    // once.
    EXPECT_EQ(next.value()->unit_id, "u" + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 3000);
  // The file is about 392,000 bytes, so it takes several refills, and each byte must be counted
  // once.
  EXPECT_EQ(parser->bytes_consumed(), doc.size());
  std::filesystem::remove(path);
}

// Written by the signal handler and read by the test, hence atomic.
std::atomic<int> g_signals{0};
// It does nothing but count, as little else is permitted in a handler. It has to exist because the
// default action of SIGUSR1 ends the process.
void count_signal(int) {
  g_signals.fetch_add(1);
}

// Reading a pipe survives signals that interrupt the blocked read.
TEST(TextParserTest, InterruptedReadsAreRetried) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = count_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read fails with EINTR
  // The previous action is kept so that it can be put back after the test.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The descriptor object owns the read end from here on, and is later moved into the parser. The
  // write end belongs to the feeder thread, which closes it; without that the reader would never
  // see the end of the input.
  FileDescriptor read_end(fds[0]);
  // Taken on the thread that will read. A signal sent to the process could be delivered to another
  // thread and would not interrupt the read.
  const pthread_t reader_thread = pthread_self();
  // The descriptor and the thread id are captured by value, so the feeder does not depend on the
  // locals of this function.
  std::thread feeder([write_fd = fds[1], reader_thread] {
    // Interrupt the reader while it waits, then feed it the document.
    for (int i = 0; i < 50; ++i) {
      // Fifty signals, 2 ms apart, keep arriving for about 100 ms while the pipe is still empty,
      // so the reader is likely to be blocked in read() when they come.
      pthread_kill(reader_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string doc = std::string(kHeader) + "unit \"a\" {\n  source = \"x\"\n}\n";
    (void)write_all(write_fd, doc);
    ::close(write_fd);
  });
  // Opening already reads the header, so this call waits until the feeder has sent its signals and
  // written the document.
  auto parser = TextParser::open_descriptor(std::move(read_end));
  feeder.join();
  // Restored only after the join: a SIGUSR1 arriving under the default action would end the
  // process.
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(parser.ok()) << parser.error().display();
  // Confirms that the handler ran, so that the test cannot pass without a signal.
  EXPECT_GT(g_signals.load(), 0);
  auto unit = parser->next_unit();
  ASSERT_TRUE(unit.ok());
  EXPECT_EQ(unit.value()->data.source, "x");
}

TEST(BufferedFileTest, WriterRoundTrip) {
  const auto path = temp_path("write.bin");
  std::string payload;
  // The pattern repeats after 26 bytes, which does not divide a power-of-two buffer size, so
  // blocks that were swapped or written twice would not match.
  for (int i = 0; i < 200000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
  {
    auto writer = BufferedWriter::create(path.string());
    ASSERT_TRUE(writer.ok());
    // The payload goes out in three ways: 10 bytes, then one piece of 100,000 bytes while those 10
    // may still be buffered, then the remaining 99,990 one at a time. The order has to survive the
    // changes between them.
    ASSERT_TRUE(writer->write(std::string_view(payload).substr(0, 10)).ok());
    ASSERT_TRUE(writer->write(std::string_view(payload).substr(10, 100000)).ok());
    for (std::size_t i = 100010; i < payload.size(); ++i)
      ASSERT_TRUE(writer->write_byte(payload[i]).ok());
    ASSERT_TRUE(writer->close().ok());
    EXPECT_FALSE(writer->is_open());
    // Closing a second time is reported as a failure and is not silently accepted.
    EXPECT_FALSE(writer->close().ok());
  }
  auto reader = BufferedReader::open(path.string());
  ASSERT_TRUE(reader.ok());
  std::string back;
  for (;;) {
    // A fill returning 0 is the end of the file; an error is a separate state and is checked
    // before it.
    auto n = reader->fill();
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    EXPECT_LE(n.value(), kFileBufferSize);
    // The bytes are copied out before consume() gives them up. Consuming the whole amount leaves
    // the buffer empty for the next fill.
    back.append(reader->buffered());
    reader->consume(n.value());
  }
  EXPECT_EQ(back, payload);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can be read only by setting a new one, so it is set to 0 for a moment and put back on
  // the next line.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The file is created with 0666 less the bits of the mask: a mask of 022 gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_TRUE(remove_file(path.string()).ok());
  // The second removal has to fail with ENOENT, which also proves that the first one deleted the
  // file.
  EXPECT_EQ(remove_file(path.string()).error().raw_errno(), ENOENT);

  auto nowhere = BufferedWriter::create("/nonexistent-zorva-dir/out");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().raw_errno(), ENOENT);
}

TEST(QuoteTest, DebugQuote) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\"b", "\"a\\\"b\""},
      {"\\ \t\r\n", "\"\\\\ \\t\\r\\n\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x01\x7F", "\"\\u{1}\\u{7f}\""},
      {"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
      {"e\xCC\x81", "\"e\\u{301}\""},                    // combining acute accent
      {"\xC2\xA0\xE2\x80\x8B", "\"\\u{a0}\\u{200b}\""},  // no-break space, zero-width space
      {"\xEE\x80\x80", "\"\\u{e000}\""},                 // private use
      {"@zorva 1", "\"@zorva 1\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quote(text), quoted) << quoted;
}

}  // namespace
}  // namespace zorva
