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

// Where an output file was created: its parent directory (held open), its name there and its
// identity. Removing goes through that directory, so a later change of the working directory cannot
// make it hit another file, and it removes the name only while it still refers to the file that was
// created.
class CreatedFile {
 public:
  CreatedFile() noexcept = default;
  CreatedFile(int dir_fd, std::string name, dev_t dev, ino_t ino, bool regular) noexcept;
  CreatedFile(CreatedFile&& other) noexcept;
  CreatedFile& operator=(CreatedFile&& other) noexcept;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile();

  bool valid() const noexcept { return dir_fd_ >= 0; }
  // Removes the file. Nothing to remove (the name is gone, or names another file now) is success.
  // Only regular files are removed: a device, FIFO or similar named as output stays.
  Status<IoError> remove();

 private:
  int dir_fd_ = -1;
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool regular_ = false;
};

struct WrittenUnitIds;

class TextWriter {
 public:
  TextWriter(TextWriter&&) noexcept;
  TextWriter& operator=(TextWriter&&) = delete;
  ~TextWriter();  // discards: writes out what is buffered (errors ignored), closes the file

  WriterState state() const noexcept { return state_; }
  // The place of the output file, for the owner to remove it; empty after it was taken.
  CreatedFile take_created_file() noexcept { return std::move(created_); }
  // Descriptor number of the output while it is open, else -1.
  int output_fd() const noexcept { return output_.is_open() ? output_fd_ : -1; }

 private:
  friend struct TextWriterAccess;
  TextWriter(FileDescriptor output, CreatedFile created, std::string temp_dir);
  int output_fd_;
  BufferedWriter output_;
  std::string lines_;  // the lines of the unit being written, reused from unit to unit
  CreatedFile created_;
  std::unique_ptr<WrittenUnitIds> unit_ids_;
  WriterState state_ = WriterState::New;
};

struct TextWriterOpenError {
  TextWriteError error;
  // Set when the file had been created before the failure; the caller removes it.
  CreatedFile created;
};

// Creates or truncates the file (mode 0666 before the umask) and writes the magic line and the
// document block into the buffer. The writer is handed out in state Open. `temp_dir` is where the
// registry of written unit ids puts its temporary files once it outgrows memory (the caller reads
// TMPDIR with the interpreter lock held, see system_temp_dir).
Result<TextWriter, TextWriterOpenError> open_text_writer(std::string_view path,
                                                         const DocumentHeader& header,
                                                         std::string temp_dir);

// Writes one unit block. Wrong state, a repeated unit id or a repeated key inside the unit write
// nothing and leave the state as it was; any error while writing sets Failed.
Status<TextWriteError> write_unit(TextWriter& writer, std::string_view unit_id, const Data& data);

// Writes out the buffer and closes the file (its result checked); Finished on success, Failed with
// WriteFailed otherwise.
Status<TextWriteError> finish_text_writer(TextWriter& writer);

// Every uniqueness check of one unit's keyed lists; the first repeated key, with its path.
Status<TextWriteError> check_unit_keys(std::string_view unit_id, const Data& data);

// Length of a text in the writer's quoted form, quotes included, saturating.
std::uint64_t quoted_string_length(std::string_view text) noexcept;

// Appends the writer's quoted form of a text to a string.
void append_quoted_string(std::string& out, std::string_view text);

}  // namespace zorva
