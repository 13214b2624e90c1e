/*
 * Turns a file into CSV records in two layers. The tokenizer is a state machine that copies
 * unquoted content and field-end offsets into bounded output areas, and stops whenever input, room
 * or the record runs out. The reader supplies file chunks, gathers the output of successive steps
 * in one string and one offset list, and enforces the size limit along the way. Only a complete
 * record is checked as UTF-8 and cut into fields. Tokenizer state survives between steps, so a
 * chunk boundary may fall anywhere, even between two quotes.
 */
#include "zorva/csv/record_reader.hpp"

#include <cstring>
#include <utility>

#include "zorva/common/utf8.hpp"
#include "zorva/model/estimate.hpp"

namespace zorva {
namespace {

constexpr bool is_line_end(char c) noexcept {
  return c == '\r' || c == '\n';
}
// A quote is deliberately absent: inside a field that began without one, as in ab"c, it is
// ordinary content.
constexpr bool ends_unquoted_run(char c) noexcept {
  return c == ',' || c == '\r' || c == '\n';
}

// Bytes beyond this capacity are released after a record instead of being kept for the next one.
constexpr std::size_t kKeptContentCapacity = 1 << 20;
constexpr std::size_t kKeptFieldCapacity = 1 << 16;

}  // namespace

// Empty input means the end of the data, not a short read. The caller must pass the bytes after
// taken again in the next step, and must have saved the output by then, since each step writes
// from the start of both areas. Offsets in ends are therefore relative to this step's output.
CsvTokenizer::Step CsvTokenizer::step(std::string_view input, char* out, std::size_t out_capacity,
                                      std::size_t* ends, std::size_t ends_capacity) noexcept {
  Step s;
  auto end_field = [&]() noexcept {
    if (s.ends == ends_capacity) return false;
    ends[s.ends++] = s.written;
    return true;
  };
  if (input.empty()) {
    // The end of the data completes a record in progress; before a record there is nothing left.
    if (state_ == State::StartRecord) {
      s.report = Report::End;
      return s;
    }
    // A last record without a line end still counts, so "a,b" gives two fields and "a," gives "a"
    // and an empty one. An unclosed quoted field is ended here too.
    if (!end_field()) {
      s.report = Report::FieldEndsFull;
      return s;
    }
    // Back at the start state, the next empty input reports End instead of another record.
    state_ = State::StartRecord;
    s.report = Report::RecordComplete;
    return s;
  }

  const char* p = input.data();
  const std::size_t n = input.size();
  std::size_t i = 0;
  // Ends the current field at a delimiter or line end p[i]; false when the field-end area is full.
  auto finish = [&](Report& report) noexcept {
    // The delimiter is not consumed and the state is unchanged, so the next step meets the same
    // byte again and ends the field then.
    if (!end_field()) {
      report = Report::FieldEndsFull;
      return true;
    }
    const char c = p[i++];
    if (c == ',') {
      state_ = State::StartField;
      return false;
    }
    state_ = State::StartRecord;
    report = Report::RecordComplete;
    return true;
  };

  while (i < n) {
    const char c = p[i];
    switch (state_) {
      case State::StartRecord:
        // Line ends before a record are skipped. This absorbs the second half of CRLF and also
        // blank lines: "a\r\n\r\nb" gives two records.
        if (is_line_end(c)) {
          ++i;
        } else {
          // The byte is not consumed, so the next pass of the loop judges it as the start of a
          // field.
          state_ = State::StartField;
        }
        break;
      case State::StartField:
        if (c == '"') {
          ++i;
          state_ = State::InQuoted;
        } else if (ends_unquoted_run(c)) {
          if (finish(s.report)) {
            s.taken = i;
            return s;
          }
        } else {
          state_ = State::InField;
        }
        break;
      case State::InField: {
        const std::size_t room = out_capacity - s.written;
        std::size_t j = i;
        // Bounds the scan by the free output as well as the input: with n 100, i 90 and room 4 it
        // stops at 94.
        const std::size_t stop = n - i < room ? n : i + room;
        while (j < stop && !ends_unquoted_run(p[j])) ++j;
        std::memcpy(out + s.written, p + i, j - i);
        s.written += j - i;
        i = j;
        // The state stays InField, so the next chunk continues this field.
        if (i == n) break;
        // The delimiter is tested before reporting full output, because ending a field needs no
        // content room. Any other byte here means the room is used up.
        if (ends_unquoted_run(p[i])) {
          if (finish(s.report)) {
            s.taken = i;
            return s;
          }
          break;
        }
        s.taken = i;
        s.report = Report::OutputFull;
        return s;
      }
      case State::InQuoted: {
        const std::size_t room = out_capacity - s.written;
        const std::size_t span = n - i < room ? n - i : room;
        // Only a quote matters in this state, so commas and line ends are copied as content.
        const void* quote = std::memchr(p + i, '"', span);
        const std::size_t run =
            quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - (p + i)) : span;
        std::memcpy(out + s.written, p + i, run);
        s.written += run;
        i += run;
        if (i == n) break;
        // This may also be a quote just past the available room; it can be taken because it writes
        // nothing.
        if (p[i] == '"') {
          ++i;
          // Whether this quote closes the field or is half of a pair depends on the next byte,
          // which may be in another chunk.
          state_ = State::QuoteInQuoted;
          break;
        }
        s.taken = i;
        s.report = Report::OutputFull;
        return s;
      }
      case State::QuoteInQuoted:
        if (c == '"') {
          // A doubled quote stands for one quote.
          if (s.written == out_capacity) {
            s.taken = i;
            s.report = Report::OutputFull;
            return s;
          }
          out[s.written++] = '"';
          ++i;
          state_ = State::InQuoted;
        } else if (ends_unquoted_run(c)) {
          if (finish(s.report)) {
            s.taken = i;
            return s;
          }
        } else {
          // Text after the closing quote continues the field unquoted.
          state_ = State::InField;
        }
        break;
    }
  }
  s.taken = i;
  s.report = Report::InputEmpty;
  return s;
}

// A buffer size of zero is raised to one, since a zero-length read would be taken for the end of
// the file.
CsvRecordReader::CsvRecordReader(FileDescriptor fd, std::size_t buffer_size)
    : fd_(std::move(fd)),
      buffer_(std::make_unique<char[]>(buffer_size == 0 ? 1 : buffer_size)),
      scratch_(std::make_unique<Scratch>()),
      capacity_(buffer_size == 0 ? 1 : buffer_size) {}

Result<CsvRecordReader, IoError> CsvRecordReader::open(std::string_view path) {
  FileDescriptor fd = ZORVA_TRY(open_for_reading(path));
  return CsvRecordReader(std::move(fd));
}

Result<std::optional<CsvRow>, InterchangeError> CsvRecordReader::read_record() {
  content_.clear();
  ends_.clear();
  std::uint64_t consumed = 0;
  for (;;) {
    // Refills only after the whole buffer is consumed. At the end of the file the view below stays
    // empty, which makes the tokenizer finish the last record and then report End.
    if (position_ == filled_ && !at_eof_) {
      auto got = read_some(fd_.get(), buffer_.get(), capacity_);
      if (!got.ok()) return fail(InterchangeError::io(std::move(got.error())));
      position_ = 0;
      filled_ = got.value();
      at_eof_ = filled_ == 0;
    }
    const std::string_view input(buffer_.get() + position_, filled_ - position_);
    const CsvTokenizer::Step step = tokenizer_.step(input, scratch_->bytes.data(), kCsvScratchBytes,
                                                    scratch_->ends.data(), kCsvScratchFields);
    position_ += step.taken;
    // Both bounds are tested before this step's output is kept.
    consumed = saturating_add(consumed, step.taken);
    const std::uint64_t estimate =
        saturating_add(saturating_mul(kCsvContentByteCharge, content_.size() + step.written),
                       saturating_mul(kCsvFieldCharge, ends_.size() + step.ends));
    // Raw input is counted separately because quotes and skipped line ends add nothing to the
    // content but must still be bounded.
    if (consumed > kCsvRowLimit || estimate > kCsvRowLimit)
      return fail(InterchangeError::message("CSV row exceeds the 64 MiB safety limit"));
    const std::size_t base = content_.size();
    content_.append(scratch_->bytes.data(), step.written);
    // Rebases step offsets onto the record: with 4096 bytes already kept, an end of 10 becomes
    // 4106.
    for (std::size_t k = 0; k < step.ends; ++k) ends_.push_back(base + scratch_->ends[k]);
    if (step.report == CsvTokenizer::Report::End) return std::optional<CsvRow>();
    if (step.report == CsvTokenizer::Report::RecordComplete) break;
  }

  // Checked on the whole record, since a character may be split between two steps.
  if (const Utf8Scan scan = scan_utf8(content_); !scan.ok())
    return fail(
        InterchangeError::message("CSV row contains invalid UTF-8: " + utf8_fault_text(scan)));
  // The record is well-formed as a whole, but a delimiter may still fall inside a character (its
  // lead bytes end one field, its continuation bytes start the next): that field ends in the
  // middle of a sequence.
  for (std::size_t k = 0; k + 1 < ends_.size(); ++k) {
    const std::size_t end = ends_[k];
    // The content holds no delimiters, so bytes C3 and A9 in neighbouring fields look like one
    // valid character. With an end of 1, byte 1 is a continuation, the walk back reaches 0, and
    // index 0 is reported.
    if (end >= content_.size() || !is_utf8_continuation(static_cast<unsigned char>(content_[end])))
      continue;
    std::size_t lead = end;
    while (lead > 0 && is_utf8_continuation(static_cast<unsigned char>(content_[lead]))) --lead;
    return fail(InterchangeError::message(
        "CSV row contains invalid UTF-8: incomplete utf-8 byte sequence from index " +
        std::to_string(lead)));
  }

  CsvRow row;
  row.reserve(ends_.size());
  std::size_t start = 0;
  for (const std::size_t end : ends_) {
    // Ends are cumulative: "abcde" with ends 2, 2, 5 gives "ab", "" and "cde".
    row.emplace_back(content_.data() + start, end - start);
    start = end;
  }
  if (content_.capacity() > kKeptContentCapacity) std::string().swap(content_);
  if (ends_.capacity() > kKeptFieldCapacity) std::vector<std::size_t>().swap(ends_);
  return std::optional<CsvRow>(std::move(row));
}

}  // namespace zorva
