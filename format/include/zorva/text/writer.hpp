// The canonical native text writer: one fixed form for given records (field order, omissions,
// quoting, two-space indentation), the document's uniqueness rules and its line limit enforced
// before a unit reaches the file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

// Longest line the writer emits, counted without its LF.
inline constexpr std::uint64_t kMaxCanonicalLineBytes = 1048576;

enum class WriterState : std::uint8_t { New, Open, Finished, Failed };

// The word messages use for a state ("new", "open", "finished", "failed").
std::string_view writer_state_word(WriterState state) noexcept;

struct TextWriteError {
  struct WriteFailed {
    IoError error;
  };
  struct DuplicateKey {
    std::string path;
    std::string key;
  };
  struct CanonicalLineTooLong {
    std::uint64_t needed;
    std::uint64_t limit;
  };
  struct WrongState {
    std::string operation;
    std::string state;
  };
  std::variant<WriteFailed, DuplicateKey, CanonicalLineTooLong, WrongState> value;

  static TextWriteError write_failed(IoError e) { return {WriteFailed{std::move(e)}}; }
  static TextWriteError duplicate_key(std::string path, std::string key) {
    return {DuplicateKey{std::move(path), std::move(key)}};
  }
  static TextWriteError line_too_long(std::uint64_t needed) {
    return {CanonicalLineTooLong{needed, kMaxCanonicalLineBytes}};
  }
  static TextWriteError wrong_state(std::string operation, WriterState state) {
    return {WrongState{std::move(operation), std::string(writer_state_word(state))}};
  }
};

// "failed to write Zorva document: {}", "duplicate key {:?} in {}",
// "canonical line is {} bytes; maximum is {} bytes", "cannot {} while writer is {}".
std::string display_text_write_error(const TextWriteError& error);

struct WrittenUnitIds;

class TextWriter {
 public:
  TextWriter(TextWriter&&) noexcept;
  TextWriter& operator=(TextWriter&&) = delete;
  ~TextWriter();  // discards (discard_text_writer, its result ignored)

  WriterState state() const noexcept { return state_; }
  // Descriptor number of the output while it is open, else -1.
  int output_fd() const noexcept { return output_.is_open() ? output_fd_ : -1; }

 private:
  friend struct TextWriterAccess;
  TextWriter(OutputFile output, std::string temp_dir);
  int output_fd_;
  BufferedWriter output_;
  std::string lines_;  // the lines of the unit being written, reused from unit to unit
  std::unique_ptr<WrittenUnitIds> unit_ids_;
  WriterState state_ = WriterState::New;
};

// Opens the output (OutputFile: a regular file is written beside its target and only replaces it
// when finish_text_writer succeeds) and writes the magic line and the document block into the
// buffer. The writer is handed out in state Open; on a failure nothing is left on disk. `temp_dir`
// is where the registry of written unit ids puts its temporary files once it outgrows memory (the
// caller reads TMPDIR with the interpreter lock held, see system_temp_dir).
Result<TextWriter, TextWriteError> open_text_writer(std::string_view path,
                                                    const DocumentHeader& header,
                                                    std::string temp_dir);

// Writes one unit block. Wrong state, a repeated unit id or a repeated key inside the unit write
// nothing and leave the state as it was; any error while writing sets Failed.
Status<TextWriteError> write_unit(TextWriter& writer, std::string_view unit_id, const Data& data);

// Writes out the buffer, closes the file (its result checked) and puts it in place of the target;
// Finished on success, Failed with WriteFailed otherwise (the target then stays as it was).
Status<TextWriteError> finish_text_writer(TextWriter& writer);

// Gives the output up (any state but Finished): a regular-file target stays exactly as it was and
// the temporary file goes; a pipe or device gets what is still buffered, errors ignored. Reports a
// failure to remove the temporary file.
Status<IoError> discard_text_writer(TextWriter& writer) noexcept;

// Every uniqueness check of one unit's keyed lists; the first repeated key, with its path
// (key_checks.cpp, as the next one).
Status<TextWriteError> check_unit_keys(std::string_view unit_id, const Data& data);
// The document block's extension keys: the first repeated one, under "document.extensions".
Status<TextWriteError> check_document_keys(const DocumentHeader& header);

// Length of a text in the writer's quoted form, quotes included, saturating (quoting.cpp, as the
// next one).
std::uint64_t quoted_string_length(std::string_view text) noexcept;

// Appends the writer's quoted form of a text to a string.
void append_quoted_string(std::string& out, std::string_view text);

}  // namespace zorva
