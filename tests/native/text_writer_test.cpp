/*
 * Runs the text writer against real paths and compares the resulting bytes, error messages and
 * writer state with expected values. A typical case builds a header and units, opens a writer in
 * the scratch directory, writes the units, finishes, and then reads the target back, because the
 * target keeps its earlier content until finish succeeds. Refused keys leave the writer open,
 * while an overlong line or a failed write-out leaves it failed. FIFOs and a device node stand in
 * for plain files where a case needs partial output, blocking writes or a full disk.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "scratch_dir.hpp"
#include "zorva/text/writer.hpp"

namespace zorva {
namespace {

namespace fs = std::filesystem;

class TextWriterTest : public testing_util::ScratchDirTest {
 protected:
  TextWriterTest() : ScratchDirTest("zorva-writer") {}

  // Reports a failed open with ADD_FAILURE because gtest's fatal assertions need a function that
  // returns void, and this one returns the writer.
  TextWriter open(const std::string& p, const DocumentHeader& header = DocumentHeader("en")) {
    auto w = open_text_writer(p, header, "/tmp");
    if (!w.ok()) ADD_FAILURE() << display_text_write_error(w.error());
    return std::move(w).value();
  }

  // Writes one document and gives its bytes.
  std::string document(const DocumentHeader& header,
                       const std::vector<std::pair<std::string, Data>>& units = {}) {
    // Calls within one test share this name. Finishing replaces the target, so a later document
    // does not carry bytes of an earlier one.
    const std::string p = path("doc.zorva");
    TextWriter w = open(p, header);
    for (const auto& [id, data] : units) {
      auto r = write_unit(w, id, data);
      EXPECT_TRUE(r.ok()) << display_text_write_error(r.error());
    }
    // Must come before slurp, since the units reach the target path when the writer finishes.
    EXPECT_TRUE(finish_text_writer(w).ok());
    return slurp(p);
  }
};

// Separates an unset field, which gets no line, from a field set to an empty string, which is
// written as `""`. The bare header shows the first case, and target_locale and format_version show
// the second.
TEST_F(TextWriterTest, DocumentBlockFieldsAndOmissions) {
  DocumentHeader bare("en");
  EXPECT_EQ(document(bare), "@zorva 1\ndocument {\n  source_locale = \"en\"\n}\n");

  DocumentHeader full("en-US");
  full.target_locale = "";
  full.target_locales = {"fr"};
  full.format_version = "0.10";
  full.export_origin = "tms";
  full.export_timestamp = "2024-01-01T00:00:00Z";
  full.source_language = "en";
  full.target_language = "fr";
  full.target_languages = {"fr", "de"};
  // Extension keys are quoted by the same rules as values, so a"b becomes "a\"b". The lines keep
  // the order of the entries and are not sorted, as k stays ahead of a"b.
  full.extensions.entries = {{"k", "v"}, {"a\"b", "c\\d"}};
  EXPECT_EQ(document(full),
            "@zorva 1\n"
            "document {\n"
            "  source_locale = \"en-US\"\n"
            "  target_locale = \"\"\n"
            "  target_locales = [\"fr\"]\n"
            "  format_version = \"0.10\"\n"
            "  export_origin = \"tms\"\n"
            "  export_timestamp = \"2024-01-01T00:00:00Z\"\n"
            "  source_language = \"en\"\n"
            "  target_language = \"fr\"\n"
            "  target_languages = [\"fr\", \"de\"]\n"
            "  extension \"k\" = \"v\"\n"
            "  extension \"a\\\"b\" = \"c\\\\d\"\n"
            "}\n");

  DocumentHeader empty_version("en");
  empty_version.format_version = "";
  EXPECT_EQ(document(empty_version),
            "@zorva 1\ndocument {\n  source_locale = \"en\"\n  format_version = \"\"\n}\n");
}

// Fields are filled in a different order from the expected output, so the line order has to come
// from the writer. In the first unit next_context is set before the extensions and after the
// status; in the second, meta is set before tags but written after them.
TEST_F(TextWriterTest, UnitInCanonicalOrder) {
  Data d("Welcome");
  // The plain target and the per-locale targets are separate fields. Both are written, first as a
  // `target = ` line and then as a `target "fr-CA"` block.
  d.target = "Bienvenue";
  TargetData fr;
  fr.text = "Bienvenue";
  fr.status = TranslationStatus::Reviewed;
  TieData b1;
  b1.id = "1";
  b1.type = *parse_tie_type("b.open");
  fr.tags = TargetTags{};
  fr.tags->tag_map.entries.emplace_back("b1", b1);
  fr.tags->parts = {CodePart{"b1"}, TextPart{"Bienvenue"}};
  Comment note;
  note.context = "Short form";
  note.origin = Origin{};
  note.origin->system = "review";
  fr.comments.push_back(note);
  d.targets.emplace_back("fr-CA", fr);
  // A set but empty Tags still produces a `tags {` and `}` pair, so a reader can tell it from tags
  // that were not set.
  d.tags = Tags{};
  d.status = TranslationStatus::Translated;
  d.next_context = AdjacentContext{};
  d.next_context->unit_id = "home.subtitle";
  d.extensions.entries = {{"screen", "home"}};

  // An empty source still gets its `source = ""` line, and the empty unit id used below is
  // accepted as an id.
  Data second("");
  // The empty extension map in the last place adds no line to the plural block, and the negative
  // count is written with its sign.
  second.plural = Plural{"one", -3, PluralCategory::Few, {}};
  second.meta.last_used = "";
  // A usage count of zero that was set is written, so presence decides here and not the value.
  second.meta.usage_count = 0;
  TieData tie;
  tie.id = "x";
  tie.type = kTiePlaceholderStandalone;
  tie.attributes.entries = {{"n", "v"}};
  tie.attribute_data = "data";
  tie.position = -5;
  // The expected block has no line for this order of 0, although position and the empty pair_id
  // around it each get one.
  tie.order = 0;
  tie.pair_id = "";
  second.tags = Tags{};
  second.tags->source_tag_map.entries.emplace_back("k", tie);
  second.tags->target_parts = {TextPart{"t"}};
  // No context is given, yet the block is expected to begin with `context = ""`. The empty origin
  // likewise appears as an empty block.
  Comment bare_origin;
  bare_origin.origin = Origin{};
  bare_origin.timestamp = "ts";
  bare_origin.context_key = "ck";
  second.comments.push_back(bare_origin);
  second.previous_context = AdjacentContext{};

  EXPECT_EQ(document(DocumentHeader("en"), {{"home.title", d}, {"", second}}),
            "@zorva 1\n"
            "document {\n"
            "  source_locale = \"en\"\n"
            "}\n"
            "\n"
            "unit \"home.title\" {\n"
            "  source = \"Welcome\"\n"
            "  target = \"Bienvenue\"\n"
            "  target \"fr-CA\" {\n"
            "    text = \"Bienvenue\"\n"
            "    status = reviewed\n"
            "    tags {\n"
            "      tag \"b1\" {\n"
            "        id = \"1\"\n"
            "        type = b.open\n"
            "      }\n"
            "      parts {\n"
            "        code = \"b1\"\n"
            "        text = \"Bienvenue\"\n"
            "      }\n"
            "    }\n"
            "    comment {\n"
            "      context = \"Short form\"\n"
            "      origin {\n"
            "        system = \"review\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  tags {\n"
            "  }\n"
            "  status = translated\n"
            "  next_context {\n"
            "    unit_id = \"home.subtitle\"\n"
            "  }\n"
            "  extension \"screen\" = \"home\"\n"
            "}\n"
            "\n"
            "unit \"\" {\n"
            "  source = \"\"\n"
            "  plural {\n"
            "    variant = \"one\"\n"
            "    count = -3\n"
            "    category = few\n"
            "  }\n"
            "  tags {\n"
            "    source_tag \"k\" {\n"
            "      id = \"x\"\n"
            "      type = placeholder.standalone\n"
            "      attribute \"n\" = \"v\"\n"
            "      attribute_data = \"data\"\n"
            "      position = -5\n"
            "      pair_id = \"\"\n"
            "    }\n"
            "    target_parts {\n"
            "      text = \"t\"\n"
            "    }\n"
            "  }\n"
            "  meta {\n"
            "    usage_count = 0\n"
            "    last_used = \"\"\n"
            "  }\n"
            "  comment {\n"
            "    context = \"\"\n"
            "    timestamp = \"ts\"\n"
            "    origin {\n"
            "    }\n"
            "    context_key = \"ck\"\n"
            "  }\n"
            "  previous_context {\n"
            "  }\n"
            "}\n");
}

TEST_F(TextWriterTest, QuotingAndItsLength) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x1b", 3), "\"\\u0001\\u001f\\u001b\""},
      {std::string("\0x", 2), "\"\\u0000x\""},
      {"\x7f/\xc3\xa9\xf0\x9f\x98\x80", "\"\x7f/\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted_string(out, c.text);
    EXPECT_EQ(out, c.quoted);
    // The length counts the outer quotes and the escapes: a"b\c has 5 bytes, its two escapes add 2
    // and the quotes add 2, which gives 9.
    EXPECT_EQ(quoted_string_length(c.text), c.quoted.size());
    // The same bytes reach the file.
    Data d(c.text);
    const std::string doc = document(DocumentHeader("en"), {{"u", d}});
    // Searching with the indent and the newline makes the whole line match, so extra bytes after
    // the closing quote would fail.
    EXPECT_NE(doc.find("  source = " + c.quoted + "\n"), std::string::npos) << doc;
  }
}

TEST_F(TextWriterTest, EscapesAtEveryPositionOfLongerTexts) {
  // Texts are scanned several bytes at a time: every byte that needs an escape is found wherever it
  // sits, and its neighbours in the byte order pass unescaped.
  const char specials[] = {'"', '\\', '\n', '\x01', '\x1f', '\0',   '\x20',
                           '!', '#',  '[',  ']',    '\x7f', '\x80', '\xff'};
  std::vector<std::pair<std::string, Data>> units;
  std::vector<std::string> expected;
  for (char special : specials) {
    for (std::size_t at = 0; at < 21; ++at) {
      std::string text(21, 'a');
      text[at] = special;
      // For positions 0 to 11 the text holds a second special byte nine places later, for example
      // at 2 and 11. This covers scanning that must resume correctly after an escape. From
      // position 12 on there is room for one.
      if (at + 9 < text.size()) text[at + 9] = special;
      std::string quoted;
      // The expected text comes from append_quoted_string itself, so this test checks that the
      // bytes in the file agree with that function. The escape forms are fixed by the literal
      // table in the previous test.
      append_quoted_string(quoted, text);
      units.emplace_back("u" + std::to_string(units.size()), Data(text));
      expected.push_back("  source = " + quoted + "\n");
    }
  }
  const std::string doc = document(DocumentHeader("en"), units);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Including the id ties each expected line to its own unit, so a text written under the wrong
    // unit is noticed.
    const std::string block = "unit \"" + units[i].first + "\" {\n" + expected[i] + "}\n";
    EXPECT_NE(doc.find(block), std::string::npos) << i;
  }
}

TEST_F(TextWriterTest, LinesBeforeATooLongLineAreWritten) {
  // Written to a pipe, which gets what the writer gave up with; a file would stay as it was.
  const std::string p = path("partial");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  std::string doc;
  // The reader has to run before the writer opens the path, because opening a FIFO for writing
  // blocks until something opens it for reading.
  std::thread reader([&] { doc = slurp(p); });
  {
    TextWriter w = open(p);
    Data d("kept");
    // The text alone fills the limit, so the 13 bytes of `  target = ` and the quotes push the
    // line over it. The source line before it is short and has already been accepted.
    d.target = std::string(kMaxCanonicalLineBytes, 'x');
    ASSERT_FALSE(write_unit(w, "u", d).ok());
  }
  // The reader sees end of file once the writer has been destroyed, which is why the join stands
  // after the inner scope. It also makes doc readable from this thread.
  reader.join();
  const std::string tail = "}\n\nunit \"u\" {\n  source = \"kept\"\n";
  // Without this check a shorter document would make the unsigned subtraction below wrap.
  ASSERT_GE(doc.size(), tail.size());
  EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);
}

TEST_F(TextWriterTest, RepeatedUnitIdIsReportedBeforeARepeatedKey) {
  TextWriter w = open(path("both.zorva"));
  ASSERT_TRUE(write_unit(w, "u1", Data("a")).ok());
  Data bad("b");
  // This unit breaks two rules when it is written as u1, the repeated id and the repeated key k,
  // so the message shows which check comes first.
  bad.extensions = ExtensionMap{{{"k", "1"}, {"k", "2"}}};
  EXPECT_EQ(display_text_write_error(write_unit(w, "u1", bad).error()),
            "duplicate key \"u1\" in document.units");
  // A unit refused for a key leaves its id free.
  EXPECT_EQ(display_text_write_error(write_unit(w, "u2", bad).error()),
            "duplicate key \"k\" in unit \"u2\".extensions");
  EXPECT_TRUE(write_unit(w, "u2", Data("c")).ok());
  EXPECT_EQ(w.state(), WriterState::Open);
}

TEST_F(TextWriterTest, LineLimitIsExact) {
  // `  source = "` + text + `"`: 2 + 6 + 3 + 2 bytes around the text.
  const std::size_t around = 13;
  {
    TextWriter w = open(path("fits.zorva"));
    // 1048563 characters plus 13 make exactly 1048576 bytes, the largest line accepted. The
    // newline is not counted.
    EXPECT_TRUE(write_unit(w, "u", Data(std::string(kMaxCanonicalLineBytes - around, 'x'))).ok());
    EXPECT_EQ(w.state(), WriterState::Open);
  }
  TextWriter w = open(path("over.zorva"));
  auto r = write_unit(w, "u", Data(std::string(kMaxCanonicalLineBytes - around + 1, 'x')));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_text_write_error(r.error()),
            "canonical line is 1048577 bytes; maximum is 1048576 bytes");
  EXPECT_EQ(w.state(), WriterState::Failed);
  // Escapes count with their written length: 1048576 / 2 tabs need 1048576 + 13 bytes.
  TextWriter w2 = open(path("tabs.zorva"));
  auto r2 = write_unit(w2, "u", Data(std::string(kMaxCanonicalLineBytes / 2, '\t')));
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(std::get<TextWriteError::CanonicalLineTooLong>(r2.error().value).needed,
            kMaxCanonicalLineBytes + around);
  // The unit v is valid in itself; it is refused because the overlong line has left the writer
  // failed.
  EXPECT_EQ(write_unit(w2, "v", Data("x")).error().value.index(), 3u);  // WrongState
  // Six bytes per character: 174760 of them fit, 174761 do not.
  for (std::size_t n : {std::size_t(174760), std::size_t(174761)}) {
    TextWriter w3 = open(path("controls.zorva"));
    auto r3 = write_unit(w3, "u", Data(std::string(n, '\x01')));
    EXPECT_EQ(r3.ok(), around + 6 * n <= kMaxCanonicalLineBytes) << n;
    if (!r3.ok()) {
      EXPECT_EQ(std::get<TextWriteError::CanonicalLineTooLong>(r3.error().value).needed,
                around + 6 * n);
    }
  }
}

// A repeated id is a recoverable error: the refused unit leaves no bytes in the document, and
// later units are still written.
TEST_F(TextWriterTest, RepeatedUnitIdKeepsWriterOpen) {
  const std::string p = path("dup.zorva");
  TextWriter w = open(p);
  ASSERT_TRUE(write_unit(w, "u1", Data("a")).ok());
  auto r = write_unit(w, "u1", Data("b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_text_write_error(r.error()), "duplicate key \"u1\" in document.units");
  EXPECT_EQ(w.state(), WriterState::Open);
  ASSERT_TRUE(write_unit(w, "u2", Data("c")).ok());
  ASSERT_TRUE(finish_text_writer(w).ok());
  const std::string doc = slurp(p);
  EXPECT_EQ(doc.find("\"b\""), std::string::npos);
  EXPECT_NE(doc.find("unit \"u2\""), std::string::npos);
}

TEST_F(TextWriterTest, RepeatedUnitIdsAcrossTheRegistrysDiskPhase) {
  TextWriter w = open(path("many.zorva"));
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(write_unit(w, std::to_string(i), Data("s")).ok());
  // Id 17 was written early and 19982 others followed it, so the writer must still find an id it
  // recorded long before.
  auto r = write_unit(w, "17", Data("again"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_text_write_error(r.error()), "duplicate key \"17\" in document.units");
}

// Builds a table row from a source text and a callback, so that each case below states just the
// fields that matter to it.
Data unit_with(std::function<void(Data&)> fill) {
  Data d("s");
  fill(d);
  return d;
}

// Each row plants a repeated key in one place and expects the message to spell out the path to
// that map. List items are named by zero-based index, and map items by their quoted key.
TEST_F(TextWriterTest, RepeatedKeysNameTheirPath) {
  const ExtensionMap twice{{{"k", "1"}, {"k", "2"}}};
  TieData tie_twice;
  // The two x entries are not adjacent and have different values, so the check must compare keys
  // across the whole list and ignore values.
  tie_twice.attributes.entries = {{"x", "1"}, {"y", ""}, {"x", "2"}};
  Comment comment_twice;
  comment_twice.extensions = twice;
  Comment origin_twice;
  origin_twice.origin = Origin{};
  origin_twice.origin->extensions = twice;
  // Despite its name the list ends up with eleven entries: t0 to t9 and then t3 again, far from
  // its first occurrence.
  std::vector<std::pair<std::string, TieData>> ten;
  for (int i = 0; i < 10; ++i) ten.emplace_back("t" + std::to_string(i), TieData{});
  ten.emplace_back("t3", TieData{});

  const struct {
    Data data;
    std::string text;
  } cases[] = {
      {unit_with([](Data& d) {
         d.targets.emplace_back("fr", TargetData{});
         d.targets.emplace_back("fr", TargetData{});
       }),
       "duplicate key \"fr\" in unit \"u1\".targets"},
      {unit_with([&](Data& d) { d.extensions = twice; }),
       "duplicate key \"k\" in unit \"u1\".extensions"},
      {unit_with([&](Data& d) {
         d.plural = Plural{"v", {}, {}, twice};
       }),
       "duplicate key \"k\" in unit \"u1\".plural.extensions"},
      {unit_with([&](Data& d) { d.meta.extensions = twice; }),
       "duplicate key \"k\" in unit \"u1\".meta.extensions"},
      {unit_with([&](Data& d) {
         // The first comment is clean, so the expected index is 1.
         d.comments = {Comment{}, comment_twice};
       }),
       "duplicate key \"k\" in unit \"u1\".comments[1].extensions"},
      {unit_with([&](Data& d) { d.comments = {origin_twice}; }),
       "duplicate key \"k\" in unit \"u1\".comments[0].origin.extensions"},
      {unit_with([&](Data& d) {
         d.previous_context = AdjacentContext{{}, {}, {}, twice};
       }),
       "duplicate key \"k\" in unit \"u1\".previous_context.extensions"},
      {unit_with([&](Data& d) {
         d.next_context = AdjacentContext{{}, {}, {}, twice};
       }),
       "duplicate key \"k\" in unit \"u1\".next_context.extensions"},
      {unit_with([&](Data& d) {
         d.tags = Tags{};
         d.tags->source_tag_map.entries = ten;
       }),
       "duplicate key \"t3\" in unit \"u1\".tags.source_tag_map"},
      {unit_with([&](Data& d) {
         d.tags = Tags{};
         d.tags->target_tag_map.entries = {{"a", TieData{}}, {"a", TieData{}}};
       }),
       "duplicate key \"a\" in unit \"u1\".tags.target_tag_map"},
      {unit_with([&](Data& d) {
         d.tags = Tags{};
         // The quote inside the key must come out escaped in the path, as t\"1.
         d.tags->target_tag_map.entries = {{"t\"1", tie_twice}};
       }),
       "duplicate key \"x\" in unit \"u1\".tags.target_tag_map[\"t\\\"1\"].attributes"},
      {unit_with([&](Data& d) {
         TargetData t;
         t.tags = TargetTags{};
         t.tags->tag_map.entries = {{"t1", tie_twice}};
         d.targets.emplace_back("fr", t);
       }),
       "duplicate key \"x\" in unit \"u1\".targets[\"fr\"].tags.tag_map[\"t1\"].attributes"},
      {unit_with([&](Data& d) {
         TargetData t;
         t.comments = {Comment{}, Comment{}, origin_twice};
         // A target without repeats comes first, which shows that the path names the target by its
         // key "fr" and not by its position.
         d.targets.emplace_back("de", TargetData{});
         d.targets.emplace_back("fr", t);
       }),
       "duplicate key \"k\" in unit \"u1\".targets[\"fr\"].comments[2].origin.extensions"},
      {unit_with([&](Data& d) {
         TargetData t;
         t.plural = Plural{"v", {}, {}, twice};
         t.meta.extensions = {{{"m", ""}}};
         d.targets.emplace_back("fr", t);
       }),
       "duplicate key \"k\" in unit \"u1\".targets[\"fr\"].plural.extensions"},
      {unit_with([&](Data& d) {
         // The unit's extensions are checked before its targets.
         TargetData t;
         t.extensions = twice;
         d.targets.emplace_back("fr", t);
         // Both maps hold a repeat, and the expected message names e, not the k inside the target.
         d.extensions.entries = {{"e", ""}, {"e", ""}};
       }),
       "duplicate key \"e\" in unit \"u1\".extensions"},
  };
  for (const auto& c : cases) {
    // Each row is tried twice: directly through check_unit_keys for the message, then through
    // write_unit for its effect on the writer and the file.
    auto r = check_unit_keys("u1", c.data);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(display_text_write_error(r.error()), c.text);
    // Nothing of such a unit is written and the writer goes on.
    const std::string p = path("keys.zorva");
    TextWriter w = open(p);
    EXPECT_FALSE(write_unit(w, "u1", c.data).ok());
    EXPECT_EQ(w.state(), WriterState::Open);
    ASSERT_TRUE(finish_text_writer(w).ok());
    // The header block does not contain the word unit, so finding it would mean that part of the
    // refused unit was written.
    EXPECT_EQ(slurp(p).find("unit"), std::string::npos);
  }
  Data fine("s");
  fine.extensions = {{{"k", "1"}}};
  TargetData t;
  // The key k appears in the unit and in its target, which is allowed because keys need to be
  // unique within one map only.
  t.extensions = {{{"k", "2"}}};
  fine.targets.emplace_back("fr", t);
  EXPECT_TRUE(check_unit_keys("u1", fine).ok());
}

TEST_F(TextWriterTest, StatesAndTheirMessages) {
  TextWriter w = open(path("states.zorva"));
  EXPECT_EQ(w.state(), WriterState::Open);
  ASSERT_TRUE(finish_text_writer(w).ok());
  EXPECT_EQ(w.state(), WriterState::Finished);
  EXPECT_EQ(display_text_write_error(write_unit(w, "u", Data("x")).error()),
            "cannot write a unit while writer is finished");
  EXPECT_EQ(display_text_write_error(finish_text_writer(w).error()),
            "cannot finish while writer is finished");
}

// Opening can fail on the header's keys or on the path itself. Either way the error comes from the
// open call, before any unit is written.
TEST_F(TextWriterTest, OpenFailures) {
  const std::string p = path("ext.zorva");
  DocumentHeader h("en");
  h.extensions.entries = {{"a", "1"}, {"a", "2"}};
  auto r = open_text_writer(p, h, "/tmp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_text_write_error(r.error()), "duplicate key \"a\" in document.extensions");
  EXPECT_FALSE(fs::exists(p));

  // The system error text and number are part of the expected message. The path with a NUL inside
  // needs an explicit length, and its message carries no error number.
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {path("missing/x.zorva"), "No such file or directory (os error 2)"},
      {dir_.string(), "Is a directory (os error 21)"},
      {dir_.string() + "/", "Is a directory (os error 21)"},
      {std::string("a\0b", 3), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto failed = open_text_writer(c.path, DocumentHeader("en"), "/tmp");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(display_text_write_error(failed.error()),
              "failed to write Zorva document: " + c.text);
  }
  // None of the failed opens may leave a target, a temporary file or the missing parent directory
  // behind.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TextWriterTest, FailedWriteOutFailsTheWriterAndLeavesDevicesAlone) {
  // Writes to /dev/full fail with ENOSPC, which gives a full disk on demand. The small unit fits
  // in the buffer, so the error first shows up when finishing writes it out.
  TextWriter w = open("/dev/full");
  ASSERT_TRUE(write_unit(w, "u", Data("x")).ok());  // still buffered
  auto r = finish_text_writer(w);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_text_write_error(r.error()),
            "failed to write Zorva document: No space left on device (os error 28)");
  EXPECT_EQ(w.state(), WriterState::Failed);
  EXPECT_EQ(display_text_write_error(write_unit(w, "v", Data("x")).error()),
            "cannot write a unit while writer is failed");
  EXPECT_EQ(display_text_write_error(finish_text_writer(w).error()),
            "cannot finish while writer is failed");
  // Discarding still succeeds on a failed writer, although writing and finishing are refused. It
  // must not remove the target when that is a device.
  ASSERT_TRUE(discard_text_writer(w).ok());
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(TextWriterTest, ClosingAnAlreadyClosedDescriptorIsReported) {
  TextWriter w = open(path("closed.zorva"));
  ::close(w.output_fd());
  // Finish has to follow the close directly, because a file opened in between could be given the
  // same descriptor number and hide the error.
  auto r = finish_text_writer(w);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(w.state(), WriterState::Failed);
}

TEST_F(TextWriterTest, OnlyAFinishedWriterReplacesTheTarget) {
  const std::string p = path("kept.zorva");
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before a writer opens the path.
  std::ofstream(p) << "earlier";
  {
    TextWriter dropped = open(p);
    // Going out of scope without finish must leave the earlier content alone, just as an explicit
    // discard does.
    ASSERT_TRUE(write_unit(dropped, "u", Data("x")).ok());
  }
  TextWriter discarded = open(p);
  ASSERT_TRUE(write_unit(discarded, "u", Data("x")).ok());
  ASSERT_TRUE(discard_text_writer(discarded).ok());
  EXPECT_EQ(slurp(p), "earlier");

  // Two writers on one path: the one finished last wins, and giving the other up later does not
  // touch it.
  TextWriter first = open(p);
  TextWriter second = open(p);
  ASSERT_TRUE(write_unit(second, "second", Data("x")).ok());
  ASSERT_TRUE(finish_text_writer(second).ok());
  ASSERT_TRUE(discard_text_writer(first).ok());
  EXPECT_EQ(slurp(p),
            "@zorva 1\ndocument {\n  source_locale = \"en\"\n}\n\nunit \"second\" {\n  source = "
            "\"x\"\n}\n");
  // Four writers used this path, and one directory entry remains, so none of them left a temporary
  // file here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// An empty handler is needed: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt a blocked write.
void ignore_signal(int) {}

TEST_F(TextWriterTest, InterruptedWritesAreRetried) {
  // A FIFO whose reader starts late: the writer blocks in write(2) with a full pipe and is hit by
  // signals installed without SA_RESTART, so its writes fail with EINTR or transfer part of the
  // data.
  const std::string p = path("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  struct sigaction sa = {};
  sa.sa_handler = ignore_signal;
  struct sigaction old;
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  std::string expected;
  // Tells the reader thread to stop sending signals once the writer is finished.
  std::atomic<bool> done{false};
  // Signals are aimed at this thread, since one sent to the whole process could be delivered to
  // the reader instead.
  const pthread_t writer_thread = ::pthread_self();
  std::string received;
  std::thread reader([&] {
    int fd = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[4096];
    int kicks = 0;
    for (;;) {
      // At most 100 signals are sent, one before each read of up to 4096 bytes. After that the
      // loop just drains the pipe, so the test ends even if the writer is slow.
      if (kicks < 100 && !done.load()) {
        // Let the writer fill the pipe and block, then interrupt it.
        ::usleep(1000);
        ::pthread_kill(writer_thread, SIGUSR1);
        ++kicks;
        ::usleep(500);
      }
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 means that the writer has closed its end and everything has been received.
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  {
    TextWriter w = open(p);
    // Each unit takes 128 to 131 bytes, about 392 KB in all, which is far more than the 64 KiB a
    // Linux pipe holds by default. The writer therefore has to block while the reader sleeps.
    for (int i = 0; i < 3000; ++i)
      ASSERT_TRUE(write_unit(w, std::to_string(i), Data(std::string(100, 'a' + i % 26))).ok());
    ASSERT_TRUE(finish_text_writer(w).ok());
  }
  done = true;
  // The old signal action may be restored only after the reader has ended; a late SIGUSR1 under
  // the default action would kill the process. The join also makes received readable here.
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(received.substr(0, 9), "@zorva 1\n");
  // 2999 % 26 is 9, so the last unit is filled with the letter j.
  EXPECT_NE(received.find("unit \"2999\" {\n  source = \"" + std::string(100, 'a' + 2999 % 26)),
            std::string::npos);
  std::size_t units = 0;
  // A blank line precedes each unit, so the leading newline is part of the pattern. Advancing by
  // one after a match keeps the search from finding the same unit again.
  for (std::size_t at = 0; (at = received.find("\nunit \"", at)) != std::string::npos; ++at)
    ++units;
  // An exact count catches both data lost in an interrupted write and data sent twice by a retry.
  EXPECT_EQ(units, 3000u);
}

}  // namespace
}  // namespace zorva
