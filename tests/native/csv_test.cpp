/*
 * Checks CSV reading at three levels: splitting bytes into records, turning a record into a
 * translation unit by a column layout, and handing out identified rows in batches. Most inputs are
 * byte strings that memory_file puts behind a real descriptor, so the reader runs on the same read
 * path as for a file. The record tests drain a reader through read_all, which gives either all
 * rows or one error text. The table tests share a pattern: build the table, configure a layout,
 * then read batches and watch how ids, the closed state and a held-back error carry over from one
 * call to the next.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/common/utf8.hpp"
#include "zorva/csv/record_reader.hpp"
#include "zorva/csv/table.hpp"

namespace zorva {
namespace {

using Records = std::vector<CsvRow>;

// An in-memory file holding `bytes`, positioned at its start.
FileDescriptor memory_file(std::string_view bytes) {
  FileDescriptor fd(memfd_create("csv-test", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  EXPECT_TRUE(write_all(fd.get(), bytes).ok());
  // Writing left the offset at the end of the data; without the rewind a reader would see an empty
  // file.
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
  return fd;
}

// Every record until the end, or the text of the first error.
std::variant<Records, std::string> read_all(std::string_view bytes,
                                            std::size_t buffer_size = kFileBufferSize) {
  CsvRecordReader reader(memory_file(bytes), buffer_size);
  Records records;
  for (;;) {
    auto next = reader.read_record();
    // Rows read before the error are dropped, so a caller sees only the error text even when
    // earlier records were good.
    if (!next.ok()) return error_text(next.error());
    // A successful result with an empty optional marks the end of the data. It differs from a row
    // holding one empty field, which is a real record.
    if (!next.value()) return records;
    records.push_back(std::move(*next.value()));
  }
}

struct RecordCase {
  const char* name;
  std::string input;
  Records expected;
};

// The expected rows do not depend on the buffer size. Blank lines give no record, while a line
// holding only a pair of quotes gives one empty field. A quote is special only at the start of a
// field; later in an unquoted field it is plain text.
TEST(CsvRecordReader, SplitsRecordsAtEveryBufferSize) {
  const std::vector<RecordCase> cases = {
      {"empty file", "", {}},
      {"only line ends", "\n\r\n\r\n\n", {}},
      {"no final line end", "a,b,c\n1,2,3", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"mixed line ends and blank lines", "a\rb\r\nc\n\n\r\nd\r\n", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"quoted delimiters, line ends and quotes",
       "\"x,y\",\"l1\r\nl2\",\"say \"\"hi\"\"\"\n",
       {{"x,y", "l1\r\nl2", "say \"hi\""}}},
      {"single empty quoted field", "\"\"\n", {{""}}},
      {"only commas", ",,\n", {{"", "", ""}}},
      {"trailing comma at the end of the data", "a,", {{"a", ""}}},
      {"white space is content", " a , b \n", {{" a ", " b "}}},
      {"quote inside an unquoted field", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"text after a closing quote", "\"q\"r,s\n", {{"qr", "s"}}},
      {"quoted field open at the end", "a,\"open\nstill", {{"a", "open\nstill"}}},
      {"doubled quote only", "\"\"\"\"", {{"\""}}},
      {"byte order mark stays",
       "\xEF\xBB\xBF"
       "a,b\n",
       {{"\xEF\xBB\xBF"
         "a",
         "b"}}},
  };
  for (const RecordCase& c : cases) {
    // Tiny buffers make pairs such as CR LF or a doubled quote straddle two reads, so the parser
    // state has to survive a refill.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kFileBufferSize}) {
      auto got = read_all(c.input, size);
      // The streamed message is evaluated only when the assertion fails. On success the variant
      // holds records, and std::get<1> would throw.
      ASSERT_TRUE(std::holds_alternative<Records>(got)) << c.name << ": " << std::get<1>(got);
      EXPECT_EQ(std::get<Records>(got), c.expected) << c.name << " with buffer " << size;
    }
  }
}

TEST(CsvRecordReader, ReadsRecordsBeyondTheBufferAndScratchAreas) {
  const std::string long_field(200000, 'x');
  const std::string quoted(9000, ',');
  std::string many;
  // Builds "0,1,...,999", so the field at index i holds the text of i.
  for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + std::to_string(i);
  auto got = read_all(long_field + ",\"" + quoted + "\"\n" + many + "\nend");
  ASSERT_TRUE(std::holds_alternative<Records>(got));
  const Records& records = std::get<Records>(got);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (CsvRow{long_field, quoted}));
  ASSERT_EQ(records[1].size(), 1000u);
  EXPECT_EQ(records[1][999], "999");
  EXPECT_EQ(records[2], CsvRow{"end"});
}

TEST(CsvRecordReader, RowLimits) {
  const std::string limit = "CSV row exceeds the 64 MiB safety limit";
  // One field of L bytes is refused exactly when 3L + 56 exceeds 67108864.
  const std::size_t longest = (kCsvRowLimit - kCsvFieldCharge) / 3;
  // The division rounds down to 22369602, which costs 3 * 22369602 + 56 = 67108862 and fits. One
  // byte more costs 67108865 and is refused, so the two reads pin both sides of the limit.
  auto accepted = read_all(std::string(longest, 'a') + "\nb");
  ASSERT_TRUE(std::holds_alternative<Records>(accepted));
  EXPECT_EQ(std::get<Records>(accepted)[0][0].size(), longest);
  auto refused = read_all(std::string(longest + 1, 'a') + "\n");
  EXPECT_EQ(std::get<std::string>(refused), limit);

  // N empty fields are refused exactly when 56N exceeds 67108864.
  const std::size_t fields = kCsvRowLimit / kCsvFieldCharge;
  // N fields need N - 1 commas. Here N is 1198372, costing 67108832; the next read has one comma
  // more, so one field more, and costs 67108888.
  auto many = read_all(std::string(fields - 1, ',') + "\n");
  ASSERT_TRUE(std::holds_alternative<Records>(many));
  EXPECT_EQ(std::get<Records>(many)[0].size(), fields);
  EXPECT_EQ(std::get<std::string>(read_all(std::string(fields, ',') + "\n")), limit);

  // Skipped line ends count towards the record that follows them.
  EXPECT_EQ(std::get<std::string>(read_all(std::string(kCsvRowLimit, '\n') + "a")), limit);
  // One line end fewer makes 67108864 bytes in all, which is still accepted. The charge for the
  // field "a" is therefore not added on top of the skipped bytes.
  auto just = read_all(std::string(kCsvRowLimit - 1, '\n') + "a");
  ASSERT_TRUE(std::holds_alternative<Records>(just));
}

// The index counts the field contents of the failing row joined together, without commas or
// quotes, and starts again at each record. In the first case a, b and c take 0 to 2, so the bad
// byte is at 3 although it is the fifth byte of the input.
TEST(CsvRecordReader, RefusesInvalidUtf8WithItsOffsetAmongTheContents) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab,c\xE9"
       "d\n",
       "invalid utf-8 sequence of 1 bytes from index 3"},
      {"\"x\",\"\xE2\x82\x41\"", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"a,b\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ok\nzz,\xF0\x9F\x98\x41\n", "invalid utf-8 sequence of 3 bytes from index 2"},
      // A delimiter inside a character leaves the first field ending mid-sequence.
      {"\xC3,\xA9\n", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& [input, detail] : cases) {
    auto got = read_all(input);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << detail;
    EXPECT_EQ(std::get<std::string>(got), "CSV row contains invalid UTF-8: " + detail);
  }
}

// An invalid sequence is as long as the part that could still have begun a character. F0 9F 98
// followed by z gives 3, while E0 80 gives 1 because 80 cannot follow E0. Input that stops inside
// a possible character is incomplete and has no length.
TEST(CsvRecordReader, Utf8FaultsFollowTheMaximalPrefixRule) {
  // An empty `at` means the bytes are valid. An `at` without a `length` means the data ends inside
  // a character.
  struct Case {
    std::string bytes;
    std::optional<std::size_t> at;
    std::optional<std::size_t> length;
  };
  const std::vector<Case> cases = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt, std::nullopt},
      {"\x80", 0, 1},
      {"\xC0\xAF", 0, 1},
      {"\xE0\x80\x80", 0, 1},
      {"\xED\xA0\x80", 0, 1},
      {"\xF4\x90\x80\x80", 0, 1},
      {"\xF5", 0, 1},
      {"abcdefghij\xC3", 10, std::nullopt},
      {"\xF0\x9F", 0, std::nullopt},
      {"\xF0\x9F\x98z", 0, 3},
  };
  for (const Case& c : cases) {
    const Utf8Scan scan = scan_utf8(c.bytes);
    ASSERT_EQ(!scan.ok(), c.at.has_value()) << c.bytes;
    // Valid input has no expected offset, so going on would dereference an empty optional.
    if (scan.ok()) continue;
    EXPECT_EQ(scan.valid, *c.at) << c.bytes;
    EXPECT_EQ(scan.fault == Utf8Fault::Invalid, c.length.has_value()) << c.bytes;
    if (c.length) {
      EXPECT_EQ(scan.invalid_length, *c.length) << c.bytes;
    }
  }
}

// Opening a directory read-only succeeds, but reading it fails with EISDIR. The error thus appears
// at the first record, not at construction.
TEST(CsvRecordReader, ReadFailureIsAnIoError) {
  FileDescriptor dir(::open("/", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  CsvRecordReader reader(std::move(dir));
  auto got = reader.read_record();
  ASSERT_FALSE(got.ok());
  const auto* io = std::get_if<IoError>(&got.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->raw_errno(), EISDIR);
}

CsvLayout example_layout() {
  CsvLayout layout;
  layout.source_column = 0;
  layout.target_columns = {{"de", 1}};
  // Column 5 lies beyond the five-cell row used with this layout, so the mapping has to cope with
  // an id column the row does not reach.
  layout.id_column = 5;
  layout.status_column = 2;
  layout.comment_column = 3;
  layout.extra_columns = {{"note", 4}};
  return layout;
}

// Without a locale each target column becomes an entry in `targets`; with one, its text goes to
// `target` and `targets` stays empty. The status is matched despite its surrounding spaces and is
// set on the unit and on the target entry. The comment text is trimmed.
TEST(CsvRows, RowToUnitWithAndWithoutTargetLocale) {
  const CsvRow row = {"Hello", "Hallo", " Translated ", " check ", "x"};
  const CsvLayout layout = example_layout();

  Data expected("Hello");
  TargetData de;
  de.text = "Hallo";
  de.status = TranslationStatus::Translated;
  expected.targets.emplace_back("de", de);
  expected.status = TranslationStatus::Translated;
  Comment comment;
  comment.context = "check";
  expected.comments.push_back(comment);
  expected.extensions.entries = {{"note", "x"}};
  EXPECT_EQ(csv_row_to_unit(layout, row), expected);

  const std::string locale = "de";
  expected.targets.clear();
  expected.target = "Hallo";
  EXPECT_EQ(csv_row_to_unit(layout, row, &locale), expected);
}

TEST(CsvRows, TargetColumns) {
  CsvLayout layout;
  layout.source_column = -1;
  // Covers an empty locale, a locale named twice and a column past the end of the three-cell row.
  layout.target_columns = {{"", 0}, {"fr", 1}, {"fr", 2}, {"it", 7}};
  const CsvRow row = {"blank-locale", "first", ""};
  const Data plain = csv_row_to_unit(layout, row);
  EXPECT_EQ(plain.source, "");
  ASSERT_EQ(plain.targets.size(), 3u);  // the empty locale gives no entry
  EXPECT_EQ(plain.targets[0].first, "fr");
  EXPECT_EQ(plain.targets[0].second.text, "first");
  // An empty cell gives no text rather than an empty string, the same result as for a column the
  // row lacks.
  EXPECT_EQ(plain.targets[1].second.text, std::nullopt);
  EXPECT_EQ(plain.targets[1].second.status, TranslationStatus::Unknown);
  EXPECT_EQ(plain.targets[2].first, "it");
  EXPECT_EQ(plain.targets[2].second.text, std::nullopt);

  // A repeated locale keeps its first place but takes its last column, so "fr" maps to 2. The full
  // unit above still lists both "fr" columns.
  EXPECT_EQ(csv_target_locales(layout), (std::vector<std::pair<std::string_view, std::int64_t>>{
                                            {"", 0}, {"fr", 2}, {"it", 7}}));
  EXPECT_EQ(csv_target_column(layout, "fr"), 2);
  EXPECT_EQ(csv_target_column(layout, "xx"), -1);

  // The empty locale can be asked for by name although it gives no entry in `targets`. "fr" reads
  // column 2, which is empty, and does not fall back to "first" in column 1.
  const std::vector<std::pair<std::string, std::optional<std::string>>> by_locale = {
      {"", "blank-locale"}, {"fr", std::nullopt}, {"it", std::nullopt}, {"xx", std::nullopt}};
  for (const auto& [locale, target] : by_locale) {
    const Data unit = csv_row_to_unit(layout, row, &locale);
    EXPECT_EQ(unit.target, target) << locale;
    EXPECT_TRUE(unit.targets.empty());
  }
}

// Case and surrounding white space, including the no-break space, are ignored, but the whole cell
// must be one known word. Anything else becomes Unknown rather than an error.
TEST(CsvRows, StatusCells) {
  const std::vector<std::pair<std::string, TranslationStatus>> cases = {
      {"APPROVED", TranslationStatus::Approved},
      {"\u00a0new\t", TranslationStatus::New},
      {"Draft", TranslationStatus::Draft},
      {"ok", TranslationStatus::Unknown},
      {"", TranslationStatus::Unknown},
      {"translated!", TranslationStatus::Unknown},
      {"REVIEWED REVIEWED", TranslationStatus::Unknown},
  };
  for (const auto& [cell, status] : cases) EXPECT_EQ(csv_row_status(cell), status) << cell;
}

TEST(CsvRows, EmptyCellsAddNoCommentOrExtension) {
  CsvLayout layout;
  layout.comment_column = 0;
  // Column 1 is empty and column 9 is outside the row, so only the second "a" adds an entry.
  layout.extra_columns = {{"a", 1}, {"b", 9}, {"a", 2}};
  const Data unit = csv_row_to_unit(layout, CsvRow{" \t ", "", "z"});
  EXPECT_TRUE(unit.comments.empty());
  EXPECT_EQ(unit.extensions.entries,
            (std::vector<std::pair<std::string, std::string>>{{"a", "z"}}));
}

TEST(CsvRows, ManyExtraColumnsMergeLikeFewOnes) {
  // Names n0..n39 over columns 0..39, then every name again over the columns shifted by one: the
  // first place of a name stays and its last non-empty cell wins, as with a few columns.
  CsvLayout layout;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 40; ++i)
      layout.extra_columns.emplace_back("n" + std::to_string(i), i + round);
  CsvRow row;
  // Every third cell is empty and no two neighbours are, so each name gets a value. n1 sees "v1"
  // then "v2" and ends as "v2"; n2 sees "v2" then an empty cell and keeps "v2".
  for (int i = 0; i < 41; ++i) row.push_back(i % 3 == 0 ? "" : "v" + std::to_string(i));
  const Data unit = csv_row_to_unit(layout, row);
  ExtensionMap expected;
  // Sets the entries one at a time in layout order, as a plain reference for the merged result.
  for (const auto& [name, column] : layout.extra_columns)
    if (!row[column].empty()) set_extension(expected, name, row[column]);
  ASSERT_EQ(expected.entries.size(), 40u);
  EXPECT_EQ(unit.extensions, expected);
}

CsvTable table_of(std::string_view bytes) {
  auto table = CsvTable::from_reader(CsvRecordReader(memory_file(bytes)), "/tmp");
  EXPECT_TRUE(table.ok());
  return std::move(table).value();
}

std::vector<std::string> ids_of(const std::vector<CsvIdentifiedRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.unit_id);
  return ids;
}

// The second row has an empty id and takes its zero-based row number, "csv:1". The last row really
// holds "csv:1", which is now in use, so it gets the suffix "#2", just like the second "a".
TEST(CsvTable, UnitIdsAreUniqueAndFallBackToTheRowCount) {
  CsvTable table = table_of("s,a\ns,\ns,a\ns,csv:1\n");
  CsvLayout layout;
  layout.id_column = 1;
  table.configure(layout);
  ASSERT_TRUE(table.check_batch(2).ok());
  auto first = table.read_rows(2);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(ids_of(first.value()), (std::vector<std::string>{"a", "csv:1"}));
  // Asking for more rows than remain gives the two that are left and closes the table at the end
  // of the data.
  auto second = table.read_rows(10);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(ids_of(second.value()), (std::vector<std::string>{"a#2", "csv:1#2"}));
  EXPECT_TRUE(table.closed());
  EXPECT_EQ(table.rows_identified(), 4u);
}

// No layout is set here, so 0 and 16385 would fail both checks; reporting BatchSize shows that the
// size is tested first. Sizes 1 and 16384 are the ends of the accepted range.
TEST(CsvTable, BatchChecksComeInOrder) {
  CsvTable table = table_of("a\n");
  const std::vector<std::pair<std::uint64_t, CsvBatchError::Kind>> refused = {
      {0, CsvBatchError::Kind::BatchSize},
      {16385, CsvBatchError::Kind::BatchSize},
      {1, CsvBatchError::Kind::NoLayout},
      {16384, CsvBatchError::Kind::NoLayout},
  };
  for (const auto& [size, kind] : refused) {
    auto checked = table.check_batch(size);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().kind, kind) << size;
  }
}

// Rows read before a bad one are handed out, and its error waits for the next valid check. The
// error also closes the table, so the good row "d" after it is not read.
TEST(CsvTable, ErrorAfterRowsIsHeldBackOnce) {
  CsvTable table = table_of("a\nb\n\xE9x\nd\n");
  table.configure(CsvLayout{});
  ASSERT_TRUE(table.check_batch(10).ok());
  auto first = table.read_rows(10);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().size(), 2u);
  EXPECT_TRUE(table.closed());
  // A bad batch size leaves the held-back error in place.
  EXPECT_EQ(table.check_batch(0).error().kind, CsvBatchError::Kind::BatchSize);
  auto second = table.check_batch(10);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, CsvBatchError::Kind::HeldBack);
  EXPECT_EQ(second.error().text,
            "CSV row contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  // The previous check gave out the error and cleared it, so this one passes and the read that
  // follows finds no rows.
  ASSERT_TRUE(table.check_batch(10).ok());
  auto third = table.read_rows(10);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third.value().empty());
}

TEST(CsvTable, ErrorBeforeAnyRowIsGivenAtOnce) {
  CsvTable table = table_of("a\n\xE9\n");
  table.configure(CsvLayout{});
  // A batch of one takes only the good row, so the next batch meets the error with no rows to hand
  // out and returns it directly.
  ASSERT_EQ(table.read_rows(1).value().size(), 1u);
  auto failed = table.read_rows(1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, CsvBatchError::Kind::HeldBack);
  EXPECT_TRUE(table.closed());
  EXPECT_FALSE(table.held_back().has_value());
}

TEST(CsvTable, RegistryFailureHandsOutTheRowsIdentifiedBeforeIt) {
  // The registry cannot move to disk in a missing directory: the 16385th id fails, and the failed
  // registry refuses every later id.
  std::string rows;
  for (int i = 0; i < 16390; ++i) rows += "r\n";
  auto opened =
      CsvTable::from_reader(CsvRecordReader(memory_file(rows)), "/nonexistent/zorva-csv-test");
  ASSERT_TRUE(opened.ok());
  CsvTable table = std::move(opened).value();
  table.configure(CsvLayout{});
  ASSERT_EQ(table.read_rows(16380).value().size(), 16380u);
  auto last = table.read_rows(10);
  ASSERT_TRUE(last.ok());
  // The batch wanted ten rows, but only four ids fitted: 16380 + 4 = 16384.
  EXPECT_EQ(ids_of(last.value()),
            (std::vector<std::string>{"csv:16380", "csv:16381", "csv:16382", "csv:16383"}));
  // The failure itself comes first, then the registry's refusal.
  for (const int error_number : {ENOENT, 0}) {
    auto failed = table.read_rows(10);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, CsvBatchError::Kind::Registry);
    ASSERT_TRUE(failed.error().io.has_value());
    // Zero stands for a refusal whose errno is not compared.
    if (error_number) {
      EXPECT_EQ(failed.error().io->raw_errno(), error_number);
    }
  }
  // Unlike an error in the CSV data, a registry failure leaves the table open.
  EXPECT_FALSE(table.closed());
  EXPECT_EQ(table.rows_identified(), 16384u);
}

TEST(CsvTable, RowSizesEndABatchEarly) {
  // Each row weighs 8388583 + 24 bytes: two stay below 16777216, the third reaches it.
  const std::string cell(8388583, 'x');
  CsvTable table = table_of(cell + "\n" + cell + "\n" + cell + "\n" + "tail\n");
  table.configure(CsvLayout{});
  auto first = table.read_rows(100);
  ASSERT_TRUE(first.ok());
  // Each row weighs 8388607, so two make 16777214 and the third passes the limit. The row that
  // reaches the limit still belongs to the batch.
  EXPECT_EQ(first.value().size(), 3u);
  auto rest = table.read_rows(100);
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest.value().size(), 1u);
  EXPECT_EQ(rest.value()[0].row, CsvRow{"tail"});
  // Numbering runs on across batches, so the fourth row is number 3.
  EXPECT_EQ(rest.value()[0].unit_id, "csv:3");
}

TEST(CsvTable, FirstRowHeaderAndRequeue) {
  CsvTable table = table_of("h1,h2\nr1,x\nr2,y\n");
  // The first row can be looked at before a layout is set, and looking does not consume it.
  ASSERT_TRUE(table.first_row().has_value());
  EXPECT_EQ(*table.first_row(), (CsvRow{"h1", "h2"}));
  table.configure(CsvLayout{});
  // The header is dropped before any id is given out, so "r1" becomes row 0.
  table.drop_first_row();
  auto rows = table.read_rows(1);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value()[0].row, (CsvRow{"r1", "x"}));
  EXPECT_EQ(rows.value()[0].unit_id, "csv:0");
  // Requeued rows come back first with the ids they already have. Identifying them again would
  // find "csv:0" taken.
  table.requeue(std::move(rows).value());
  auto again = table.read_rows(5);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ids_of(again.value()), (std::vector<std::string>{"csv:0", "csv:1"}));
}

TEST(CsvTable, CloseKeepsLayoutAndHeldBackError) {
  CsvTable table = table_of("a\n\xE9\n");
  table.configure(CsvLayout{});
  ASSERT_EQ(table.read_rows(5).value().size(), 1u);
  // The bad second row has already closed the table, so this also shows that closing again loses
  // neither the layout nor the waiting error.
  table.close();
  EXPECT_TRUE(table.closed());
  EXPECT_TRUE(table.configured());
  EXPECT_EQ(table.check_batch(5).error().kind, CsvBatchError::Kind::HeldBack);
  ASSERT_TRUE(table.check_batch(5).ok());
  EXPECT_TRUE(table.read_rows(5).value().empty());
}

}  // namespace
}  // namespace zorva
