// CSV tables as translation units: the column layout, the unit built from one row, and the source
// that hands out identified rows in batches (the native state of a CsvReader).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/csv/record_reader.hpp"
#include "zorva/model/records.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {

// Columns are 0-based field positions; a negative column, or one not less than a row's field
// count, reads as an empty cell of that row.
struct CsvLayout {
  std::int64_t source_column = -1;
  std::vector<std::pair<std::string, std::int64_t>> target_columns;  // locale, column
  std::int64_t id_column = -1;
  std::int64_t status_column = -1;
  std::int64_t comment_column = -1;
  std::vector<std::pair<std::string, std::int64_t>> extra_columns;  // extension name, column

  bool operator==(const CsvLayout&) const = default;
};

// The cell of a row at a column; nullopt when the row has no such column.
std::optional<std::string_view> csv_cell(const CsvRow& row, std::int64_t column) noexcept;

// A status cell trimmed of white space and with ASCII letters lower-cased, read as a status word;
// anything else (the empty cell included) is unknown.
TranslationStatus csv_row_status(std::string_view cell) noexcept;

// The row's weight in the batch bound: each field's length plus 24, saturating.
std::uint64_t csv_row_size(const CsvRow& row) noexcept;

// The last target column of `locale` (compared byte for byte), or -1 when the layout has none.
std::int64_t csv_target_column(const CsvLayout& layout, std::string_view locale) noexcept;
// Each target locale once, in the order of its first column, with its last column: the entries of
// a row's per-locale dict, where a later column of a locale replaces the value of an earlier one.
std::vector<std::pair<std::string_view, std::int64_t>> csv_target_locales(const CsvLayout& layout);

// The unit of a row. Without `target_locale`, every target column with a non-empty locale becomes a
// `targets` entry; with it, the cell of the last column of exactly that locale becomes `target`
// when not empty.
Data csv_row_to_unit(const CsvLayout& layout, const CsvRow& row,
                     const std::string* target_locale = nullptr);
// The unit for one target locale whose column is already known: `target` is the cell of
// `target_column` when not empty, and there are no `targets` entries.
Data csv_row_to_unit_at(const CsvLayout& layout, const CsvRow& row, std::int64_t target_column);

// A row with the unit id it was given.
struct CsvIdentifiedRow {
  std::string unit_id;
  CsvRow row;

  bool operator==(const CsvIdentifiedRow&) const = default;
};

inline constexpr std::uint64_t kCsvMaxBatchSize = 16384;
// A batch ends with the row that brings its total row size to this many bytes or more.
inline constexpr std::uint64_t kCsvBatchRowBytes = 16777216;

struct CsvBatchError {
  enum class Kind : std::uint8_t {
    BatchSize,  // "batch_size must be between 1 and 16384"
    HeldBack,   // the text of an error met after the rows of an earlier batch
    NoLayout,   // "CSV reader requires a layout"
    Registry,   // the unit-id registry failed (`io`)
  };
  Kind kind;
  std::string text;
  std::optional<IoError> io;
};

// Why a table could not be opened: the file itself (`opening`), or its first record.
struct CsvOpenError {
  bool opening = false;
  InterchangeError error;
};

// A CSV file being read as rows: the record reader (absent once closed), the first record kept for
// inspection, the layout, the unit ids handed out, and an error held back for the next batch.
class CsvTable {
 public:
  // Opens `path` and reads its first record. `temp_dir` is where the unit-id registry spills.
  static Result<CsvTable, CsvOpenError> open(std::string_view path, std::string temp_dir);
  // Over an open descriptor (tests); reads the first record.
  static Result<CsvTable, InterchangeError> from_reader(CsvRecordReader reader,
                                                        std::string temp_dir);

  CsvTable(CsvTable&&) noexcept = default;
  CsvTable& operator=(CsvTable&&) noexcept = default;

  bool closed() const noexcept { return !reader_.has_value(); }
  const std::optional<CsvRow>& first_row() const noexcept { return first_row_; }
  bool configured() const noexcept { return layout_.has_value(); }
  const CsvLayout& layout() const noexcept { return *layout_; }
  const std::optional<std::string>& held_back() const noexcept { return held_back_; }
  std::uint64_t rows_identified() const noexcept { return rows_identified_; }

  void configure(CsvLayout layout) { layout_ = std::move(layout); }
  void drop_first_row() noexcept { first_row_.reset(); }

  // Closes the file, drops the first record and every row read but not handed out, and starts a
  // new empty registry. The layout, a held-back error and the row count stay.
  void close();
  // Closes the file and holds `text` back for the next batch call.
  void stop_with(std::string text);

  // The checks a batch call makes before reading: the batch size, then an error held back (given
  // once, only when no row read before it still waits), then the layout.
  Status<CsvBatchError> check_batch(std::uint64_t batch_size);

  // The next rows, each with a unique unit id: at most `batch_size` of them and as many as bring
  // their total row size to 16777216 bytes. At the end of the input the file is closed; a failed
  // record closes it and is held back (raised at once when no row came before it). Call after
  // check_batch. When the registry fails, the rows identified before in this call are handed out
  // and the row left without an id waits; the failure is raised when that row leads a call (a
  // failed registry refuses all further work, so every later call fails too).
  Result<std::vector<CsvIdentifiedRow>, CsvBatchError> read_rows(std::uint64_t batch_size);

  // Puts rows handed out by read_rows back in front of the rest, in order (their conversion
  // failed); the next read_rows gives them again.
  void requeue(std::vector<CsvIdentifiedRow> rows);

 private:
  CsvTable(CsvRecordReader reader, std::string temp_dir);

  std::optional<CsvRecordReader> reader_;
  std::optional<CsvRow> first_row_;
  std::optional<CsvLayout> layout_;
  std::string temp_dir_;
  UnitIdRegistry unit_ids_;
  std::optional<std::string> held_back_;
  std::uint64_t rows_identified_ = 0;
  // Rows read but not handed out: identified ones whose conversion failed, and the row whose id
  // could not be given.
  std::deque<CsvIdentifiedRow> requeued_;
  std::optional<CsvRow> unidentified_;
  // The registry's failure for that row, when rows came before it in the call that met it.
  std::optional<IoError> registry_failure_;
};

}  // namespace zorva
