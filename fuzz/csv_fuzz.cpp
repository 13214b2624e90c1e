// Fuzzes the CSV record reader: the records read through a tiny buffer (a refill at every few
// bytes) and through the full 64 KiB buffer must both equal those of a plain whole-input splitter,
// record for record, and a record is refused for UTF-8 exactly when its fields are not all
// well-formed. Every record read is also turned into units through a fixed layout.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/common/utf8.hpp"
#include "zorva/csv/record_reader.hpp"
#include "zorva/csv/table.hpp"

namespace {

using zorva::CsvRow;

// Records of the whole input: comma delimiter, double quotes with doubled quotes, CR or LF ending a
// record, line ends before a record skipped, text after a closing quote kept.
std::vector<CsvRow> split_whole(std::string_view in) {
  std::vector<CsvRow> out;
  std::size_t i = 0;
  const std::size_t n = in.size();
  for (;;) {
    while (i < n && (in[i] == '\r' || in[i] == '\n')) ++i;
    if (i == n) return out;
    CsvRow row(1);
    bool quoted = false;
    bool ended = false;
    bool field_start = true;
    while (i < n && !ended) {
      const char c = in[i++];
      if (quoted) {
        if (c != '"') {
          row.back() += c;
        } else if (i < n && in[i] == '"') {
          row.back() += '"';
          ++i;
        } else {
          quoted = false;
        }
        continue;
      }
      if (c == ',') {
        row.emplace_back();
        field_start = true;
        continue;
      }
      if (c == '\r' || c == '\n') {
        ended = true;
        continue;
      }
      if (c == '"' && field_start) {
        quoted = true;
        field_start = false;
        continue;
      }
      field_start = false;
      row.back() += c;
    }
    out.push_back(std::move(row));
  }
}

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "csv fuzz finding: %s\n", what);
  std::abort();
}

std::vector<std::variant<CsvRow, std::string>> read_all(std::string_view data, std::size_t size) {
  zorva::FileDescriptor fd(memfd_create("csv-fuzz", MFD_CLOEXEC));
  if (!fd.valid() || !zorva::write_all(fd.get(), data).ok() || lseek(fd.get(), 0, SEEK_SET) != 0)
    std::abort();
  zorva::CsvRecordReader reader(std::move(fd), size);
  std::vector<std::variant<CsvRow, std::string>> out;
  for (;;) {
    auto next = reader.read_record();
    if (!next.ok()) {
      out.emplace_back(zorva::error_text(next.error()));
      return out;
    }
    if (!next.value()) return out;
    out.emplace_back(std::move(*next.value()));
  }
}

bool all_fields_valid(const CsvRow& row) {
  for (const std::string& field : row)
    if (!zorva::is_valid_utf8(field)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t buffer = 1 + bytes[0] % 16;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  const std::vector<CsvRow> expected = split_whole(data);
  const auto small = read_all(data, buffer);
  const auto large = read_all(data, zorva::kFileBufferSize);
  if (small != large) finding("buffer size changes the records");

  zorva::CsvLayout layout;
  layout.source_column = 0;
  layout.target_columns = {{"de", 1}, {"", 2}};
  layout.id_column = 3;
  layout.status_column = 2;
  layout.comment_column = 1;
  layout.extra_columns = {{"x", 4}, {"x", 0}};
  const std::string locale = "de";

  for (std::size_t k = 0; k < small.size(); ++k) {
    if (k >= expected.size()) finding("a record more than the plain splitter");
    if (const auto* error = std::get_if<std::string>(&small[k])) {
      if (k + 1 != small.size()) finding("reading went on after an error");
      if (error->rfind("CSV row contains invalid UTF-8: ", 0) != 0) finding("unexpected error");
      if (all_fields_valid(expected[k])) finding("a well-formed record refused");
      return 0;
    }
    const CsvRow& row = std::get<CsvRow>(small[k]);
    if (row != expected[k]) finding("record differs from the plain splitter");
    if (!all_fields_valid(row)) finding("ill-formed field handed out");
    (void)zorva::csv_row_to_unit(layout, row);
    (void)zorva::csv_row_to_unit(layout, row, &locale);
  }
  if (small.size() != expected.size()) finding("records missing");
  return 0;
}
