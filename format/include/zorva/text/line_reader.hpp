// The line reader of the native text format: bytes of a file (or of a memory buffer) become
// significant lines, and the items of one block are handed out one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/common/file.hpp"
#include "zorva/common/result.hpp"
#include "zorva/text/parse_error.hpp"
#include "zorva/text/syntax.hpp"

namespace zorva {

struct ParserOptions {
  std::uint64_t max_line_bytes =
      1048576;                     // a line's bytes without its LF, a CR before the LF counted
  std::uint64_t max_nesting = 16;  // deepest accepted depth (indentation / 2)
  std::size_t buffer_size =
      kFileBufferSize;  // bytes per read; tests use small ones to cross refills
};

// A file descriptor or a borrowed memory buffer, read sequentially through one buffer.
class LineReader {
 public:
  LineReader(FileDescriptor file, const ParserOptions& options);
  // Reads `data`, which must outlive the reader, as if it were a file.
  LineReader(std::string_view data, const ParserOptions& options);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  // The next significant line (blank and comment lines are skipped), or nothing at the end of the
  // input. The line's text stays valid until the next call.
  Result<std::optional<LogicalLine>, TextParseError> read_logical_line();
  // The same into `line`: true with the line, false at the end of the input.
  Result<bool, TextParseError> read_logical_line(LogicalLine& line);

  std::uint64_t lines_read() const noexcept { return lines_read_; }
  std::uint64_t bytes_consumed() const noexcept { return bytes_consumed_; }
  // Column 1 of the line after the last line read, at the current offset (end-of-input errors).
  SourceSpan next_line_span() const noexcept;

  void close() noexcept { file_.reset(); }

 private:
  // One physical line (CR removed), or nothing at the end of the input.
  Result<bool, TextParseError> read_physical_line(std::string_view& text);
  // The next line when it is a plain significant one: whole in the buffer, ASCII, within the line
  // limit, without a CR, at an allowed indentation and neither blank nor a comment. Empty lines
  // before it are skipped. False, with nothing more consumed, for any other line, which then takes
  // the general path.
  bool take_plain_line(LogicalLine& line) noexcept;
  Result<std::size_t, TextParseError> refill();

  FileDescriptor file_;
  const char* memory_ = nullptr;
  std::size_t memory_left_ = 0;
  std::uint64_t max_line_bytes_;
  std::uint64_t max_nesting_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  std::string line_;  // a line that crosses refills, reused between lines
  std::uint64_t lines_read_ = 0;
  std::uint64_t bytes_consumed_ = 0;
};

// One step of a block: an item at the block's item depth, or its closing brace.
struct BlockItem {
  bool end = false;
  TextItem item;        // when !end
  SourceSpan end_span;  // when end: the closing brace
};

// Reads the next line of a block whose items stand at `depth` (its opening line at depth - 1).
Status<TextParseError> next_block_item(LineReader& reader, std::uint64_t depth,
                                       std::string_view block_name, BlockItem& out);

// "expected {} spaces of indentation, found {}" when the line is not at `depth`.
Status<TextParseError> check_indentation(const LogicalLine& line, std::uint64_t depth);

// Builders of the decoders' errors.
TextParseError expect_form_error(const TextItem& item, TextItemForm form);  // "{} must be a {}"
TextParseError value_kind_error(std::string_view name, PropertyValueKind kind,
                                const SourceSpan& span);  // "{} requires a {}"
TextParseError unknown_field_error(const TextItem& item, std::string_view block_name);
TextParseError duplicate_field_error(std::string_view name, const SourceSpan& span);
TextParseError duplicate_key_error(std::string_view kind_word, std::string_view key,
                                   const SourceSpan& span);
TextParseError missing_field_error(std::string_view block_name, std::string_view field,
                                   const SourceSpan& brace);
TextParseError parse_error_from_io(const SourceSpan& span, const IoError& error);

}  // namespace zorva
