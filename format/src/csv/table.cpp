/*
 * Maps CSV rows to translation units through a column layout, and hands out rows in batches with
 * an id for each. The conversion functions treat a missing column, a short row and an empty cell
 * alike. The table draws rows from several places in a fixed order: requeued rows, a row still
 * waiting for its id, the first row read at opening, then the reader. Failures met after some rows
 * were collected are stored and raised by a later call, so those rows are not lost. A layout must
 * be set before rows are read.
 */
#include "zorva/csv/table.hpp"

#include <algorithm>
#include <unordered_map>

#include "zorva/common/unicode.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/model/vocab.hpp"
#include "zorva/registry/unit_id_rules.hpp"

namespace zorva {

// A negative column stands for "not in the layout". The sign is tested before the unsigned cast,
// which would otherwise turn -1 into a huge index. The view points into the row.
std::optional<std::string_view> csv_cell(const CsvRow& row, std::int64_t column) noexcept {
  if (column < 0 || static_cast<std::uint64_t>(column) >= row.size()) return std::nullopt;
  return std::string_view(row[static_cast<std::size_t>(column)]);
}

namespace {

std::string_view cell_or_empty(const CsvRow& row, std::int64_t column) noexcept {
  return csv_cell(row, column).value_or(std::string_view());
}

}  // namespace

TranslationStatus csv_row_status(std::string_view cell) noexcept {
  const std::string_view word = trim_white_space(cell);
  // The longest status word has 10 letters: anything longer is no status.
  char lowered[10];
  // This check also keeps the loop below within the fixed array.
  if (word.empty() || word.size() > sizeof lowered) return TranslationStatus::Unknown;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return parse_translation_status(std::string_view(lowered, word.size()))
      .value_or(TranslationStatus::Unknown);
}

// Charges 24 bytes per field on top of its content, so fields of 3 and 5 bytes count as 56. Many
// empty fields thus still fill a batch.
std::uint64_t csv_row_size(const CsvRow& row) noexcept {
  std::uint64_t total = 0;
  for (const std::string& field : row)
    total = saturating_add(total, saturating_add(field.size(), 24));
  return total;
}

namespace {

// Up to this many extra columns a row's extensions are merged by scanning.
constexpr std::size_t kScannedExtraColumns = 32;

// Every field but the targets.
Data unit_without_targets(const CsvLayout& layout, const CsvRow& row) {
  Data unit(std::string(cell_or_empty(row, layout.source_column)));
  unit.status = csv_row_status(cell_or_empty(row, layout.status_column));
  const std::string_view comment = trim_white_space(cell_or_empty(row, layout.comment_column));
  // A comment of white space alone adds no comment to the unit.
  if (!comment.empty()) {
    Comment c;
    c.context = std::string(comment);
    unit.comments.push_back(std::move(c));
  }
  // A repeated name keeps its first place and takes the later value. Long lists of extra columns
  // go through an index of the names, so a row costs time linear in its columns.
  auto& entries = unit.extensions.entries;
  if (layout.extra_columns.size() <= kScannedExtraColumns) {
    for (const auto& [name, column] : layout.extra_columns) {
      const std::string_view value = cell_or_empty(row, column);
      if (!value.empty()) set_extension(unit.extensions, name, std::string(value));
    }
    return unit;
  }
  // Maps each name to its position in entries. Columns a, b, a with values 1, 2, 3 give a=3, b=2.
  // The keys are views of names owned by the layout.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& [name, column] : layout.extra_columns) {
    const std::string_view value = cell_or_empty(row, column);
    // An empty cell is skipped before the lookup, so it cannot erase the value of an earlier
    // column with the same name.
    if (value.empty()) continue;
    auto [found, inserted] = index.try_emplace(name, entries.size());
    if (inserted) {
      entries.emplace_back(name, std::string(value));
    } else {
      entries[found->second].second = std::string(value);
    }
  }
  return unit;
}

}  // namespace

Data csv_row_to_unit_at(const CsvLayout& layout, const CsvRow& row, std::int64_t target_column) {
  Data unit = unit_without_targets(layout, row);
  const std::string_view text = cell_or_empty(row, target_column);
  if (!text.empty()) unit.target = std::string(text);
  return unit;
}

// Searches from the back so that the last column of a repeated locale wins, in agreement with
// csv_target_locales. The -1 for an unknown locale reads as an absent cell, leaving the target
// unset.
std::int64_t csv_target_column(const CsvLayout& layout, std::string_view locale) noexcept {
  const auto& columns = layout.target_columns;
  auto last = std::find_if(columns.rbegin(), columns.rend(),
                           [&](const auto& column) { return column.first == locale; });
  return last != columns.rend() ? last->second : -1;
}

// A repeated locale keeps its first place but takes its last column: (de,2), (fr,3), (de,4) gives
// (de,4), (fr,3). The views borrow from the layout, which must outlive the result.
std::vector<std::pair<std::string_view, std::int64_t>> csv_target_locales(const CsvLayout& layout) {
  std::vector<std::pair<std::string_view, std::int64_t>> locales;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& [locale, column] : layout.target_columns) {
    auto [found, inserted] = index.try_emplace(locale, locales.size());
    if (inserted) {
      locales.emplace_back(locale, column);
    } else {
      locales[found->second].second = column;
    }
  }
  return locales;
}

// With a locale, the text goes into the unit's single target; with null, each named target column
// gets an entry in targets, even when its cell is empty.
Data csv_row_to_unit(const CsvLayout& layout, const CsvRow& row, const std::string* target_locale) {
  if (target_locale)
    return csv_row_to_unit_at(layout, row, csv_target_column(layout, *target_locale));
  Data unit = unit_without_targets(layout, row);
  unit.targets.reserve(layout.target_columns.size());
  for (const auto& [locale, column] : layout.target_columns) {
    if (locale.empty()) continue;
    TargetData target;
    const std::string_view text = cell_or_empty(row, column);
    if (!text.empty()) target.text = std::string(text);
    // The row has one status cell, so its value is copied to every target.
    target.status = unit.status;
    unit.targets.emplace_back(locale, std::move(target));
  }
  return unit;
}

// The registry is built from the member, as the parameter has been moved from by then; temp_dir_
// must therefore stay declared before unit_ids_.
CsvTable::CsvTable(CsvRecordReader reader, std::string temp_dir)
    : reader_(std::move(reader)), temp_dir_(std::move(temp_dir)), unit_ids_(temp_dir_) {}

Result<CsvTable, InterchangeError> CsvTable::from_reader(CsvRecordReader reader,
                                                         std::string temp_dir) {
  CsvTable table(std::move(reader), std::move(temp_dir));
  // The first record is read ahead and kept for read_rows, so a fault in it already fails the
  // opening.
  table.first_row_ = ZORVA_TRY(table.reader_->read_record());
  return table;
}

// The flag in the error is true when the file could not be opened and false when its first record
// could not be read.
Result<CsvTable, CsvOpenError> CsvTable::open(std::string_view path, std::string temp_dir) {
  auto reader = CsvRecordReader::open(path);
  if (!reader.ok())
    return fail(CsvOpenError{true, InterchangeError::io(std::move(reader.error()))});
  auto table = from_reader(std::move(reader).value(), std::move(temp_dir));
  if (!table.ok()) return fail(CsvOpenError{false, std::move(table.error())});
  return std::move(table).value();
}

void CsvTable::close() {
  reader_.reset();
  first_row_.reset();
  requeued_.clear();
  unidentified_.reset();
  registry_failure_.reset();
  unit_ids_ = UnitIdRegistry(temp_dir_);
}

// Dropping the reader ends all further reading; the message waits until the rows that came before
// the failure are delivered.
void CsvTable::stop_with(std::string text) {
  reader_.reset();
  held_back_ = std::move(text);
}

Status<CsvBatchError> CsvTable::check_batch(std::uint64_t batch_size) {
  if (batch_size < 1 || batch_size > kCsvMaxBatchSize) {
    return fail(CsvBatchError{CsvBatchError::Kind::BatchSize,
                              "batch_size must be between 1 and 16384", std::nullopt});
  }
  // The stored failure may surface only when no earlier row is still waiting. It is cleared as it
  // is raised, so it is reported once.
  if (held_back_ && requeued_.empty() && !unidentified_) {
    std::string text = std::move(*held_back_);
    held_back_.reset();
    return fail(CsvBatchError{CsvBatchError::Kind::HeldBack, std::move(text), std::nullopt});
  }
  if (!layout_) {
    return fail(
        CsvBatchError{CsvBatchError::Kind::NoLayout, "CSV reader requires a layout", std::nullopt});
  }
  return {};
}

// Expects check_batch to have passed, since the layout is dereferenced without a test. An empty
// batch returned as success means that no rows are left.
Result<std::vector<CsvIdentifiedRow>, CsvBatchError> CsvTable::read_rows(std::uint64_t batch_size) {
  std::vector<CsvIdentifiedRow> batch;
  batch.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, 256)));
  std::uint64_t total = 0;
  // Tested before a row is added, so a batch can exceed the byte limit by its last row, and one
  // oversized row still gets through.
  auto full = [&] { return batch.size() >= batch_size || total >= kCsvBatchRowBytes; };

  // Requeued rows already carry ids, so they bypass the registry and do not advance the row
  // counter.
  while (!requeued_.empty() && !full()) {
    total = saturating_add(total, csv_row_size(requeued_.front().row));
    batch.push_back(std::move(requeued_.front()));
    requeued_.pop_front();
  }
  while (!full()) {
    CsvRow row;
    if (unidentified_) {
      if (registry_failure_) {
        // The failure met by this row after the rows handed out before it: raised now, once.
        if (!batch.empty()) break;
        IoError error = std::move(*registry_failure_);
        registry_failure_.reset();
        return fail(
            CsvBatchError{CsvBatchError::Kind::Registry, error.display(), std::move(error)});
      }
      // Without a stored failure the row tries again for an id, which happens on the call after a
      // registry error was raised.
      row = std::move(*unidentified_);
      unidentified_.reset();
    } else if (first_row_) {
      row = std::move(*first_row_);
      first_row_.reset();
    } else if (!reader_) {
      break;
    } else {
      auto record = reader_->read_record();
      if (!record.ok()) {
        // Rows already in the batch are still returned; the error comes out below only if there
        // are none.
        stop_with(error_text(record.error()));
        break;
      }
      if (!record.value()) {
        reader_.reset();
        break;
      }
      row = std::move(*record.value());
    }
    auto id =
        resolve_tabular_id(unit_ids_, csv_cell(row, layout_->id_column), "csv", rows_identified_);
    if (!id.ok()) {
      // A failed registry refuses all further work, so giving the rows of this call again would
      // only fail again: they are handed out now, and the row without an id raises the failure
      // when it leads a call.
      unidentified_ = std::move(row);
      IoError error = std::move(id.error());
      if (!batch.empty()) {
        registry_failure_ = std::move(error);
        break;
      }
      return fail(CsvBatchError{CsvBatchError::Kind::Registry, error.display(), std::move(error)});
    }
    // Advances only on success, so a row that is retried is resolved under the same number.
    ++rows_identified_;
    total = saturating_add(total, csv_row_size(row));
    batch.push_back(CsvIdentifiedRow{std::move(id).value(), std::move(row)});
  }
  // Reached with an empty batch when reading failed before any row could be added; there is
  // nothing to deliver first, so the failure is raised at once.
  if (batch.empty() && held_back_) {
    std::string text = std::move(*held_back_);
    held_back_.reset();
    return fail(CsvBatchError{CsvBatchError::Kind::HeldBack, std::move(text), std::nullopt});
  }
  return batch;
}

// Puts the rows ahead of those already waiting and keeps their order: returning 2, 3 while 4 waits
// gives 2, 3, 4.
void CsvTable::requeue(std::vector<CsvIdentifiedRow> rows) {
  requeued_.insert(requeued_.begin(), std::make_move_iterator(rows.begin()),
                   std::make_move_iterator(rows.end()));
}

}  // namespace zorva
