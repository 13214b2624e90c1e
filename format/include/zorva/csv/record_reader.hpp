// CSV records: a resumable tokenizer (comma delimiter, double-quote quoting with doubled quotes,
// CR, LF or CR LF record ends, lenient about malformed quoting, blank lines skipped) and the record
// reader that runs it over a file through a 64 KiB buffer, one record per call, under the row
// limits and the UTF-8 check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

// A record is refused when the raw input taken for it, or 3 bytes per content byte plus 56 bytes
// per field (what its fields will hold in memory), exceeds this.
inline constexpr std::uint64_t kCsvRowLimit = 67108864;
inline constexpr std::uint64_t kCsvContentByteCharge = 3;
inline constexpr std::uint64_t kCsvFieldCharge = 56;
// The tokenizer's output areas: content bytes and field ends per step.
inline constexpr std::size_t kCsvScratchBytes = 8192;
inline constexpr std::size_t kCsvScratchFields = 256;

using CsvRow = std::vector<std::string>;

// The record state machine. Never fails; it keeps its place inside a record between steps, so a
// record may span any number of input chunks and output flushes.
class CsvTokenizer {
 public:
  enum class Report : std::uint8_t {
    InputEmpty,      // every input byte taken; give more (or empty input at the end of the data)
    OutputFull,      // the content area is full; flush it and call again
    FieldEndsFull,   // the field-end area is full; flush it and call again
    RecordComplete,  // a record ended in this step
    End,             // no more records
  };
  struct Step {
    std::size_t taken = 0;    // input bytes consumed
    std::size_t written = 0;  // content bytes written to `out`
    std::size_t ends = 0;     // field ends written to `ends`, as offsets into this step's `out`
    Report report = Report::InputEmpty;
  };

  // Runs over `input`; an empty `input` means the data has ended (a record in progress is then
  // completed). Stops at the end of a record, when an output area is full, or when the input is
  // used up.
  Step step(std::string_view input, char* out, std::size_t out_capacity, std::size_t* ends,
            std::size_t ends_capacity) noexcept;

 private:
  enum class State : std::uint8_t {
    StartRecord,    // before a record: line ends are skipped
    StartField,     // after a delimiter, or at the first byte of a record
    InField,        // unquoted content
    InQuoted,       // inside quotes
    QuoteInQuoted,  // a quote met inside quotes: doubled, closing, or stray
  };
  State state_ = State::StartRecord;
};

// One open CSV file read record by record.
class CsvRecordReader {
 public:
  // `buffer_size` is the read size (tests shrink it to force refills at every byte).
  explicit CsvRecordReader(FileDescriptor fd, std::size_t buffer_size = kFileBufferSize);
  CsvRecordReader(CsvRecordReader&&) noexcept = default;
  CsvRecordReader& operator=(CsvRecordReader&&) noexcept = default;

  // Opens `path` read-only.
  static Result<CsvRecordReader, IoError> open(std::string_view path);

  // The next record, nullopt at the end of the input, or the error: a failed read (I/O), "CSV row
  // exceeds the 64 MiB safety limit", or "CSV row contains invalid UTF-8: ...". After an error
  // the reader must not be used again.
  Result<std::optional<CsvRow>, InterchangeError> read_record();

 private:
  struct Scratch {
    std::array<char, kCsvScratchBytes> bytes;
    std::array<std::size_t, kCsvScratchFields> ends;
  };

  FileDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<Scratch> scratch_;
  std::size_t capacity_ = 0;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool at_eof_ = false;
  CsvTokenizer tokenizer_;
  // The current record: its field contents back to back, and the end offset of each field.
  std::string content_;
  std::vector<std::size_t> ends_;
};

}  // namespace zorva
