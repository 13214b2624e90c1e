// Files over POSIX descriptors: an owning descriptor, a buffered sequential reader and a buffered
// writer. Both buffers hold 64 KiB; interrupted system calls (EINTR) are retried; a writer's close
// reports the result of close(2).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

inline constexpr std::size_t kFileBufferSize = 65536;

// The error of a path holding a NUL byte (no system call is made for it).
IoError nul_in_path_error();

// Owns one open descriptor; closes it on destruction (ignoring the result there).
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor now, ignoring the result.
  void reset() noexcept;
  // Closes the descriptor now and reports a failure of close(2).
  Status<IoError> close() noexcept;

 private:
  int fd_ = -1;
};

// Opens `path` read-only (close-on-exec), retrying EINTR.
Result<FileDescriptor, IoError> open_for_reading(std::string_view path);
// Creates or truncates `path` for writing, mode 0666 before the umask, retrying EINTR.
Result<FileDescriptor, IoError> create_for_writing(std::string_view path);
// One read(2) of at most `size` bytes, retried while interrupted; 0 means end of file.
Result<std::size_t, IoError> read_some(int fd, char* data, std::size_t size);
// Writes all of `data`, retrying EINTR and short writes.
Status<IoError> write_all(int fd, std::string_view data);

// Reads exactly `count` bytes at `offset` through `pread_fn(buffer, count, offset)`, which behaves
// like pread(2): interrupted calls are retried, short reads continued, and the end of the file
// first is "failed to fill whole buffer". The callable lets a caller route reads through its own
// test seam.
template <class PreadFn>
Status<IoError> read_exact_with(PreadFn&& pread_fn, void* buffer, std::size_t count,
                                std::uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const ssize_t n = pread_fn(out, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    if (n == 0)
      return fail(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    out += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// read_exact_with over pread(2) on `fd`.
Status<IoError> read_exact_at(int fd, void* buffer, std::size_t count, std::uint64_t offset);
// unlink(2) of `path`.
Status<IoError> remove_file(std::string_view path);

// Sequential buffered input: one read(2) per refill of the 64 KiB buffer.
class BufferedReader {
 public:
  explicit BufferedReader(FileDescriptor fd);
  BufferedReader(BufferedReader&&) noexcept = default;
  BufferedReader& operator=(BufferedReader&&) noexcept = default;

  static Result<BufferedReader, IoError> open(std::string_view path);

  // The bytes read but not consumed yet; empty when the buffer needs a refill.
  std::string_view buffered() const noexcept {
    return std::string_view(buffer_.get() + position_, filled_ - position_);
  }
  void consume(std::size_t count) noexcept { position_ += count; }
  // Refills an empty buffer with one read; gives the number of bytes now buffered (0 = end of
  // file). When bytes are still buffered, reads nothing and gives their count.
  Result<std::size_t, IoError> fill();

  int descriptor() const noexcept { return fd_.get(); }
  void close() noexcept { fd_.reset(); }

 private:
  FileDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

// Sequential buffered output. Bytes reach the file when the 64 KiB buffer is full, on flush() and
// on close(). Destroying a writer that was not closed discards what is still buffered and closes
// the descriptor without reporting; call close() to finish a file.
class BufferedWriter {
 public:
  explicit BufferedWriter(FileDescriptor fd);
  BufferedWriter(BufferedWriter&&) noexcept = default;
  BufferedWriter& operator=(BufferedWriter&&) noexcept = default;

  // Creates or truncates `path` (mode 0666 before the umask).
  static Result<BufferedWriter, IoError> create(std::string_view path);

  Status<IoError> write(std::string_view data);
  Status<IoError> write_byte(char byte) {
    if (used_ < kFileBufferSize) {
      buffer_[used_++] = byte;
      return {};
    }
    return write(std::string_view(&byte, 1));
  }
  Status<IoError> flush();
  // Flushes, then closes the descriptor and reports the result of close(2). The writer is closed
  // afterwards whatever the outcome.
  Status<IoError> close();
  bool is_open() const noexcept { return fd_.valid(); }

 private:
  FileDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace zorva
