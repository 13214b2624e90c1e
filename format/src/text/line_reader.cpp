/*
 * Reads text from a descriptor or a memory range through one fixed buffer and hands it out as
 * logical lines, with comments and blank lines dropped and UTF-8, indentation and limits checked.
 * read_logical_line tries take_plain_line on the buffered bytes and otherwise uses
 * read_physical_line, which calls refill. Both paths must advance position_, bytes_consumed_ and
 * lines_read_ together, since error positions come from them. next_block_item turns lines into
 * block items or the closing brace, and the functions after it build error values. Text views in a
 * line last only until the next read.
 */
#include "zorva/text/line_reader.hpp"

#include <cstring>

#include "zorva/common/quote.hpp"
#include "zorva/common/utf8.hpp"

namespace zorva {

namespace {

// With a size of 0 each refill would get no bytes, and that reads as end of input.
std::size_t checked_buffer_size(std::size_t size) noexcept {
  return size == 0 ? 1 : size;
}

}  // namespace

// The buffer starts uninitialised; only the bytes from position_ up to filled_ hold input.
LineReader::LineReader(FileDescriptor file, const ParserOptions& options)
    : file_(std::move(file)),
      max_line_bytes_(options.max_line_bytes),
      max_nesting_(options.max_nesting),
      buffer_size_(checked_buffer_size(options.buffer_size)),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_size_)) {}

// Keeps a pointer to the caller's data, which must outlive the reader. The bytes still pass
// through the buffer, so both sources share the same line code.
LineReader::LineReader(std::string_view data, const ParserOptions& options)
    : memory_(data.data()),
      memory_left_(data.size()),
      max_line_bytes_(options.max_line_bytes),
      max_nesting_(options.max_nesting),
      buffer_size_(checked_buffer_size(options.buffer_size)),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_size_)) {}

// Points at column 1 of the first line not yet read. It serves errors that have no line of their
// own, such as end of input or a failed read.
SourceSpan LineReader::next_line_span() const noexcept {
  return SourceSpan::at(SourcePosition{lines_read_ + 1, 1, bytes_consumed_});
}

// Overwrites the buffer, so it may be called only when its bytes are used up, and earlier views
// into it become invalid. A result of 0 means end of input.
Result<std::size_t, TextParseError> LineReader::refill() {
  position_ = 0;
  filled_ = 0;
  if (memory_ != nullptr) {
    const std::size_t n = memory_left_ < buffer_size_ ? memory_left_ : buffer_size_;
    if (n > 0) std::memcpy(buffer_.get(), memory_, n);
    memory_ += n;
    memory_left_ -= n;
    filled_ = n;
    return n;
  }
  // Without a valid descriptor there is nothing to read, which counts as end of input.
  if (!file_.valid()) return std::size_t{0};
  auto got = read_some(file_.get(), buffer_.get(), buffer_size_);
  if (!got.ok()) return fail(parse_error_from_io(next_line_span(), got.error()));
  filled_ = got.value();
  return filled_;
}

// On success text views either the buffer or line_, and both are reused by the next read. False
// means end of input.
Result<bool, TextParseError> LineReader::read_physical_line(std::string_view& text) {
  // Taken before the loop, because bytes_consumed_ moves with each chunk while errors need the
  // start of the line.
  const std::uint64_t number = lines_read_ + 1;
  const std::uint64_t start = bytes_consumed_;
  line_.clear();
  bool complete = false;
  while (!complete) {
    if (position_ == filled_) {
      const std::size_t got = ZORVA_TRY(refill());
      if (got == 0) break;
    }
    const char* avail = buffer_.get() + position_;
    const std::size_t n = filled_ - position_;
    const void* lf = std::memchr(avail, '\n', n);
    const std::size_t t = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - avail) : n;
    // Tested before anything is appended, so line_ stays within the limit and the subtraction
    // below cannot wrap. The LF does not count towards the limit, but a CR in front of it does.
    if (line_.size() + t > max_line_bytes_) {
      // Keep only the bytes within the limit; nothing more of this line is read.
      line_.append(avail, static_cast<std::size_t>(max_line_bytes_ - line_.size()));
      // The kept part may end inside a multi-byte character, so the reported position is the end
      // of its last whole valid character.
      const Utf8Scan prefix = scan_utf8(line_);
      std::string message = "line exceeds ";
      message += std::to_string(max_line_bytes_);
      message += " bytes";
      return fail(TextParseError{
          std::move(message),
          SourceSpan::at(SourcePosition{number, prefix.chars + 1, start + prefix.valid}),
          ParseErrorKind::LineTooLong});
    }
    if (lf) {
      if (line_.empty()) {
        text = std::string_view(avail, t);  // the whole line lies in the buffer: no copy
      } else {
        line_.append(avail, t);
        text = line_;
      }
      position_ += t + 1;
      bytes_consumed_ += t + 1;
      complete = true;
    } else {
      // The next refill overwrites the buffer, so the unfinished part of the line is saved in
      // line_ first.
      line_.append(avail, n);
      position_ += n;
      bytes_consumed_ += n;
    }
  }
  // A last line without LF still counts as a line, while input that ends right after an LF gives
  // no extra empty one.
  if (!complete) {
    if (line_.empty()) return false;  // end of input; lines_read stays
    text = line_;
  }
  lines_read_ = number;
  // Removes one CR from the view only. bytes_consumed_ already includes it, so later offsets stay
  // true to the input.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return true;
}

// Fast path for an ASCII line that lies whole in the buffer. False is not an error: apart from
// skipped empty lines nothing has been consumed, so the general path reads the same line again and
// reports what is wrong. What is accepted here must give the same result there.
bool LineReader::take_plain_line(LogicalLine& line) noexcept {
  // Empty lines before it are skipped here, as the general path would skip them.
  while (position_ < filled_ && buffer_[position_] == '\n') {
    ++position_;
    ++bytes_consumed_;
    ++lines_read_;
  }
  const char* avail = buffer_.get() + position_;
  const std::size_t n = filled_ - position_;
  // The LF must come within the line limit (the bytes before it are the line).
  const std::size_t reach =
      n <= max_line_bytes_ ? n : static_cast<std::size_t>(max_line_bytes_) + 1;
  // Up to the first LF or non-ASCII byte, sixteen bytes per step; the last few bytes of the buffer
  // one at a time.
  std::size_t t = 0;
  // Steps only while sixteen bytes remain within reach, so a load never goes past filled_.
  for (; t + 16 <= reach; t += 16) {
    const Bytes16 bytes = Bytes16::load(avail + t);
    const unsigned flagged = (bytes.equal('\n') | bytes.non_ascii()).mask();
    if (flagged != 0) {
      // The first flagged byte decides. If it is not an LF, a non-ASCII byte comes before the end
      // of the line and the general path has to count characters. With t at 16 and the flag at 3,
      // t becomes 19.
      t += first_in_mask(flagged);
      if (avail[t] != '\n') return false;
      goto found;
    }
  }
  // Running out of bytes here means that the line continues beyond the buffer or is over the
  // limit.
  for (;; ++t) {
    if (t >= reach) return false;
    const auto c = static_cast<unsigned char>(avail[t]);
    if (c == '\n') break;
    if (c >= 0x80) return false;
  }
found:
  if (t > 0 && avail[t - 1] == '\r') return false;
  std::size_t indent = 0;
  while (indent < t && avail[indent] == ' ') ++indent;
  // Blank lines, comments, TABs, odd indentation and too deep nesting are left to the general
  // path, which skips the line or builds the error.
  if (indent == t || avail[indent] == '\t' || avail[indent] == '#' || indent % 2 != 0 ||
      indent / 2 > max_nesting_)
    return false;
  std::size_t end = t;
  while (avail[end - 1] == ' ') --end;  // stops at the character at `indent` at the latest
  line.text = std::string_view(avail, t);
  line.line_number = lines_read_ + 1;
  line.start_offset = bytes_consumed_;
  line.end_offset = bytes_consumed_ + t;
  line.indent = static_cast<std::uint32_t>(indent);
  line.depth = static_cast<std::uint32_t>(indent / 2);
  line.content_len = end - indent;
  line.chars = t;  // ASCII: a character per byte
  // The line is consumed only now, after the last test that could return false.
  position_ += t + 1;
  bytes_consumed_ += t + 1;
  lines_read_ = line.line_number;
  return true;
}

Result<std::optional<LogicalLine>, TextParseError> LineReader::read_logical_line() {
  LogicalLine line;
  const bool got = ZORVA_TRY(read_logical_line(line));
  if (!got) return std::optional<LogicalLine>();
  return std::optional<LogicalLine>(line);
}

// Loops over comments and blank lines until there is a line with content. False means end of
// input.
Result<bool, TextParseError> LineReader::read_logical_line(LogicalLine& line) {
  for (;;) {
    if (position_ < filled_ && take_plain_line(line)) return true;
    // Read after take_plain_line, which may have skipped empty lines and moved the offset even
    // when it returned false.
    const std::uint64_t start = bytes_consumed_;
    std::string_view text;
    const bool got = ZORVA_TRY(read_physical_line(text));
    if (!got) return false;
    const std::uint64_t number = lines_read_;

    // Comes before the comment test, so invalid bytes inside a comment are an error too.
    const Utf8Scan valid = scan_utf8(text);
    if (!valid.ok()) {
      return fail(TextParseError{
          "input is not valid UTF-8",
          SourceSpan::at(SourcePosition{number, valid.chars + 1, start + valid.valid}),
          ParseErrorKind::InvalidUtf8});
    }

    std::size_t indent = 0;
    while (indent < text.size() && text[indent] == ' ') ++indent;
    // Looks past TABs as well, so a comment indented with TABs or an odd number of spaces is
    // skipped, not reported.
    std::size_t first = indent;  // first character that is neither a space nor a TAB
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
    if (first < text.size() && text[first] == '#') continue;  // comment

    const SourceSpan at_indent = SourceSpan::at(SourcePosition{number, indent + 1, start + indent});
    if (indent < text.size() && text[indent] == '\t')
      return fail(TextParseError{"tab characters are not permitted in indentation", at_indent,
                                 ParseErrorKind::Indentation});
    // Runs before the blank test, so a line of two spaces is skipped but a line of three is an
    // error.
    if (indent % 2 != 0)
      return fail(TextParseError{"indentation must use multiples of two spaces", at_indent,
                                 ParseErrorKind::Indentation});
    const std::uint64_t depth = indent / 2;
    if (depth > max_nesting_) {
      std::string message = "nesting depth ";
      message += std::to_string(depth);
      message += " exceeds configured limit ";
      message += std::to_string(max_nesting_);
      return fail(TextParseError{std::move(message), at_indent, ParseErrorKind::NestingTooDeep});
    }
    // Trailing spaces are left out of the content but stay in text: "  ab " has indent 2,
    // content_len 2 and five bytes of text.
    std::size_t end = text.size();
    while (end > indent && text[end - 1] == ' ') --end;
    if (end == indent) continue;  // blank

    line.text = text;
    line.line_number = number;
    line.start_offset = start;
    line.end_offset = start + text.size();
    line.indent = static_cast<std::uint32_t>(indent);
    line.depth = static_cast<std::uint32_t>(depth);
    line.content_len = end - indent;
    line.chars = valid.chars;
    return true;
  }
}

// The depth counts steps of two spaces, so depth 2 asks for 4 spaces.
Status<TextParseError> check_indentation(const LogicalLine& line, std::uint64_t depth) {
  if (line.depth == depth) return {};
  std::string message = "expected ";
  message += std::to_string(2 * depth);
  message += " spaces of indentation, found ";
  message += std::to_string(line.indent);
  return fail(
      parse_error_span(ParseErrorKind::Indentation, std::move(message), line_content_span(line)));
}

// depth is that of the items in the block, and the closing brace belongs one level above: items at
// depth 1 end with a brace at depth 0.
Status<TextParseError> next_block_item(LineReader& reader, std::uint64_t depth,
                                       std::string_view block_name, BlockItem& out) {
  LogicalLine line;
  const bool got = ZORVA_TRY(reader.read_logical_line(line));
  if (!got) {
    std::string message = "unclosed ";
    message += block_name;
    message += " block";
    return fail(
        TextParseError{std::move(message), reader.next_line_span(), ParseErrorKind::UnclosedBlock});
  }
  // Tested before the general indentation check, so that a misplaced brace is reported with the
  // name of its block.
  if (line.content() == "}") {
    const std::uint64_t brace = line.start_offset + line.indent;
    SourceSpan span{brace, brace + 1, SourcePosition{line.line_number, line.indent + 1u, brace},
                    SourcePosition{line.line_number, line.indent + 2u, brace + 1}};
    // Adding 1 to the line's depth avoids subtracting from a depth of 0.
    if (line.depth + 1 != depth) {
      std::string message = "closing brace for ";
      message += block_name;
      message += " has the wrong indentation";
      return fail(TextParseError{std::move(message), span, ParseErrorKind::Indentation});
    }
    out.end = true;
    out.end_span = span;
    return {};
  }
  if (line.depth != depth) ZORVA_TRY(check_indentation(line, depth));
  // Callers reuse out from step to step, so the flag is written each time. end_span has a meaning
  // only while end is true.
  out.end = false;
  return parse_item_line(line, out.item);
}

TextParseError expect_form_error(const TextItem& item, TextItemForm form) {
  std::string message(item.key);
  message += " must be a ";
  message += text_item_form_word(form);
  return parse_error_span(ParseErrorKind::Syntax, std::move(message), item.span);
}

TextParseError value_kind_error(std::string_view name, PropertyValueKind kind,
                                const SourceSpan& span) {
  std::string message(name);
  message += " requires a ";
  message += property_value_word(kind);
  return parse_error_span(ParseErrorKind::WrongValueType, std::move(message), span);
}

TextParseError unknown_field_error(const TextItem& item, std::string_view block_name) {
  std::string message = "unknown field or block ";
  append_debug_quoted(message, item.key);
  message += " in ";
  message += block_name;
  return parse_error_span(ParseErrorKind::UnknownField, std::move(message), item.span);
}

TextParseError duplicate_field_error(std::string_view name, const SourceSpan& span) {
  std::string message = "duplicate field ";
  append_debug_quoted(message, name);
  return parse_error_span(ParseErrorKind::Duplicate, std::move(message), span);
}

TextParseError duplicate_key_error(std::string_view kind_word, std::string_view key,
                                   const SourceSpan& span) {
  std::string message = "duplicate ";
  message += kind_word;
  message += ' ';
  append_debug_quoted(message, key);
  return parse_error_span(ParseErrorKind::Duplicate, std::move(message), span);
}

// A missing field is known only when the block closes, so the error points at the closing brace.
TextParseError missing_field_error(std::string_view block_name, std::string_view field,
                                   const SourceSpan& brace) {
  std::string message(block_name);
  message += " block is missing required field ";
  append_debug_quoted(message, field);
  return parse_error_span(ParseErrorKind::MissingField, std::move(message), brace);
}

// An I/O failure has no place in the text, so the caller supplies the position reached.
TextParseError parse_error_from_io(const SourceSpan& span, const IoError& error) {
  return TextParseError{error.display(), span, ParseErrorKind::Io};
}

}  // namespace zorva
