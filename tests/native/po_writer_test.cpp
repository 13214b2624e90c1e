// PO text writer, header and entry building for export, and write_po_file.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "zorva/po/export.hpp"
#include "zorva/po/export_entries.hpp"
#include "zorva/po/export_header.hpp"
#include "zorva/po/reader.hpp"
#include "zorva/po/writer.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// append_po_entry adds to the end of a buffer, so the result here is exactly one entry's text,
// including the blank line that ends it.
std::string entry_text(const PoEntry& entry) {
  std::string out;
  append_po_entry(out, entry);
  return out;
}

std::string header_text(const PoHeader& header) {
  std::string out;
  append_po_header_entry(out, header);
  return out;
}

std::string message_of(const InterchangeError& error) {
  return error_text(error);
}

// ---- text writer

TEST(PoTextWriter, EntryLayouts) {
  PoEntry empty;
  PoEntry empty_context;
  // A msgctxt that is set but empty is not the same as none: it still gets its own msgctxt ""
  // line, while the entry above writes no such line.
  empty_context.msgctxt = "";
  PoEntry plural;
  plural.msgid = "file";
  plural.msgid_plural = "files";
  // msgid_plural decides the layout. Once it is non-empty, msgstr is left out, even when there are
  // no plural forms to write in its place, as the "plural without forms" case shows.
  plural.msgstr = "not written";
  // Forms come out in index order whatever order they are given in, and gaps are not filled: 2 and
  // 0 become msgstr[0] and msgstr[2] with no msgstr[1].
  plural.plural_msgstr = {{2, "c"}, {0, "a"}};
  PoEntry plural_without_forms;
  plural_without_forms.msgid = "x";
  plural_without_forms.msgid_plural = "xs";
  PoEntry full;
  // Each element may hold several lines, and each line gets its own prefix. A final line break
  // counts as the start of another, empty line, so "ends\n" gives "# ends" and then "# ".
  full.translator_comments = {"two\nlines", "ends\n"};
  full.extracted_comments = {""};
  full.references = {{"src/a.c", "12"}, {"README", ""}};
  full.flags = {"fuzzy", "c-format"};
  full.previous = {"msgid \"old\""};
  full.msgctxt = "menu";
  full.msgid = "Open";
  full.msgstr = "Öffnen";
  // Neither obsolete nor line leaves a trace in the output: the expected text has no obsolete
  // prefix and no 99.
  full.obsolete = true;
  full.line = 99;

  const struct {
    const char* name;
    // The table refers to the entries above and does not copy them, so they must stay declared
    // before it and outlive the loop.
    const PoEntry& entry;
    std::string text;
  } cases[] = {
      {"empty", empty, "msgid \"\"\nmsgstr \"\"\n\n"},
      {"empty msgctxt", empty_context, "msgctxt \"\"\nmsgid \"\"\nmsgstr \"\"\n\n"},
      {"plural", plural,
       "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"a\"\nmsgstr[2] \"c\"\n\n"},
      {"plural without forms", plural_without_forms, "msgid \"x\"\nmsgid_plural \"xs\"\n\n"},
      {"full", full,
       "# two\n# lines\n# ends\n# \n#. \n#: src/a.c:12 README\n#, fuzzy, c-format\n"
       "#| msgid \"old\"\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_text(c.entry), c.text) << c.name;
}

// The joined text is split at line breaks after the separators are put in. The flags join to
// "c-format, a\nb, c\n", so the breaks give the three lines "c-format, a", "b, c" and an empty
// one. The references "dir\nname.c:3 x" split the same way, so the line number follows the second
// half of the name.
TEST(PoTextWriter, LineBreaksInFlagsAndReferencesStartNewLines) {
  PoEntry entry;
  entry.flags = {"c-format", "a\nb", "c\n"};
  entry.references = {{"dir\nname.c", "3"}, {"x", ""}};
  EXPECT_EQ(entry_text(entry),
            "#: dir\n#: name.c:3 x\n#, c-format, a\n#, b, c\n#, \nmsgid \"\"\nmsgstr \"\"\n\n");
}

// The nine are line feed, tab, double quote, backslash, bell, backspace, vertical tab, form feed
// and carriage return. Other control bytes such as NUL, ESC and DEL pass through raw, as do
// non-ASCII characters. The NUL case gives an explicit length because a plain literal would stop
// at its first byte.
TEST(PoTextWriter, EscapesExactlyNineCharacters) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"a\nb\tc\"d\\e", "a\\nb\\tc\\\"d\\\\e"},
      {"\a\b\v\f\r", "\\a\\b\\v\\f\\r"},
      {std::string("\0\x1b\x7f", 3), std::string("\0\x1b\x7f", 3)},
      {"é€😀'?", "é€😀'?"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_po_string(c.text), c.escaped);
}

// The entries of a PO text as the PO lexer reads them.
std::vector<PoEntry> lex_all(const std::string& text) {
  // The text goes to an anonymous in-memory file because the lexer reads from a descriptor.
  // Nothing is left on disk to remove.
  const int fd = ::memfd_create("po-writer-test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // From here owned holds the descriptor. The raw fd stays usable for the write and the seek
  // below, until owned is moved into the reader.
  FileDescriptor owned(fd);
  EXPECT_TRUE(write_all(fd, text).ok());
  // Writing leaves the shared file offset at the end. Without this rewind the lexer would see an
  // empty file and the result would be an empty list.
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  PoLexer lexer("test.po", BufferedReader(std::move(owned)));
  std::vector<PoEntry> entries;
  for (;;) {
    // There are three outcomes: an error, a success without an entry at the end of the text, and a
    // success that holds an entry.
    auto next = lexer.next_entry();
    if (!next.ok()) {
      // The fatal ASSERT macros need a function that returns void, so a lexer error is recorded
      // here and the entries read so far are returned. The callers' size checks then stop the
      // test.
      ADD_FAILURE() << message_of(next.error());
      return entries;
    }
    if (!next.value()) return entries;
    entries.push_back(std::move(*next.value()));
  }
}

TEST(PoTextWriter, TextsReadBackUnchanged) {
  PoEntry entry;
  // The length of 5 covers c, t, x, NUL and ESC. Without it the string would end at the NUL.
  entry.msgctxt = std::string("ctx\0\x1b", 5);
  entry.msgid = "tab\tquote\"back\\slash\nline\rcr\a\b\v\f \u2028 é 😀";
  entry.msgid_plural = "plural \"x\"";
  // The literal "seven\0" takes 7 bytes with its own terminator, so this form ends in two NUL
  // bytes and both must come back.
  entry.plural_msgstr = {{0, "zero\n"}, {7, std::string("seven\0", 7)}};
  // Strings come back byte for byte because line breaks in them are escaped. Flags and comments
  // have no escapes, so a break inside one splits it: these three flags are read back as five.
  entry.flags = {"c-format", "a\nb", "c\r\rmsgid_plural"};
  // A carriage return before what starts a PO line would read as a line end: the line breaks there.
  // Any other stays in the comment.
  entry.translator_comments = {"one\ntwo", "cr\r#, fuzzy\r\"q\"\rmsgid", "kept\rx"};
  entry.extracted_comments = {"a\r#. b"};
  entry.references = {{"src/a.c", "12"}, {"README", ""}};
  PoEntry second;
  second.msgid = "x";
  second.msgstr = "\x7f";
  std::string text;
  append_po_entry(text, entry);
  append_po_entry(text, second);
  const std::vector<PoEntry> read = lex_all(text);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].msgctxt, entry.msgctxt);
  EXPECT_EQ(read[0].msgid, entry.msgid);
  EXPECT_EQ(read[0].msgid_plural, entry.msgid_plural);
  EXPECT_EQ(read[0].plural_msgstr, entry.plural_msgstr);
  EXPECT_EQ(read[0].flags, (Lines{"c-format", "a", "b", "c", "msgid_plural"}));
  // The second comment splits into four because each carriage return in it stands before something
  // that can open a PO line: a hash sign, a quote or a keyword. In "kept\rx" the x opens nothing,
  // so that text stays whole.
  EXPECT_EQ(read[0].translator_comments,
            (Lines{"one", "two", "cr", "#, fuzzy", "\"q\"", "msgid", "kept\rx"}));
  EXPECT_EQ(read[0].extracted_comments, (Lines{"a", "#. b"}));
  EXPECT_EQ(read[0].references, entry.references);
  EXPECT_EQ(read[1].msgstr, "\x7f");
}

// A string whose line would pass the readers' limit goes on continuation lines cut between UTF-8
// characters; one that fits stays on its keyword's line.
TEST(PoTextWriter, StringsPastTheLineLimitGoOnContinuationLines) {
  // msgctxt and its two quotes with the space take 10 bytes, so this many x's make a line of
  // exactly kPoMaxLineBytes, line break not counted.
  const std::string at_limit(kPoMaxLineBytes - std::string("msgctxt \"\"").size(), 'x');
  // msgstr[1] with its space and quotes takes 12 bytes. The extra 1 makes the line a single byte
  // too long, the smallest case that must move to continuation lines.
  const std::string one_over(kPoMaxLineBytes - std::string("msgstr[1] \"\"").size() + 1, 'z');
  std::string long_text(kPoMaxLineBytes, 'y');
  // The text mixes one-, two- and three-byte characters with a quote and a line feed that double
  // in size when escaped, so the limit has to be checked against the escaped bytes.
  long_text += "\u00e9\u20ac\"\n";
  for (int i = 0; i < 200000; ++i) long_text += "\u00e9";
  PoEntry entry;
  entry.msgctxt = at_limit;
  entry.msgid = long_text;
  entry.msgid_plural = "p";
  entry.plural_msgstr = {{0, long_text}, {1, one_over}};
  const std::string text = entry_text(entry);
  std::istringstream lines(text);
  std::size_t longest = 0;
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  // Equality checks both sides: no line goes past the limit, and the at_limit string was not split
  // too early.
  EXPECT_EQ(longest, kPoMaxLineBytes);
  EXPECT_EQ(text.rfind("msgctxt \"xx", 0), 0u);
  // A string that does not fit leaves an empty pair of quotes on the keyword's line, and all of
  // its text starts on the next one.
  EXPECT_NE(text.find("\nmsgid \"\"\n\"yy"), std::string::npos);
  EXPECT_NE(text.find("\nmsgstr[0] \"\"\n\"yy"), std::string::npos);
  EXPECT_NE(text.find("\nmsgstr[1] \"\"\n\"zz"), std::string::npos);
  const std::vector<PoEntry> read = lex_all(text);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].msgctxt, entry.msgctxt);
  EXPECT_EQ(read[0].msgid, entry.msgid);
  EXPECT_EQ(read[0].plural_msgstr, entry.plural_msgstr);
}

// Items are joined by one space, and the colon is written only when there is a line part. An empty
// reference still takes its place between separators, hence the two spaces in "a  b:1".
TEST(PoTextWriter, References) {
  EXPECT_EQ(format_po_references({{"src/a.c", "12"}, {"README", ""}}), "src/a.c:12 README");
  EXPECT_EQ(format_po_references({{"a", ""}, {"", ""}, {"b", "1"}}), "a  b:1");
}

// The msgid and msgstr lines are written even without fields, so a bare header is still an entry.
// Each field gets its own quoted line ending in an escaped line feed, with key and value both
// escaped. Comment, flag and previous lines are written with their prefixes alone.
TEST(PoTextWriter, HeaderLayouts) {
  PoHeader bare;
  PoHeader full;
  full.fields = {{"Language", "de"}, {"Odd\"Key", "a\\b"}};
  full.translator_comments = {"Translator"};
  full.extracted_comments = {"x"};
  full.flags = {"fuzzy"};
  full.previous = {"p"};
  EXPECT_EQ(header_text(bare), "msgid \"\"\nmsgstr \"\"\n\n");
  EXPECT_EQ(header_text(full),
            "# Translator\n#. x\n#, fuzzy\n#| p\nmsgid \"\"\nmsgstr \"\"\n"
            "\"Language: de\\n\"\n\"Odd\\\"Key: a\\\\b\\n\"\n\n");
}

// ---- header for export

ExtensionMap extensions(Fields pairs) {
  return ExtensionMap{std::move(pairs)};
}

// Metadata fields come first, in byte order of their keys and not in JSON order. Content-Type,
// Content-Transfer-Encoding and, if a locale is given, Language are then set: a field already
// there keeps its place and gets the new value, a missing one is appended. So ISO-8859-1 turns
// into UTF-8 in place, and fr turns into de, while 8bit goes to the end.
TEST(PoExportHeader, Fields) {
  const std::string metadata =
      R"({"Project-Id-Version":"p 1","Language":"fr","Content-Type":"text/plain; charset=ISO-8859-1"})";
  // Keys are matched with case, so "content-type" does not stand in for "Content-Type". The key
  // with the "property.x_" prefix is read only when the plain key is absent: a plain "{}" still
  // wins over it, even when the prefixed key comes first in the list.
  const struct {
    const char* name;
    Fields extensions;
    // No locale leaves Language as the metadata has it, possibly absent. An empty locale is still
    // a value and writes an empty Language field.
    std::optional<std::string> locale;
    Fields fields;
  } cases[] = {
      {"nothing",
       {},
       std::nullopt,
       {{"Content-Type", "text/plain; charset=UTF-8"}, {"Content-Transfer-Encoding", "8bit"}}},
      {"metadata, locale",
       {{"po_metadata_json", metadata}},
       "de",
       {{"Content-Type", "text/plain; charset=UTF-8"},
        {"Language", "de"},
        {"Project-Id-Version", "p 1"},
        {"Content-Transfer-Encoding", "8bit"}}},
      {"metadata, no locale",
       {{"po_metadata_json", metadata}},
       std::nullopt,
       {{"Content-Type", "text/plain; charset=UTF-8"},
        {"Language", "fr"},
        {"Project-Id-Version", "p 1"},
        {"Content-Transfer-Encoding", "8bit"}}},
      {"lower-case key kept apart",
       {{"po_metadata_json", R"({"content-type":"x"})"}},
       std::nullopt,
       {{"content-type", "x"},
        {"Content-Type", "text/plain; charset=UTF-8"},
        {"Content-Transfer-Encoding", "8bit"}}},
      {"empty locale",
       {},
       "",
       {{"Content-Type", "text/plain; charset=UTF-8"},
        {"Content-Transfer-Encoding", "8bit"},
        {"Language", ""}}},
      {"empty object, later duplicate wins, byte order",
       {{"po_metadata_json", R"({"b":"1","é":"2","B":"3","b":"4"})"}},
       std::nullopt,
       {{"B", "3"},
        {"b", "4"},
        {"é", "2"},
        {"Content-Type", "text/plain; charset=UTF-8"},
        {"Content-Transfer-Encoding", "8bit"}}},
      {"first key before the property key",
       {{"property.x_po_metadata_json", R"({"X":"from property"})"}, {"po_metadata_json", "{}"}},
       std::nullopt,
       {{"Content-Type", "text/plain; charset=UTF-8"}, {"Content-Transfer-Encoding", "8bit"}}},
      {"property key alone",
       {{"property.x_po_metadata_json", R"({"X":"from property"})"}},
       std::nullopt,
       {{"X", "from property"},
        {"Content-Type", "text/plain; charset=UTF-8"},
        {"Content-Transfer-Encoding", "8bit"}}},
  };
  for (const auto& c : cases) {
    auto header = build_po_header(extensions(c.extensions), c.locale);
    ASSERT_TRUE(header.ok()) << c.name << ": " << message_of(header.error());
    EXPECT_EQ(header->fields, c.fields) << c.name;
  }
}

TEST(PoExportHeader, InvalidMetadata) {
  // Only an object whose values are strings is accepted. An empty string is not treated as a
  // missing extension: it fails like other text that is not JSON.
  for (const char* json : {"[]", R"({"a":1})", R"({"a":null})", "{} x", "not json", "", "\"s\""}) {
    auto header = build_po_header(extensions({{"po_metadata_json", json}}), std::nullopt);
    ASSERT_FALSE(header.ok()) << json;
    ASSERT_TRUE(std::holds_alternative<MessageError>(header.error().value)) << json;
    const std::string text = message_of(header.error());
    EXPECT_EQ(text.rfind("invalid po_metadata_json extension: ", 0), 0u) << text;
    // The part after the prefix must not be empty, but its wording is left open, so a change in
    // how the JSON error is phrased does not break this test.
    EXPECT_GT(text.size(), std::string("invalid po_metadata_json extension: ").size()) << text;
  }
}

// Text is split at line feeds only. An empty value still gives one empty line, and "a\r\n" gives
// "a\r" and an empty line, because the carriage return is kept and the final break opens another
// line. The plain key wins over the prefixed one here too, whichever comes first.
TEST(PoExportHeader, CommentLines) {
  const struct {
    Fields extensions;
    Lines translator;
    Lines flags;
  } cases[] = {
      {{{"po_header_translator_comments", "one\ntwo"}}, {"one", "two"}, {}},
      {{{"po_header_translator_comments", ""}}, {""}, {}},
      {{{"po_header_translator_comments", "a\r\n"}}, {"a\r", ""}, {}},
      {{{"property.x_po_header_translator_comments", "p"}, {"property.x_po_header_flags", "fuzzy"}},
       {"p"},
       {"fuzzy"}},
      {{{"property.x_po_header_flags", "no"}, {"po_header_flags", "yes"}}, {}, {"yes"}},
  };
  for (const auto& c : cases) {
    auto header = build_po_header(extensions(c.extensions), std::nullopt);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->translator_comments, c.translator);
    EXPECT_EQ(header->flags, c.flags);
    EXPECT_TRUE(header->extracted_comments.empty());
    EXPECT_TRUE(header->previous.empty());
  }
  auto both = build_po_header(
      extensions({{"po_header_extracted_comments", "e"}, {"po_header_previous", "p1\np2"}}),
      std::nullopt);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->extracted_comments, Lines{"e"});
  EXPECT_EQ(both->previous, (Lines{"p1", "p2"}));
}

Comment comment(std::string text, const char* kind) {
  Comment c;
  c.context = std::move(text);
  // A null kind adds no extension at all, which lets tests cover comments of unknown kind. Those
  // are handled as extracted comments.
  if (kind) c.extensions.entries.emplace_back("po_comment_kind", kind);
  return c;
}

Data domain_header(std::string source, OptString target, std::vector<Comment> comments = {}) {
  Data data(std::move(source));
  data.target = std::move(target);
  data.comments = std::move(comments);
  // This pair is what is_domain_header_unit looks for. The value is compared with case, and the
  // pair may stand anywhere among the extensions.
  data.extensions.entries.emplace_back("xliff_restype", "x-gettext-domain-header");
  return data;
}

TEST(PoExportHeader, DomainHeaderUnits) {
  EXPECT_TRUE(is_domain_header_unit(
      extensions({{"a", "b"}, {"xliff_restype", "x-gettext-domain-header"}})));
  EXPECT_FALSE(is_domain_header_unit(extensions({{"xliff_restype", "X-gettext-domain-header"}})));
  EXPECT_FALSE(is_domain_header_unit(extensions({})));

  // The starting values show what a merge discards. "Old" disappears because the new pairs replace
  // the metadata as a whole. The prefixed comment drops out because the merge starts the plain key
  // with "t1" alone, and that key is the one looked up first.
  ExtensionMap ext = extensions({{"po_metadata_json", "{\"Old\":\"1\"}"},
                                 {"property.x_po_header_translator_comments", "ignored later"}});
  // The target wins over the source; lines without ':' are skipped; values keep later colons.
  ASSERT_TRUE(merge_domain_header_unit(
                  ext, domain_header("Source: s",
                                     "Language: de\r\nno colon here\n"
                                     "X-Generator : tool: 2 \n",
                                     {comment("t1", "translator"), comment("e1", "extracted")}))
                  .ok());
  // Each line is cut at its first colon and both sides are trimmed, so "X-Generator : tool: 2 "
  // gives the key "X-Generator" and the value "tool: 2".
  EXPECT_EQ(*ext.find("po_metadata_json"), R"({"Language":"de","X-Generator":"tool: 2"})");
  EXPECT_EQ(*ext.find("po_header_translator_comments"), "t1");
  EXPECT_EQ(*ext.find("po_header_extracted_comments"), "e1");

  // No pair: metadata kept, comments still accumulate.
  ASSERT_TRUE(merge_domain_header_unit(
                  ext, domain_header("no pairs", std::nullopt,
                                     {comment("t2", "translator"), comment("e2", nullptr)}))
                  .ok());
  EXPECT_EQ(*ext.find("po_metadata_json"), R"({"Language":"de","X-Generator":"tool: 2"})");
  EXPECT_EQ(*ext.find("po_header_translator_comments"), "t1\nt2");
  EXPECT_EQ(*ext.find("po_header_extracted_comments"), "e1\ne2");

  // A later unit with pairs replaces the metadata.
  ASSERT_TRUE(merge_domain_header_unit(ext, domain_header("A: 1", std::nullopt)).ok());
  EXPECT_EQ(*ext.find("po_metadata_json"), R"({"A":"1"})");

  // The comments gathered under one key, joined by line feeds, are split into separate header
  // lines again.
  auto header = build_po_header(ext, std::nullopt);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->translator_comments, (Lines{"t1", "t2"}));
}

TEST(PoExportHeader, SplitHeaderPairs) {
  // A lone colon is a pair with an empty key and value, and "c:" is a pair with an empty value.
  // Only "none", which has no colon, is skipped.
  EXPECT_EQ(split_header_pairs("a:1\nb : 2 \r\n:\nnone\nc:\n"),
            (Fields{{"a", "1"}, {"b", "2"}, {"", ""}, {"c", ""}}));
  EXPECT_EQ(split_header_pairs("k: v\r"), (Fields{{"k", "v"}}));  // trimmed as white space
  EXPECT_TRUE(split_header_pairs("").empty());
}

// Language stays first and becomes pl, Content-Transfer-Encoding stays second and becomes 8bit,
// and Content-Type, which was missing, is appended third.
TEST(PoExportHeader, DefaultFieldsKeepPositions) {
  Fields fields = {{"Language", "x"}, {"Content-Transfer-Encoding", "7bit"}};
  set_po_default_header_fields(fields, "pl");
  EXPECT_EQ(fields, (Fields{{"Language", "pl"},
                            {"Content-Transfer-Encoding", "8bit"},
                            {"Content-Type", "text/plain; charset=UTF-8"}}));
}

// ---- units to entries

struct U {
  std::string id;
  Data data;
};

// A missing target and an empty one are different inputs: an empty target counts as the unit's own
// translation and stops the search through its per-locale targets.
U unit(std::string id, std::string source = "", OptString target = std::nullopt) {
  U u{std::move(id), Data(std::move(source))};
  u.data.target = std::move(target);
  return u;
}

U& ext(U& u, const char* key, const char* value) {
  set_extension(u.data.extensions, key, value);
  return u;
}

U& plural(U& u, const char* variant, const char* gettext_index = nullptr) {
  Plural p;
  p.variant = variant;
  // This index is stored in the extensions of the plural data, not in those of the unit. Tests
  // that want it on the unit itself set it through ext.
  if (gettext_index) p.extensions.entries.emplace_back("gettext_index", gettext_index);
  u.data.plural = p;
  return u;
}

// Runs the units through build_po_entries and moves the results out of the returned range into a
// plain vector. The units are taken by value, so a test can go on using its own copies.
std::vector<PoEntry> build(std::vector<U> units, OptString locale = std::nullopt,
                           std::optional<std::uint32_t> nplurals = std::nullopt,
                           PoImportMode mode = PoImportMode::Auto) {
  std::vector<UnitEntry> entries;
  for (U& u : units) entries.push_back(UnitEntry{std::move(u.id), std::move(u.data)});
  auto built = build_po_entries(std::move(entries), locale, mode, nplurals, "/tmp");
  EXPECT_TRUE(built.ok());
  // There is no value to read after a failure, so the list is empty and the caller's size check
  // ends the test.
  if (!built.ok()) return {};
  return std::vector<PoEntry>(std::make_move_iterator(built->begin()),
                              std::make_move_iterator(built->end()));
}

// The index is read from the last bracket pair, which must end the id and have something before
// it. One plus sign and leading zeros are allowed, spaces and minus signs are not. 4294967295 is
// the largest 32-bit value; one more gives no index instead of wrapping to 0.
TEST(PoExportEntries, PluralIndexSuffix) {
  const struct {
    const char* id;
    std::optional<std::uint32_t> index;
  } cases[] = {
      {"greeting[0]", 0u},
      {"a[b][1]", 1u},
      {"x[+3]", 3u},
      {"x[007]", 7u},
      {"x[4294967295]", 4294967295u},
      {"x[4294967296]", {}},
      {"[3]", {}},
      {"x[]", {}},
      {"x[+]", {}},
      {"x[-1]", {}},
      {"x[1] ", {}},
      {"x[ 1]", {}},
      {"x[1]a", {}},
      {"x", {}},
      {"x]", {}},
      {"x[1]]", {}},
      {"x[++1]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plural_index_suffix(c.id), c.index) << c.id;
}

// Parts are split at commas and trimmed, with the no-break space counted as white space. Empty
// parts and exact "fuzzy" are dropped, while "Fuzzy" stays because the comparison respects case.
TEST(PoExportEntries, FlagsAndPushUnique) {
  EXPECT_EQ(flags_without_fuzzy(" fuzzy , c-format,, fuzzy,Fuzzy ,\u00a0x\u00a0"),
            (Lines{"c-format", "Fuzzy", "x"}));
  EXPECT_TRUE(flags_without_fuzzy("").empty());
  // push_unique_text checks only the new value against the list. Repeats that are already there
  // are kept.
  Lines list = {"a", "a"};
  push_unique_text(list, "a");
  push_unique_text(list, "b");
  EXPECT_EQ(list, (Lines{"a", "a", "b"}));
}

// Both ids lose their suffix and meet under "greeting", so they form one entry. The first unit
// supplies msgid and msgid_plural, and the later "Hellos" source and "ignored" plural change
// neither. Each target goes to the form named by its suffix.
TEST(PoExportEntries, PluralFormsMerge) {
  U a = unit("greeting[0]", "Hello", "Hallo");
  U b = unit("greeting[1]", "Hellos", "Hallos");
  plural(a, "Hellos");
  plural(b, "ignored");
  auto entries = build({a, b});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].msgid, "Hello");
  EXPECT_EQ(entries[0].msgid_plural, "Hellos");
  EXPECT_EQ(entries[0].plural_msgstr,
            (std::map<std::uint32_t, std::string>{{0, "Hallo"}, {1, "Hallos"}}));
  EXPECT_EQ(entries[0].msgstr, "");
  // The marker carries "greeting" (the id less its suffix), which is not the msgid.
  EXPECT_EQ(entries[0].extracted_comments, Lines{encode_unit_id_marker("greeting")});
  EXPECT_EQ(entries[0].line, 1u);
  EXPECT_FALSE(entries[0].obsolete);
}

// Units join the same entry through an equal po_entry_index, a "po-entry-7" id with the same
// number, or the same id without its suffix. Entries keep the order in which they first appear.
// Without plural data the text goes to msgstr and the last unit wins: t1, t2, t3 leaves t3, and
// "second" replaces "first" despite the [2].
TEST(PoExportEntries, EntryKeys) {
  U a = unit("one", "s", "t1");
  U b = unit("two", "s", "t2");
  U c = unit("po-entry-7", "s", "t3");
  ext(a, "po_entry_index", "7");
  ext(b, "po_entry_index", "7");
  U total = unit("total", "Total", "first");
  U total2 = unit("total[2]", "Total", "second");
  U other = unit("other", "Other");
  auto entries = build({a, total, b, other, c, total2});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].msgstr, "t3");
  EXPECT_EQ(entries[1].msgid, "Total");
  EXPECT_EQ(entries[1].msgstr, "second");
  EXPECT_EQ(entries[2].msgid, "Other");
}

TEST(PoExportEntries, FormIndexAndNplurals) {
  // The four units share the base id "x" and cover the ways to find a form index: f0 has no suffix
  // and gets 0, f1 takes 1 from "+1" and not 9, f2 falls back to 2, and plain takes 5 from its
  // suffix.
  auto make = [] {
    U f0 = unit("x", "one", "a");
    U f1 = unit("x[9]", "many", "b");     // gettext_index wins over the suffix
    U f2 = unit("x[2]", "many", "c");     // an unparsable gettext_index falls back to the suffix
    U plain = unit("x[5]", "", "plain");  // no plural data: never dropped
    plural(f0, "many");
    plural(f1, "many", "+1");
    plural(f2, "many");
    ext(f2, "gettext_index", " 2x");
    return std::vector<U>{f0, f1, f2, plain};
  };
  auto all = build(make());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].plural_msgstr,
            (std::map<std::uint32_t, std::string>{{0, "a"}, {1, "b"}, {2, "c"}, {5, "plain"}}));
  // With two forms allowed, index 2 is dropped. Index 5 is also out of range but stays, because
  // the limit applies only to units that carry plural data.
  auto two = build(make(), std::nullopt, 2u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].plural_msgstr,
            (std::map<std::uint32_t, std::string>{{0, "a"}, {1, "b"}, {5, "plain"}}));
  // With zero forms every unit with plural data is dropped, f0 included, so nothing from them
  // reaches msgid or msgid_plural.
  auto none = build(make(), std::nullopt, 0u);
  ASSERT_EQ(none.size(), 1u);
  // The entry comes from the plain unit alone: not plural, its text in msgstr.
  EXPECT_EQ(none[0].msgid, "");
  EXPECT_EQ(none[0].msgid_plural, "");
  EXPECT_EQ(none[0].msgstr, "plain");
  EXPECT_TRUE(none[0].plural_msgstr.empty());
}

TEST(PoExportEntries, MsgidMsgctxtAndMarker) {
  // The U+0004 character in an id separates the context from the message, so the source text is
  // not used for msgid. The full id differs from "Open" and therefore gets a marker.
  const std::string ctx_id = std::string("menu\x04Open");
  U ctx = unit(ctx_id, "ignored");
  U read = unit("anything at all", "src");
  // With po_msgid set, the id is not compared with the msgid: this entry gets no marker although
  // the two differ. For such units the marker comes from zorva_unit_id, as carried2 shows.
  ext(read, "po_msgid", "Read");
  U carried = unit("po-3", "src");
  ext(carried, "po_msgid", "Carried");
  ext(carried, "zorva_unit_id", "Carried");  // equal to the msgid: derivable, no marker
  U carried2 = unit("po-4", "src");
  ext(carried2, "po_msgid", "Carried2");
  ext(carried2, "zorva_unit_id", "my id");
  U same = unit("hello", "hello");
  U differs = unit("hello2", "Hello");
  U empty = unit("e", "");
  // The id equals the msgid here, yet a marker is still written because the text contains a
  // control character.
  U bad_char = unit("a\x01", "a\x01");
  U empty_ctx = unit("ctx", "ctx");
  // A context, even an empty one, calls for a marker although the id equals the msgid.
  ext(empty_ctx, "po_msgctxt", "");
  U key_ctx = unit("k", "k");
  Comment plain;
  plain.context = "c";
  Comment keyed;
  keyed.context = "d";
  // A comment with a context_key supplies the msgctxt when the unit has no other, and an empty key
  // counts. The comment's text is still exported as an extracted line.
  keyed.context_key = "";
  key_ctx.data.comments = {plain, keyed};

  auto entries =
      build({ctx, read, carried, carried2, same, differs, empty, bad_char, empty_ctx, key_ctx});
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries[0].msgctxt, OptString("menu"));
  EXPECT_EQ(entries[0].msgid, "Open");
  EXPECT_EQ(entries[0].extracted_comments, Lines{encode_unit_id_marker(ctx_id)});
  EXPECT_EQ(entries[1].msgid, "Read");
  EXPECT_TRUE(entries[1].extracted_comments.empty());
  EXPECT_TRUE(entries[2].extracted_comments.empty());
  EXPECT_EQ(entries[3].extracted_comments, Lines{encode_unit_id_marker("my id")});
  EXPECT_TRUE(entries[4].extracted_comments.empty());
  EXPECT_EQ(entries[5].extracted_comments, Lines{encode_unit_id_marker("hello2")});
  EXPECT_EQ(entries[6].extracted_comments, Lines{encode_unit_id_marker("e")});
  EXPECT_EQ(entries[7].extracted_comments, Lines{encode_unit_id_marker("a\x01")});
  EXPECT_EQ(entries[8].msgctxt, OptString(""));
  EXPECT_EQ(entries[8].extracted_comments, Lines{encode_unit_id_marker("ctx")});
  EXPECT_EQ(entries[9].msgctxt, OptString(""));
  EXPECT_EQ(entries[9].extracted_comments, (Lines{"c", "d", encode_unit_id_marker("k")}));

  // In this mode the msgid is taken from the id and not from the source text, so the two are equal
  // and no marker is needed.
  auto by_id =
      build({unit("the id", "source")}, std::nullopt, std::nullopt, PoImportMode::TargetAsSource);
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0].msgid, "the id");
  EXPECT_TRUE(by_id[0].extracted_comments.empty());
}

TEST(PoExportEntries, ExtensionsBack) {
  U u = unit("id", "s");
  ext(u, "po_msgid", "s");
  // "fuzzy" in the stored flags is not copied back. The flag follows the unit's status, which this
  // test leaves at its default.
  ext(u, "flags", "fuzzy, c-format, no-wrap");
  ext(u, "references", "a.c:10, b.c  c:d:3");
  // Carriage returns before line feeds are dropped and the final break adds no empty line, unlike
  // the header comments above.
  ext(u, "po_previous", "msgid \"a\"\r\nmsgid \"b\"\n");
  // An empty plural leaves the entry non-plural, the same as having none.
  ext(u, "po_msgid_plural", "");
  auto entries = build({u});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].flags, (Lines{"c-format", "no-wrap"}));
  EXPECT_EQ(entries[0].references,
            (std::vector<PoReference>{{"a.c", "10"}, {"b.c", ""}, {"c:d", "3"}}));
  EXPECT_EQ(entries[0].previous, (Lines{"msgid \"a\"", "msgid \"b\""}));
  EXPECT_EQ(entries[0].msgid_plural, "");
}

TEST(PoExportEntries, StatusCommentsAndTargets) {
  U a = unit("k[0]", "s");
  U b = unit("k[1]", "s");
  plural(a, "p");
  plural(b, "p");
  a.data.status = TranslationStatus::Draft;
  b.data.status = TranslationStatus::Draft;
  // Draft status puts "fuzzy" first. The "fuzzy" in the stored flags is removed beforehand, so it
  // does not appear twice.
  ext(a, "flags", "fuzzy, x");
  a.data.comments = {comment("dup", "translator"), comment("dup", "translator"),
                     comment("ex", "extracted")};
  // The second form's single "dup" is covered by the two already held, so only "new" is added. The
  // kind "other" is treated as extracted, and "ex" is already there. "ex2" follows the marker
  // because the marker is added with the first unit.
  b.data.comments = {comment("dup", "translator"), comment("new", "translator"),
                     comment("ex", "other"), comment("ex2", nullptr)};
  // Target choice: the target locale's text, else a sole non-empty target, else empty.
  TargetData de;
  de.text = "de text";
  TargetData fr;
  fr.text = "fr text";
  TargetData fr_empty;
  fr_empty.text = "";
  // The entry for fr exists, so its empty text is used and the non-empty de text is not.
  a.data.targets = {{"fr", fr_empty}, {"de", de}};
  b.data.targets = {{"de", de}};
  U two_targets = unit("t", "t");
  // Neither locale is fr and both texts are non-empty, so there is no sole candidate and msgstr
  // stays empty.
  two_targets.data.targets = {{"de", de}, {"it", fr}};
  U own_target = unit("o", "o", "");
  // The unit's own empty target takes precedence over the fr text, although fr is the requested
  // locale.
  own_target.data.targets = {{"fr", fr}};

  auto entries = build({a, b, two_targets, own_target}, std::string("fr"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].flags, (Lines{"fuzzy", "x"}));
  EXPECT_EQ(entries[0].translator_comments, (Lines{"dup", "dup", "new"}));
  EXPECT_EQ(entries[0].extracted_comments, (Lines{"ex", encode_unit_id_marker("k"), "ex2"}));
  EXPECT_EQ(entries[0].plural_msgstr,
            (std::map<std::uint32_t, std::string>{{0, ""}, {1, "de text"}}));
  EXPECT_EQ(entries[1].msgstr, "");
  EXPECT_EQ(entries[2].msgstr, "");
}

TEST(PoExportEntries, PluralFormsCarryCopiesOfTheComments) {
  // Each form carries the entry's comments, blank and repeated lines included; a line is kept as
  // often as the form that holds it most often.
  std::vector<U> forms;
  for (const char* id : {"k[0]", "k[1]", "k[2]"}) {
    // The reference is used only within this pass, since the next emplace_back may move the
    // elements.
    U& form = forms.emplace_back(unit(id, "s"));
    plural(form, "p");
    form.data.comments = {comment("p1", "translator"), comment("", "translator"),
                          comment("p2", "translator"), comment("", "translator"),
                          comment("e", "extracted"),   comment("e", "extracted")};
  }
  // The third form now holds "e" three times against two already kept, so one more is appended. It
  // lands after the marker, which was added with the first form.
  forms[2].data.comments.push_back(comment("e", "extracted"));
  forms[2].data.comments.push_back(comment("late", "translator"));
  auto entries = build(forms);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].translator_comments, (Lines{"p1", "", "p2", "", "late"}));
  EXPECT_EQ(entries[0].extracted_comments, (Lines{"e", "e", encode_unit_id_marker("k"), "e"}));
}

TEST(PoExportEntries, ManyEntriesSpillTheRegistry) {
  std::vector<U> units;
  // All units share the source "s", so only their ids keep the entries apart, and their number
  // goes past the limit by 100.
  const std::size_t count = kUnitIdEntryLimit + 100;
  for (std::size_t i = 0; i < count; ++i) {
    units.push_back(unit("u" + std::to_string(i) + "[0]", "s"));
    plural(units.back(), "p");
  }
  // This form belongs to the sixth entry and arrives long after the limit was passed. It must
  // still find that entry and not open another, or the size check below would see one too many.
  units.push_back(unit("u5[1]", "s", "late"));
  plural(units.back(), "p");
  auto entries = build(std::move(units));
  ASSERT_EQ(entries.size(), count);
  EXPECT_EQ(entries[5].plural_msgstr.at(1), "late");
}

// ---- write_po_file

class PoWriteFile : public testing_util::ScratchDirTest {
 protected:
  PoWriteFile() : ScratchDirTest("zorva-po-writer") {}

  // target_locale is left unset, so a job writes no Language field unless the test sets a locale
  // or metadata provides one.
  ExportPoJob job(std::string target) {
    ExportPoJob j;
    j.target_path = std::move(target);
    j.source_locale = "en";
    j.temp_dir = "/tmp";
    return j;
  }
};

TEST_F(PoWriteFile, WritesHeaderAndEntries) {
  ExportPoJob j = job(path("out.po"));
  j.target_locale = "de";
  // The job gets its number of forms from this header field: nplurals=2 is what drops the x[2]
  // unit below.
  j.extensions =
      extensions({{"po_metadata_json", R"({"Plural-Forms":"nplurals=2; plural=n != 1;"})"}});
  U a = unit("file", "file", "Datei");
  U b = unit("x[0]", "x", "a");
  U c = unit("x[2]", "xs", "dropped");
  // The unit for form 1 comes after the one for form 2 on purpose, since forms from several units
  // have to be gathered before the entry can be written.
  U d = unit("x[1]", "xs", "b");
  plural(b, "xs");
  plural(c, "xs");
  plural(d, "xs");
  for (U* u : {&a, &b, &c, &d}) j.units.push_back(UnitEntry{u->id, u->data});
  auto written = write_po_file(std::move(j));
  ASSERT_TRUE(written.ok()) << message_of(written.error());
  // The count covers the file and x entries. The header is not included, so an empty document
  // returns 0.
  EXPECT_EQ(written.value(), 2u);
  EXPECT_EQ(slurp(path("out.po")),
            "msgid \"\"\nmsgstr \"\"\n"
            "\"Plural-Forms: nplurals=2; plural=n != 1;\\n\"\n"
            "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Content-Transfer-Encoding: 8bit\\n\"\n"
            "\"Language: de\\n\"\n\n"
            "msgid \"file\"\nmsgstr \"Datei\"\n\n"
            "msgid \"x\"\nmsgid_plural \"xs\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n\n");
}

TEST_F(PoWriteFile, EmptyDocumentWritesTheHeaderOnly) {
  auto written = write_po_file(job(path("empty.po")));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), 0u);
  EXPECT_EQ(slurp(path("empty.po")),
            "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Content-Transfer-Encoding: 8bit\\n\"\n\n");
}

// The metadata is checked before the target is opened, so an existing file is neither truncated
// nor partly written when the header cannot be built.
TEST_F(PoWriteFile, FailuresBeforeWritingLeaveTheTargetAlone) {
  const std::string target = path("keep.po");
  // The temporary stream closes at the end of this statement, which puts "old" on disk before the
  // export runs.
  std::ofstream(target) << "old";
  ExportPoJob j = job(target);
  j.extensions = extensions({{"po_metadata_json", "[1]"}});
  j.units.push_back(UnitEntry{"a", Data("a")});
  auto written = write_po_file(std::move(j));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(message_of(written.error()).rfind("invalid po_metadata_json extension: ", 0), 0u);
  EXPECT_EQ(slurp(target), "old");
}

TEST_F(PoWriteFile, OpenFailures) {
  // The explicit length keeps the bytes after the NUL. Passed on as a C string, the name would end
  // there and open a file called "a", so it is refused with a message of its own.
  auto nul = write_po_file(job(std::string("a\0b.po", 6)));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(message_of(nul.error()), "file name contained an unexpected NUL byte");
  // A directory cannot be opened for writing. The system's error number must reach the caller
  // unchanged.
  auto dir = write_po_file(job(dir_.string()));
  ASSERT_FALSE(dir.ok());
  ASSERT_TRUE(std::holds_alternative<IoError>(dir.error().value));
  EXPECT_EQ(std::get<IoError>(dir.error().value).raw_errno(), EISDIR);
}

TEST_F(PoWriteFile, WriteErrorIsReported) {
  // /dev/full can be opened, but writes to it fail with ENOSPC, which tests errors that arise
  // after a successful open. The device does not exist on every system, hence the skip.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ExportPoJob j = job("/dev/full");
  j.units.push_back(UnitEntry{"a", Data("a")});
  auto written = write_po_file(std::move(j));
  ASSERT_FALSE(written.ok());
  ASSERT_TRUE(std::holds_alternative<IoError>(written.error().value));
  EXPECT_EQ(std::get<IoError>(written.error().value).raw_errno(), ENOSPC);
}

}  // namespace
}  // namespace zorva
