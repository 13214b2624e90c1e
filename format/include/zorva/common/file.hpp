// Files over POSIX descriptors: an owning descriptor, a buffered sequential reader, an output that
// appears whole or not at all, and a buffered writer over it. Both buffers hold 64 KiB; interrupted
// system calls (EINTR) are retried; a writer's close reports the result of close(2).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// An output file that appears whole or not at all.
//
// A regular file, existing or new, is written into a new temporary file in its directory: an
// unnamed file (O_TMPFILE) where the file system has them, else a file named ".zorva-" plus ten
// random letters or digits plus ".tmp". commit() gives the unnamed file that name, closes it and
// renames it over the target; a process killed before that leaves nothing behind. A symbolic link
// is followed: the link stays and the file it names is replaced. A replaced file keeps its
// permission bits (and, where the process may set them, its owner and group); a new file gets
// those of a plain create, 0666 less the umask.
//
// Anything else (a pipe, a character device such as /dev/null) is written directly, and commit()
// only closes it.
//
// discard(), and destruction without commit(), remove the temporary file: the target stays exactly
// as it was. The data is not forced to the disk (no fsync): the guarantee is against failures and
// deaths of the process, not against a crash of the system.
class OutputFile {
 public:
  OutputFile() noexcept = default;
  // A direct output over an open descriptor.
  explicit OutputFile(FileDescriptor direct) noexcept : fd_(std::move(direct)) {}
  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { (void)discard(); }

  // Opens the output for `path`. Errors are those a plain create-or-truncate of `path` would
  // give, except for an existing regular file whose directory does not let a file be created
  // beside it: that error names the directory. With `mode`, the written regular file gets those
  // permission bits instead (whether it replaces a file or not).
  static Result<OutputFile, IoError> create(std::string_view path,
                                            std::optional<mode_t> mode = std::nullopt);

  int fd() const noexcept { return fd_.get(); }
  bool is_open() const noexcept { return fd_.valid(); }
  // True when the output goes through a temporary file and replaces its target at commit.
  bool replaces() const noexcept { return dir_.valid(); }

  // Closes the file and, for a replacing output, puts it in place of the target. On any failure
  // the temporary file is removed and the target left as it was. The output is closed afterwards
  // whatever the outcome.
  Status<IoError> commit();
  // Closes the file and removes the temporary file; reports a failure to remove it.
  Status<IoError> discard() noexcept;

 private:
  FileDescriptor fd_;
  FileDescriptor dir_;     // the target's directory, for a replacing output
  std::string name_;       // the target's name in dir_
  std::string temp_name_;  // the temporary file's name in dir_ while it has one
};

// Sequential buffered output into an OutputFile. Bytes reach the file when the 64 KiB buffer is
// full and on flush(); close() completes the output. A writer dropped or discarded before close()
// gives the output up: a replacing output's temporary file goes away, a direct output (pipe,
// device) gets what is still buffered written out, errors ignored.
class BufferedWriter {
 public:
  explicit BufferedWriter(FileDescriptor fd);
  explicit BufferedWriter(OutputFile file);
  BufferedWriter(BufferedWriter&&) noexcept = default;
  BufferedWriter& operator=(BufferedWriter&& other) noexcept;
  ~BufferedWriter() { (void)discard(); }

  // The whole-or-nothing output of `path` (OutputFile::create).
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
  // Flushes, then commits the output (OutputFile::commit); a failed flush discards it instead.
  // The writer is closed afterwards whatever the outcome.
  Status<IoError> close();
  // Gives the output up as described above; reports a failure to remove the temporary file.
  Status<IoError> discard() noexcept;
  bool is_open() const noexcept { return file_.is_open(); }

 private:
  OutputFile file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace zorva
