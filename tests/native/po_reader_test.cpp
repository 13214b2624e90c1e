/*
 * Checks PO reading in layers, from single string literals to the units of whole files. Byte
 * strings go through an in-memory file into PoLexer, and lex() drains it into either the entries
 * or the text of the first error. Files on disk go through open_po_file, which takes locales and
 * the plural count from the header entry, and then through read_po_units, which turns entries into
 * units batch by batch. A reader keeps its position between calls, so the order of reads matters.
 * Error texts are compared in full, including path and line number.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "zorva/po/entry.hpp"
#include "zorva/po/reader.hpp"

namespace zorva {
namespace {

// Gives the lexer a real descriptor without touching the disk. The returned FileDescriptor owns
// the memory file, which disappears when the last descriptor is closed.
FileDescriptor memory_file(std::string_view bytes) {
  FileDescriptor fd(memfd_create("po-test", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  EXPECT_TRUE(write_all(fd.get(), bytes).ok());
  // Writing leaves the file offset at the end, so without this the reader would see an empty file.
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
  return fd;
}

using Entries = std::vector<PoEntry>;

// Alternative 0 holds the entries and alternative 1 the error text, which is why the limit tests
// compare index() with 0. Entries read before an error are dropped. The limits default to the real
// ones and can be lowered to test their edges with short input.
std::variant<Entries, std::string> lex(std::string_view bytes,
                                       std::size_t max_line = kPoMaxLineBytes,
                                       std::uint64_t max_entry = kPoMaxEntryRawBytes) {
  // The name is used only for messages; it is the "t.po" in the expected error texts.
  PoLexer lexer("t.po", BufferedReader(memory_file(bytes)), max_line, max_entry);
  Entries out;
  for (;;) {
    auto next = lexer.next_entry();
    if (!next.ok()) return error_text(next.error());
    // A successful result with an empty optional means the end of input, as distinct from a failed
    // result.
    if (!next.value()) {
      // The end is reported again without reading.
      auto again = lexer.next_entry();
      EXPECT_TRUE(again.ok() && !again.value());
      return out;
    }
    out.push_back(std::move(*next.value()));
  }
}

// Records a failure and returns no entries if lexing fails, so a caller that asserts on the size
// stops there.
Entries lex_ok(std::string_view bytes) {
  auto r = lex(bytes);
  if (auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << *e;
    return {};
  }
  return std::get<Entries>(r);
}

// If lexing succeeds, the fixed text makes the comparison in the caller fail with a readable
// message instead of throwing from std::get.
std::string lex_error(std::string_view bytes, std::size_t max_line = kPoMaxLineBytes,
                      std::uint64_t max_entry = kPoMaxEntryRawBytes) {
  auto r = lex(bytes, max_line, max_entry);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return "<no error>";
}

// Only a msgid makes an entry. Comments, a msgstr or a msgctxt without one are discarded without
// an error, and a line of spaces counts as blank.
TEST(PoLexer, EmptyBlankAndCommentOnlyInputsGiveNoEntry) {
  for (const char* input :
       {"", "\n\n  \n", "# a\n#. b\n", "# lost\n\nmsgstr \"x\"\n\n", "msgctxt \"c\"\n"}) {
    EXPECT_TRUE(lex_ok(input).empty()) << input;
  }
}

// One entry that uses each kind of field, with odd spacing, repeated indexes and continuation
// lines.
TEST(PoLexer, FieldsOfAFullEntry) {
  const Entries e = lex_ok(
      "# tc  \n#. ex  \n#: a.c:10   b.c c:\\x.c a:b:7 d:\n#, fuzzy, , c-format\n#| msgid \"old\"\n"
      "msgctxt \"ctx\"\nmsgid \"\"\n  \"Hel\" \n\"lo\"\nmsgid_plural \"p\"\nmsgstr[0] \"a\"\n"
      "msgstr[+3]\"b\"\n\"c\"\nmsgstr[007] \"d\"\nmsgstr[0] \"z\"\n");
  ASSERT_EQ(e.size(), 1u);
  // One space after the mark is dropped; trailing spaces belong to the comment.
  EXPECT_EQ(e[0].translator_comments, (std::vector<std::string>{"tc  "}));
  EXPECT_EQ(e[0].extracted_comments, (std::vector<std::string>{"ex  "}));
  // The part after the last colon is a line number only if it is made of digits. "a:b:7" splits
  // into "a:b" and "7", "c:\x.c" stays whole, and "d:" loses its colon and has no line.
  EXPECT_EQ(e[0].references,
            (std::vector<PoReference>{
                {"a.c", "10"}, {"b.c", ""}, {"c:\\x.c", ""}, {"a:b", "7"}, {"d", ""}}));
  // The empty piece between the two commas gives no flag.
  EXPECT_EQ(e[0].flags, (std::vector<std::string>{"fuzzy", "c-format"}));
  EXPECT_EQ(e[0].previous, (std::vector<std::string>{"msgid \"old\""}));
  EXPECT_EQ(e[0].msgctxt, std::optional<std::string>("ctx"));
  EXPECT_EQ(e[0].msgid, "Hello");
  EXPECT_EQ(e[0].msgid_plural, "p");
  // The entry's line is that of the msgid keyword, the seventh here, not that of its first
  // comment.
  EXPECT_EQ(e[0].line, 7u);
  // Indexes are read as numbers, so "+3" is 3 and "007" is 7. The second msgstr[0] replaces "a"
  // with "z", and the continuation line extends form 3 to "bc".
  EXPECT_EQ(e[0].plural_msgstr,
            (std::map<std::uint32_t, std::string>{{0, "z"}, {3, "bc"}, {7, "d"}}));
}

// A blank line ends an entry; a new msgid does not.
TEST(PoLexer, EntryBoundariesAndLineEnds) {
  const Entries lf = lex_ok("msgid \"a\"\nmsgstr \"b\"\n\nmsgid \"\"\nmsgstr \"h\"\n");
  const Entries crlf = lex_ok("msgid \"a\"\r\nmsgstr \"b\"\r\n\r\nmsgid \"\"\r\nmsgstr \"h\"");
  ASSERT_EQ(lf.size(), 2u);
  // Compares whole entries, so CRLF must not leak into the strings or change line numbers. The
  // last CRLF line has no line end at all and is still read.
  EXPECT_EQ(lf, crlf);
  EXPECT_EQ(lf[1].msgid, "");
  // No blank line between two entries: one entry, later keywords replacing earlier ones.
  const Entries merged = lex_ok("msgid \"a\"\nmsgstr \"b\"\n# c\nmsgid \"x\"\n");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].msgid, "x");
  EXPECT_EQ(merged[0].msgstr, "b");
  // The second msgid also moves the entry's line, from 1 to 4.
  EXPECT_EQ(merged[0].line, 4u);
  // A msgid without msgstr; an empty msgctxt differs from none.
  const Entries bare = lex_ok("msgctxt \"\"\nmsgid \"a\"\n");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].msgctxt, std::optional<std::string>(""));
  EXPECT_EQ(bare[0].msgstr, "");
  // Byte order mark only on line 1; a line of nothing but the mark is blank.
  EXPECT_EQ(lex_ok("\xEF\xBB\xBFmsgid \"a\"\n").size(), 1u);
  EXPECT_EQ(lex_ok("\xEF\xBB\xBF\nmsgid \"a\"\n")[0].line, 2u);
  EXPECT_EQ(lex_error("msgid \"a\"\n\xEF\xBB\xBFmsgid \"b\"\n"),
            "t.po:2: unsupported PO syntax: \xEF\xBB\xBFmsgid \"b\"");
}

// A bare "#" is an empty translator comment, and "#x" is a translator comment too, because x is no
// known mark. "#~" may stand before another comment mark: "#~ #| y" is stored as previous text. It
// also makes the whole entry obsolete, even though the msgid line has no "#~".
TEST(PoLexer, LoneMarksAndIndentedComments) {
  const Entries e = lex_ok("#\n#~\n#x  \n#~ #| y\nmsgid \"a\"\n");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].translator_comments, (std::vector<std::string>{"", "x  "}));
  EXPECT_EQ(e[0].previous, (std::vector<std::string>{"y"}));
  EXPECT_TRUE(e[0].obsolete);
  // Comment marks count only in the first column.
  EXPECT_EQ(lex_error("msgid \"a\"\n #. c\n"), "t.po:2: unsupported PO syntax:  #. c");
}

// Behind "#~" the rest of the line is read as usual, including continuation lines, so "o" and "x"
// join. The lexer is lenient there: "#~ junk" is skipped, while the same kind of text without the
// mark is an error.
TEST(PoLexer, ObsoleteLines) {
  const Entries e =
      lex_ok("msgid \"k\"\n\n#~ #. note\n#~| msgid \"p\"\n#~ junk\n#~\n#~ msgid \"o\"\n#~ \"x\"\n");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_FALSE(e[0].obsolete);
  EXPECT_TRUE(e[1].obsolete);
  EXPECT_EQ(e[1].msgid, "ox");
  EXPECT_EQ(e[1].extracted_comments, (std::vector<std::string>{"note"}));
  // The "#~|" form is skipped, unlike "#~ #|", which is kept as previous text.
  EXPECT_TRUE(e[1].previous.empty());
}

// An escape names a code point, not a byte: \xC3\xA9 gives two characters and four bytes, not one
// é. Hex takes as many digits as follow, so \x41BC is a single character, while octal stops after
// three, so \1012 is "A" and then "2". \400 is 4 * 64 = 256, or U+0100. An unknown escape just
// loses its backslash.
TEST(PoLexer, StringEscapes) {
  struct Case {
    const char* literal;
    std::string decoded;
  };
  const Case cases[] = {
      {R"("a\"b\\c")", "a\"b\\c"},
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\x41BC")", "\xE4\x86\xBC"},  // U+41BC
      {R"("\x41-")", "A-"},
      {R"("\101")", "A"},
      {R"("\1012")", "A2"},
      {R"("\400")", "\xC4\x80"},  // U+0100
      {R"("\xC3\xA9")", "\xC3\x83\xC2\xA9"},
      {R"("\0")", std::string(1, '\0')},
      {R"("\8\q\'")", "8q'"},
      {R"("a" "b")", "a\" \"b"},
      {R"("\x0000000041")", "A"},
  };
  // The path and line passed here serve only the error text.
  for (const Case& c : cases) {
    auto r = decode_po_string(c.literal, "p", 3);
    ASSERT_TRUE(r.ok()) << c.literal << ": " << error_text(r.error());
    EXPECT_EQ(r.value(), c.decoded) << c.literal;
  }
}

// The outer quotes are taken off first and the rest is decoded. In the fourth row the last quote
// is therefore the closing one, and the backslash before it is left with nothing to escape. A
// single quote cannot serve as both ends. Values that fit 32 bits but are surrogates or past
// U+10FFFF get a different message from \x100000000, which is 2^32 and does not fit.
TEST(PoLexer, StringErrors) {
  struct Case {
    const char* literal;
    const char* message;
  };
  const Case cases[] = {
      {"\"", "p:3: invalid PO string literal: \""},
      {"", "p:3: invalid PO string literal: "},
      {"\"a", "p:3: invalid PO string literal: \"a"},
      {"\"a\\\"", "p:3: PO string ends with an escape prefix"},
      {"\"\\xg\"", "p:3: PO hexadecimal escape has no digits"},
      {"\"\\x110000\"", "p:3: PO escape does not encode a Unicode scalar value: U+110000"},
      {"\"\\xD800\"", "p:3: PO escape does not encode a Unicode scalar value: U+D800"},
      {"\"\\x100000000\"", "p:3: invalid PO escape: number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    auto r = decode_po_string(c.literal, "p", 3);
    ASSERT_FALSE(r.ok()) << c.literal;
    EXPECT_EQ(error_text(r.error()), c.message);
  }
}

// Fixes which check answers first for each bad line. A bare "msgid" is not a known line, but
// "msgid" followed by spaces is a keyword with an empty literal. Spaces before the keyword or
// after the closing quote are refused. Plural indexes must be unsigned 32-bit numbers, so
// 4294967296 (2^32) fails.
TEST(PoLexer, LineErrors) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Only one carriage return is taken off before a line feed, so the second one in "\r\r\n" is an
  // error. The continuation message alone has no path or line. In the UTF-8 rows index 8 is the
  // byte after the eight bytes of msgid "a.
  const Case cases[] = {
      {"msgid\n", "t.po:1: unsupported PO syntax: msgid"},
      {"msgid   \n", "t.po:1: invalid PO string literal: "},
      {" msgid \"a\"\n", "t.po:1: unsupported PO syntax:  msgid \"a\""},
      {"msgid \"a\" \n", "t.po:1: invalid PO string literal: \"a\" "},
      {"msgid \"a\"\r\r\n",
       "t.po:1: PO line ends with a carriage return that no line feed follows (CR-only line ends "
       "are not supported)"},
      {"msgid \"a\"\rmsgstr \"b\"\r",
       "t.po:1: PO line ends with a carriage return that no line feed follows (CR-only line ends "
       "are not supported)"},
      {" \t\r\t#, fuzzy\n",
       "t.po:1: PO line ends with a carriage return that no line feed follows (CR-only line ends "
       "are not supported)"},
      {"\"a\"\n", "PO continuation appears before a field"},
      {"msgid \"a\"\nmsgstr[] \"x\"\n", "t.po:2: unsupported PO syntax: msgstr[] \"x\""},
      {"msgid \"a\"\nmsgstr[-1] \"x\"\n", "t.po:2: unsupported PO syntax: msgstr[-1] \"x\""},
      {"msgid \"a\"\nmsgstr[+] \"x\"\n", "t.po:2: unsupported PO syntax: msgstr[+] \"x\""},
      {"msgid \"a\"\nmsgstr[4294967296] \"x\"\n",
       "t.po:2: unsupported PO syntax: msgstr[4294967296] \"x\""},
      {"msgid \"a\"\nmsgstr[1]\n", "t.po:2: unsupported PO syntax: msgstr[1]"},
      {"msgid \"a\xff\"\n",
       "t.po:1: PO input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 8"},
      {"msgid \"a\xc3",
       "t.po:1: PO input is not valid UTF-8: incomplete utf-8 byte sequence "
       "from index 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(lex_error(c.input), c.message) << c.input;
}

// Limits are inclusive: input of exactly the limit passes and one more byte fails.
TEST(PoLexer, LineAndEntryLimits) {
  // Content of exactly the limit passes (besides CR, LF and on line 1 the byte order mark).
  const std::string at_limit =
      "\xEF\xBB\xBF"
      "msgid \"" +
      std::string(8, 'a') + "\"\r\n";
  // msgid, the space and the opening quote make 7 bytes, the letters 8 and the closing quote 1,
  // which is 16. The three bytes of the mark, the CR and the LF are not counted.
  EXPECT_EQ(lex(at_limit, 16).index(), 0u);
  const std::string over = "msgid \"" + std::string(9, 'a') + "\"\n";
  EXPECT_EQ(lex_error(over, 16), "t.po:1: PO physical line exceeds the 16-byte content limit");
  // A long line without LF is refused after the cap.
  EXPECT_EQ(lex_error("# " + std::string(100000, 'x'), 16),
            "t.po:1: PO physical line exceeds the 16-byte content limit");
  // The entry budget counts raw bytes of non-blank lines, LF included; blank lines are free.
  const std::string entry = "\n\n# c\nmsgid \"a\"\n";  // 4 + 10 raw bytes
  EXPECT_EQ(lex(entry, kPoMaxLineBytes, 14).index(), 0u);
  EXPECT_EQ(lex_error(entry, kPoMaxLineBytes, 13),
            "t.po:4: PO entry starting on line 3 exceeds the 13-byte cumulative raw-input limit");
}

// Runs the default line limit at its edge: "# " plus the filler is exactly kPoMaxLineBytes, and
// then one byte more.
TEST(PoLexer, FullSizeLimitsAtTheirEdges) {
  const std::string line = "# " + std::string(kPoMaxLineBytes - 2, 'x') + "\nmsgid \"a\"\n";
  EXPECT_EQ(lex(line).index(), 0u);
  const std::string longer = "# " + std::string(kPoMaxLineBytes - 1, 'x') + "\n";
  EXPECT_EQ(lex_error(longer), "t.po:1: PO physical line exceeds the 1048576-byte content limit");
}

// The payload is the id's bytes in hex: 'a', '#' and '2' become 61, 23 and 32. Encoding writes
// lower case, but decoding also accepts "6A".
TEST(PoMarker, EncodeAndDecode) {
  EXPECT_EQ(encode_unit_id_marker("a#2"), "zorva-unit-id-v1:612332");
  EXPECT_EQ(decode_unit_id_marker("zorva-unit-id-v1:612332"), std::optional<std::string>("a#2"));
  EXPECT_EQ(decode_unit_id_marker("zorva-unit-id-v1:6A"), std::optional<std::string>("j"));
  const std::string astral = "\xF0\x9F\x98\x80x";
  EXPECT_EQ(decode_unit_id_marker(encode_unit_id_marker(astral)), astral);
  // Refused payloads are an empty one, an odd number of digits, a non-hex digit, bytes that are
  // not UTF-8 (ff) and a control character (01). The prefix is case-sensitive, and no surrounding
  // space is allowed.
  for (const char* text : {"zorva-unit-id-v1:", "zorva-unit-id-v1:612", "zorva-unit-id-v1:6g",
                           "zorva-unit-id-v1:ff", "zorva-unit-id-v1:01", "Zorva-unit-id-v1:61",
                           "zorva-unit-id-v1:61 ", " zorva-unit-id-v1:61"})
    EXPECT_FALSE(decode_unit_id_marker(text).has_value()) << text;
}

// Mode names have aliases, such as "msgid_as_id" for target_as_source, but are matched exactly,
// without trimming or lower-casing.
TEST(PoModes, Parsing) {
  EXPECT_EQ(parse_po_mode("auto").value(), PoImportMode::Auto);
  EXPECT_EQ(parse_po_mode("msgid_as_source").value(), PoImportMode::Gettext);
  EXPECT_EQ(parse_po_mode("source").value(), PoImportMode::Source);
  EXPECT_EQ(parse_po_mode("msgid_as_id").value(), PoImportMode::TargetAsSource);
  EXPECT_EQ(error_text(parse_po_mode("Gettext").error()),
            "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"Gettext\"");
  EXPECT_FALSE(parse_po_mode(" auto").ok());
  // An absent mode takes the caller's default instead of failing.
  EXPECT_EQ(parse_optional_po_mode(std::nullopt, PoImportMode::Gettext).value(),
            PoImportMode::Gettext);
}

TEST(PoHeader, FieldsJsonAndNplurals) {
  // Keys and values are trimmed, which also removes the carriage return. A line without a colon is
  // skipped, while ":e" is kept with an empty key. The list keeps file order and both Language
  // fields.
  const auto fields =
      parse_po_header_fields(" b : 2\r\nLanguage:de_AT\nnocolon\n:e\nLanguage: x\"\\\x01\n");
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"b", "2"}, {"Language", "de_AT"}, {"", "e"}, {"Language", "x\"\\\x01"}}));
  // The JSON object has one member per key, in sorted order, and the later Language replaces the
  // earlier one.
  EXPECT_EQ(encode_po_metadata_json(fields).value(),
            R"({"":"e","Language":"x\"\\\u0001","b":"2"})");
  using F = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* value;
    std::optional<std::uint32_t> count;
  };
  // A bad nplurals is passed over if a good one follows in the same value. The key is
  // case-sensitive, and a negative number or one past 32 bits gives nothing.
  const Case cases[] = {
      {"nplurals = 2; plural=n!=1;", 2}, {"plural=n; nplurals=+3", 3},
      {"nplurals=x; nplurals=2", 2},     {"NPLURALS=2", std::nullopt},
      {"nplurals=-1", std::nullopt},     {"nplurals=4294967296", std::nullopt},
  };
  // The second Plural-Forms field is a decoy: only the first one counts, so 9 must not appear even
  // where the first yields no number.
  for (const Case& c : cases)
    EXPECT_EQ(po_nplurals(F{{"Plural-Forms", c.value}, {"Plural-Forms", "nplurals=9"}}), c.count)
        << c.value;
  EXPECT_EQ(po_nplurals(F{}), std::nullopt);
}

// Arguments are the locale, the msgstr index and the file's plural count, if known. Polish index 2
// of 3 is Many, but with a count of 4 only index 0 is still checked to give a category. Without a
// count, an index beyond the language's forms, such as 3 for French, gives none.
TEST(PoUnits, PluralCategories) {
  using PC = PluralCategory;
  EXPECT_EQ(po_plural_category("pl", 2, 3), PC::Many);
  EXPECT_EQ(po_plural_category("pl", 0, 4), PC::One);
  EXPECT_EQ(po_plural_category("pl", 1, 4), std::nullopt);
  EXPECT_EQ(po_plural_category("fr", 1, std::nullopt), PC::Many);
  EXPECT_EQ(po_plural_category("fr", 3, std::nullopt), std::nullopt);
  EXPECT_EQ(po_plural_category("de_CH", 1, std::nullopt), PC::Other);
  // Case is ignored and the region may be absent or empty, so "PT-br" and "fr-" both resolve.
  EXPECT_EQ(po_plural_category("PT-br", 0, std::nullopt), PC::One);
  EXPECT_EQ(po_plural_category("fr-", 0, std::nullopt), PC::One);
  // The language part must be a known code. An empty part, a single letter, a three-letter code or
  // a non-ASCII letter gives no category instead of a guess.
  for (const char* locale : {"fil", "_de", "", "xx", "d_e", "d", "deu_DE", "de\xC3\xA9"})
    EXPECT_EQ(po_plural_category(locale, 0, std::nullopt), std::nullopt) << locale;
}

// A PO file on disk for open_po_file, removed at the end of the test.
class PoFile {
 public:
  // Each object gets its own new directory, so a test can choose the exact file name, whose
  // extension decides the mode under "auto", without clashing with another run.
  PoFile(const std::string& name, std::string_view bytes) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/po_reader_test_XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/" + name;
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The file goes first, because rmdir removes only an empty directory. An object must live until
  // the last open of its path; one test opens the same file twice.
  ~PoFile() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// Reads the rest of the reader in batches of two, so that entries, plural ones included, often
// cross a batch boundary.
std::vector<UnitEntry> all_units(PoFileReader& reader) {
  std::vector<UnitEntry> out;
  // Each batch is read into the previous batch's vector, its moved-from units still in it.
  std::vector<UnitEntry> storage;
  for (;;) {
    PoUnitBatch batch =
        read_po_units(reader, 2, std::numeric_limits<std::uint64_t>::max(), std::move(storage));
    // The streamed text is built only if the expectation fails, so the empty error is not
    // dereferenced on success.
    EXPECT_FALSE(batch.error.has_value()) << error_text(*batch.error);
    // An empty batch is the sign that the reader is done.
    if (batch.units.empty()) return out;
    for (auto& u : batch.units) out.push_back(std::move(u));
    // Hands the vector back with its old units still inside. The next call must not return them
    // again, or the units would repeat and this loop would not end.
    storage = std::move(batch.units);
  }
}

TEST(PoOpen, ModesLocalesAndHeader) {
  const std::string body =
      "# one\n# two\nmsgid \"\"\nmsgstr \"Language: fr_FR\\nX-Generator: G\\n\"\n\n"
      "msgid \"a\"\nmsgstr \"b\"\n";
  struct Case {
    const char* name;
    const char* mode;
    // Locales given by the caller. An empty string is a value and differs from none: the "x." row
    // keeps "" as the target instead of taking fr_FR from the header.
    std::optional<std::string> source, target;
    const char* resolved;
    std::string source_locale;
    std::optional<std::string> target_locale;
  };
  // Under "auto" only the last extension counts, in either case: "x.POT" is a template, while
  // "x.pot.po" and the bare name ".pot" are not. In source mode the target is dropped even when
  // the caller gives "de". In target_as_source mode the header's Language becomes the source
  // locale and no target remains.
  const Case cases[] = {
      {"x.po", "auto", std::nullopt, std::nullopt, "gettext", "", "fr_FR"},
      {"x.POT", "auto", std::nullopt, std::nullopt, "source", "", std::nullopt},
      {"x.pot.po", "auto", std::nullopt, std::nullopt, "gettext", "", "fr_FR"},
      {".pot", "auto", std::nullopt, std::nullopt, "gettext", "", "fr_FR"},
      {"x.", "auto", "en", "", "gettext", "en", ""},
      {"y.po", "source", "en", "de", "source", "en", std::nullopt},
      {"z.po", "target_as_source", std::nullopt, "de", "target_as_source", "fr_FR", std::nullopt},
  };
  for (const Case& c : cases) {
    PoFile file(c.name, body);
    auto reader =
        open_po_file(file.path(), c.source, c.target, parse_po_mode(c.mode).value(), "/tmp");
    ASSERT_TRUE(reader.ok()) << error_text(reader.error());
    const DocumentHeader& doc = reader->document;
    EXPECT_EQ(*doc.extensions.find("po_import_mode"), c.resolved) << c.name;
    EXPECT_EQ(doc.source_locale, c.source_locale) << c.name;
    EXPECT_EQ(doc.target_locale, c.target_locale) << c.name;
    // The list mirrors the single field: one element if a target is set, even an empty one, and
    // otherwise none.
    EXPECT_EQ(doc.target_locales.size(), c.target_locale ? 1u : 0u);
    EXPECT_EQ(doc.export_origin, "G");
    EXPECT_EQ(*doc.extensions.find("input_format"), "po");
    // Comments on the header entry are kept on the document, joined with a line feed.
    EXPECT_EQ(*doc.extensions.find("po_header_translator_comments"), "one\ntwo");
    EXPECT_EQ(*doc.extensions.find("po_metadata_json"),
              R"({"Language":"fr_FR","X-Generator":"G"})");
  }
  // A file without entries opens successfully and is exhausted from the start, with no header data
  // to store.
  PoFile empty("empty.po", "");
  auto reader = open_po_file(empty.path(), std::nullopt, std::nullopt, PoImportMode::Auto, "/tmp");
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(reader->exhausted());
  EXPECT_EQ(reader->document.extensions.size(), 2u);
  EXPECT_FALSE(reader->document.source_language.has_value());
  auto missing =
      open_po_file("/nonexistent/x.po", std::nullopt, std::nullopt, PoImportMode::Auto, "/tmp");
  EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");
  // The length is passed so that the NUL stays in the path. As a C string the path would end there
  // and name the file "a", so it is refused.
  auto nul =
      open_po_file(std::string("a\0b", 3), std::nullopt, std::nullopt, PoImportMode::Auto, "/tmp");
  EXPECT_EQ(error_text(nul.error()), "file name contained an unexpected NUL byte");
}

// One file that covers how ids are chosen, which entries become units, and where comments and
// flags end up.
TEST(PoUnits, IdsExtensionsAndComments) {
  PoFile file(
      "units.po",
      "msgid \"Save#2\"\nmsgstr \"\"\n\nmsgid \"Save\"\nmsgstr \"S\"\n\n"
      "#~ msgid \"Gone\"\n\nmsgid \"Save\"\nmsgstr \"\"\n\n"
      "msgid \"\"\nmsgstr \"late header\"\n\n"
      "#. zorva-unit-id-v1:6964\n#. keep\n#. zorva-unit-id-v1:6a\n#, fuzzy, c-format\n"
      "#: a.c:10 b.c\n#| msgid \"p\"\n# tc\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"O\"\n\n"
      "msgctxt \"\"\nmsgid \"x\"\n\nmsgid \"a\x01\"\n");
  auto reader =
      open_po_file(file.path(), std::nullopt, std::nullopt, PoImportMode::Gettext, "/tmp");
  ASSERT_TRUE(reader.ok());
  const std::vector<UnitEntry> units = all_units(*reader);
  std::vector<std::string> ids;
  for (const auto& u : units) ids.push_back(u.unit_id);
  // The second "Save" would become "Save#2", but the first entry already has that id, so it gets
  // "Save#3". The marker payload 6964 decodes to "id" and wins over msgctxt and msgid. The last
  // two entries, one with an empty msgctxt and one with a control character in its msgid, fall
  // back to "po-" plus the entry index.
  EXPECT_EQ(ids, (std::vector<std::string>{"Save#2", "Save", "Save#3", "id", "po-4", "po-5"}));
  // An empty msgstr means New; a filled one means Translated unless the entry is fuzzy.
  EXPECT_EQ(units[0].data.status, TranslationStatus::New);
  EXPECT_EQ(units[1].data.status, TranslationStatus::Translated);
  EXPECT_EQ(units[1].data.target, std::optional<std::string>("S"));
  const Data& open = units[3].data;
  // The fuzzy flag turns the status into Draft and is then left out of the stored flags.
  EXPECT_EQ(open.status, TranslationStatus::Draft);
  // Compared as a list, so the order of insertion is fixed too. Index 3 shows that neither the
  // obsolete entry nor the late header was counted.
  EXPECT_EQ(open.extensions.entries,
            (std::vector<std::pair<std::string, std::string>>{{"po_msgid", "Open"},
                                                              {"po_entry_index", "3"},
                                                              {"po_msgctxt", "menu"},
                                                              {"flags", "c-format"},
                                                              {"references", "a.c:10, b.c"},
                                                              {"po_previous", "msgid \"p\""},
                                                              {"zorva_unit_id", "id"}}));
  // Both marker lines are removed from the comments, including the second, whose id was not used.
  // Translator comments come first; the extracted one also carries the msgctxt as its key.
  ASSERT_EQ(open.comments.size(), 2u);
  EXPECT_EQ(open.comments[0].context, "tc");
  EXPECT_FALSE(open.comments[0].context_key.has_value());
  EXPECT_EQ(open.comments[1].context, "keep");
  EXPECT_EQ(open.comments[1].context_key, std::optional<std::string>("menu"));
  EXPECT_EQ(*open.comments[1].extensions.find("po_comment_kind"), "extracted");
  EXPECT_EQ(*units[4].data.extensions.find("po_msgctxt"), "");
}

// Expands plural entries in two modes. Form 0 gets a unit even without msgstr[0], while other
// forms need a msgstr of their own, so the first entry gives forms 0 and 2. Its plain msgstr is
// not used.
TEST(PoUnits, PluralFormsByMode) {
  const std::string body =
      "msgid \"\"\nmsgstr \"Language: pl\\nPlural-Forms: nplurals=3;\\n\"\n\n"
      "#, fuzzy\n# c\nmsgid \"f\"\nmsgid_plural \"fs\"\nmsgstr \"ignored\"\nmsgstr[2] \"t2\"\n\n"
      "msgid \"g\"\nmsgid_plural \"gs\"\nmsgstr[1] \"u1\"\n";
  PoFile file("plural.po", body);
  auto reader =
      open_po_file(file.path(), std::nullopt, std::nullopt, PoImportMode::Gettext, "/tmp");
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->nplurals, std::optional<std::uint32_t>(3));  // read once at opening
  // Two units per call: the forms of one entry may be split across calls.
  PoUnitBatch first = read_po_units(*reader, 1);
  ASSERT_EQ(first.units.size(), 1u);
  EXPECT_FALSE(first.exhausted);
  std::vector<UnitEntry> units = std::move(first.units);
  for (auto& u : all_units(*reader)) units.push_back(std::move(u));
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0].unit_id, "f");
  // Form 0 keeps the plain id; later forms add their index.
  EXPECT_EQ(units[1].unit_id, "f[2]");
  EXPECT_EQ(units[0].data.source, "f");
  // Form 0 takes msgid as its source and the others take msgid_plural.
  EXPECT_EQ(units[1].data.source, "fs");
  EXPECT_FALSE(units[0].data.target.has_value());
  EXPECT_EQ(units[1].data.target, std::optional<std::string>("t2"));
  // Fuzzy applies to the whole entry, so this form is a Draft although it has no target.
  EXPECT_EQ(units[0].data.status, TranslationStatus::Draft);
  // Comments go on the first form only, so they are not repeated for each form.
  EXPECT_EQ(units[0].data.comments.size(), 1u);
  EXPECT_TRUE(units[1].data.comments.empty());
  // Index 2 of the header's 3 forms in Polish.
  EXPECT_EQ(units[1].data.plural->category, PluralCategory::Many);
  EXPECT_EQ(*units[1].data.extensions.find("gettext_index"), "2");
  EXPECT_EQ(*units[1].data.plural->extensions.find("gettext_index"), "2");
  EXPECT_EQ(units[1].data.plural->variant, "fs");
  EXPECT_EQ(units[2].unit_id, "g");
  EXPECT_EQ(units[2].data.status, TranslationStatus::New);
  EXPECT_EQ(units[3].data.status, TranslationStatus::Translated);
  // Forms of one entry share its index; "g" is the second entry after the header.
  EXPECT_EQ(*units[3].data.extensions.find("po_entry_index"), "1");

  auto as_source =
      open_po_file(file.path(), std::nullopt, std::nullopt, PoImportMode::TargetAsSource, "/tmp");
  ASSERT_TRUE(as_source.ok());
  const auto src_units = all_units(*as_source);
  // Here the translation becomes the source. Form 0 has none, so its source falls back to the
  // msgid "f".
  EXPECT_EQ(src_units[1].data.source, "t2");
  EXPECT_EQ(src_units[0].data.source, "f");
  EXPECT_FALSE(src_units[1].data.target.has_value());
  EXPECT_EQ(src_units[1].data.plural->category, PluralCategory::Many);  // source locale pl
  // This form has text and its entry is fuzzy, yet it is New: in this mode the text is the source,
  // and there is no target to be a draft.
  EXPECT_EQ(src_units[1].data.status, TranslationStatus::New);
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

// A small file can grow into huge units, because each later form carries the plural text both as
// its source and as its variant. For 200 forms of a 1,000,000-byte text that is about 2 * 199 *
// 1,000,000 = 398 million bytes, past the limit of 268435456 (256 MiB); 50 forms stay near 98
// million.
TEST(PoUnits, PluralEntryThatWouldExpandWithoutBoundIsRefused) {
  auto body = [](int forms) {
    // The text is kept just under the line limit of 1048576 bytes, so the expansion check is
    // reached and not the lexer's line check.
    std::string text = "msgid \"a\"\nmsgid_plural \"" + std::string(1000000, 'x') + "\"\n";
    for (int n = 0; n < forms; ++n) text += "msgstr[" + std::to_string(n) + "] \"\"\n";
    return text + "\nmsgid \"next\"\n";
  };
  PoFile small("small.po", body(50));
  auto reader =
      open_po_file(small.path(), std::nullopt, std::nullopt, PoImportMode::Gettext, "/tmp");
  ASSERT_TRUE(reader.ok());
  // Fifty forms and the entry after them.
  EXPECT_EQ(all_units(*reader).size(), 51u);

  PoFile large("large.po", body(200));
  reader = open_po_file(large.path(), std::nullopt, std::nullopt, PoImportMode::Gettext, "/tmp");
  ASSERT_TRUE(reader.ok());
  PoUnitBatch batch = read_po_units(*reader, 10);
  // The entry is refused as a whole, with no partial set of forms.
  EXPECT_TRUE(batch.units.empty());
  ASSERT_TRUE(batch.error.has_value());
  EXPECT_EQ(error_text(*batch.error),
            large.path() + ":1: PO plural entry expands to more than 268435456 bytes of units");
  // The refused entry is consumed; reading goes on after it.
  batch = read_po_units(*reader, 10);
  ASSERT_EQ(batch.units.size(), 1u);
  EXPECT_EQ(batch.units[0].unit_id, "next");
}

}  // namespace
}  // namespace zorva
