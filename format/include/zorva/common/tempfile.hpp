// Anonymous temporary files: files opened for reading and writing that have no name on disk and
// vanish when closed. Used by the disk phase of UnitIdRegistry and by the JSON target index.
#pragma once

#include <cstddef>
#include <string>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

// An owned file descriptor of an anonymous temporary file; closed on destruction.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(int fd) noexcept : fd_(fd) {}
  ~TempFile();
  TempFile(TempFile&& other) noexcept : fd_(other.release()) {}
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() noexcept;

 private:
  int fd_ = -1;
};

// The system temporary directory: TMPDIR when it is set and non-empty, else "/tmp". It reads the
// environment, so call it only with the interpreter lock held (when the object that owns the
// temporary files is created) and hand the result to the native code.
std::string system_temp_dir();

// Creates an anonymous temporary file in `dir`: an unnamed file (O_TMPFILE, mode 0666 before the
// umask) where the file system supports it; otherwise (the open fails with ENOENT, EISDIR or
// EOPNOTSUPP) a file created exclusively as ".tmp" plus six random letters or digits, mode 0600,
// unlinked at once. After 65536 names already taken it fails with "too many temporary files exist".
// A creation failure is returned as the I/O error that caused it; interrupted calls are retried.
Result<TempFile, IoError> create_anonymous_temp_file(const std::string& dir);

// The fallback alone: a file created exclusively in `dir` under a random name (".tmp" plus six
// random letters or digits, mode 0600) and unlinked at once; at most 65536 names are tried.
Result<TempFile, IoError> create_unlinked_named_temp_file(const std::string& dir);

// Fills `out` with `count` random ASCII letters or digits (for names of temporary files).
Status<IoError> fill_random_name(char* out, std::size_t count);

// Fills `buf` from the system's random source (getrandom, /dev/urandom where it is unavailable).
Status<IoError> fill_random(void* buf, std::size_t len);

}  // namespace zorva
