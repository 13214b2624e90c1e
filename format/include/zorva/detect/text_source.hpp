// Input of text detection: a file read through one 8192-byte buffer, and a forward cursor that
// reads either such a file or a byte string held in memory, optionally up to a byte budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

inline constexpr std::size_t kDetectReadBufferSize = 8192;

// A file opened read-only for one detection call. Every read goes through its one buffer; the
// file can be read again from the start.
class DetectFile {
 public:
  static Result<DetectFile, IoError> open(std::string_view path);

  DetectFile(DetectFile&&) noexcept = default;
  DetectFile& operator=(DetectFile&&) noexcept = default;

  // Bytes read and not consumed yet.
  std::string_view buffered() const noexcept {
    return std::string_view(buffer_.get() + position_, filled_ - position_);
  }
  void consume(std::size_t count) noexcept { position_ += count; }
  // One read into an empty buffer; gives the number of bytes buffered (0 at the end of the file).
  // Reads nothing while bytes are still buffered.
  Result<std::size_t, IoError> fill();
  // Repositions the file to offset 0 and empties the buffer.
  Status<IoError> rewind();

 private:
  explicit DetectFile(FileDescriptor fd);
  FileDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

// Forward reading over a byte string or a DetectFile (from the file's current position). With a
// budget, the input ends for the cursor once that many bytes have been consumed. A read failure
// ends the input too and is kept (see error()).
class ByteCursor {
 public:
  static constexpr std::uint64_t kNoBudget = std::numeric_limits<std::uint64_t>::max();

  explicit ByteCursor(std::string_view bytes, std::uint64_t budget = kNoBudget) noexcept;
  explicit ByteCursor(DetectFile& file, std::uint64_t budget = kNoBudget) noexcept;
  ByteCursor(const ByteCursor&) = delete;
  ByteCursor& operator=(const ByteCursor&) = delete;

  // The bytes at hand, refilled from the file when none are left; empty at the end of the input
  // or after a read failure.
  std::string_view chunk() {
    if (current_ == end_) refill();
    return std::string_view(current_, static_cast<std::size_t>(end_ - current_));
  }
  // The next byte, or -1 at the end of the input or after a read failure.
  int peek() {
    if (current_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*current_);
  }
  // Consumes `count` bytes of the current chunk (at most its size).
  void consume(std::size_t count) noexcept { current_ += count; }
  void advance() noexcept { ++current_; }

  // The read failure that ended the input, if any.
  const std::optional<IoError>& error() const noexcept { return error_; }

 private:
  bool refill();
  void set_window(const char* begin, std::size_t size) noexcept;

  DetectFile* file_ = nullptr;
  const char* current_ = nullptr;
  const char* end_ = nullptr;
  std::size_t chunk_size_ = 0;        // bytes of the file's buffer the current chunk came from
  std::uint64_t budget_ = kNoBudget;  // bytes the cursor may still hand out after `end_`
  bool ended_ = false;                // the file reported its end, or a read failed
  std::optional<IoError> error_;
};

}  // namespace zorva
