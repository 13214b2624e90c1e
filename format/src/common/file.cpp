/*
 * Wraps the POSIX file calls so that failures come back as IoError values, and builds a buffered
 * reader and a buffered writer on top of them. Paths pass through c_path before they reach open or
 * unlink, and the descriptor opened is owned by a FileDescriptor. The reader refills its buffer
 * only once it is used up. The writer gathers bytes until they no longer fit, hands them to
 * write_all, and must be closed for its OutputFile to be committed.
 */
#include "zorva/common/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zorva {

namespace {

// NUL-terminated copy of a path, or the NUL-byte error.
Result<std::string, IoError> c_path(std::string_view path) {
  // The system calls stop at the first NUL, so a path holding one would silently name a different,
  // shorter path.
  if (path.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  return std::string(path);
}

}  // namespace

IoError nul_in_path_error() {
  return IoError::with_message(IoErrorKind::InvalidInput,
                               "file name contained an unexpected NUL byte");
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void FileDescriptor::reset() noexcept {
  if (fd_ >= 0) {
    // A close interrupted by a signal has still released the descriptor on Linux: never repeat it.
    ::close(fd_);
    fd_ = -1;
  }
}

Status<IoError> FileDescriptor::close() noexcept {
  // Closing an empty object succeeds, so a second close is harmless.
  if (fd_ < 0) return {};
  const int fd = release();
  // EINTR counts as success because the descriptor is already gone. Other errors are reported
  // here, whereas reset() drops them.
  if (::close(fd) != 0 && errno != EINTR) return fail(IoError::last_os_error());
  return {};
}

Result<FileDescriptor, IoError> open_for_reading(std::string_view path) {
  std::string name = ZORVA_TRY(c_path(path));
  for (;;) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
}

Result<FileDescriptor, IoError> create_for_writing(std::string_view path) {
  std::string name = ZORVA_TRY(c_path(path));
  for (;;) {
    // An existing file loses its contents at this call, before anything is written. The mode 0666
    // is narrowed by the process umask.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
}

// Makes one successful read, which may return fewer bytes than asked for. With a nonzero size, 0
// means end of file.
Result<std::size_t, IoError> read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
}

Status<IoError> write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    // Without this check, a write that accepts nothing would keep the loop running forever.
    if (n == 0)
      return fail(IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer"));
    // A write may be partial: if 4 of 10 bytes are taken, the next round starts at p + 4 with 6
    // left.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Status<IoError> remove_file(std::string_view path) {
  std::string name = ZORVA_TRY(c_path(path));
  // If the last component is a symbolic link, unlink removes the link and not its target.
  if (::unlink(name.c_str()) != 0) return fail(IoError::last_os_error());
  return {};
}

BufferedReader::BufferedReader(FileDescriptor fd)
    : fd_(std::move(fd)), buffer_(std::make_unique_for_overwrite<char[]>(kFileBufferSize)) {}

Result<BufferedReader, IoError> BufferedReader::open(std::string_view path) {
  FileDescriptor fd = ZORVA_TRY(open_for_reading(path));
  return BufferedReader(std::move(fd));
}

// Returns how many unread bytes are buffered, reading from the file only when there are none, so
// unread bytes are not overwritten. A result of 0 means end of file or no open file.
Result<std::size_t, IoError> BufferedReader::fill() {
  if (position_ < filled_) return filled_ - position_;
  // Both marks are cleared before the read, so a failed read leaves an empty buffer and not stale
  // bytes.
  position_ = 0;
  filled_ = 0;
  if (!fd_.valid()) return std::size_t{0};
  filled_ = ZORVA_TRY(read_some(fd_.get(), buffer_.get(), kFileBufferSize));
  return filled_;
}

BufferedWriter::BufferedWriter(FileDescriptor fd) : BufferedWriter(OutputFile(std::move(fd))) {}

BufferedWriter::BufferedWriter(OutputFile file)
    : file_(std::move(file)), buffer_(std::make_unique_for_overwrite<char[]>(kFileBufferSize)) {}

BufferedWriter& BufferedWriter::operator=(BufferedWriter&& other) noexcept {
  // The output held so far is discarded, not committed, before the other one is taken over. The
  // other writer's count goes to 0 because its buffer has moved away.
  if (this != &other) {
    (void)discard();
    file_ = std::move(other.file_);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

Result<BufferedWriter, IoError> BufferedWriter::create(std::string_view path) {
  OutputFile file = ZORVA_TRY(OutputFile::create(path));
  return BufferedWriter(std::move(file));
}

Status<IoError> BufferedWriter::write(std::string_view data) {
  if (!file_.is_open()) return fail(IoError::from_errno(EBADF));
  // used_ never exceeds the buffer size, so the subtraction cannot wrap. With 10 bytes free, 10
  // bytes are still copied, while 11 cause a flush.
  if (data.size() <= kFileBufferSize - used_) {
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {};
  }
  ZORVA_TRY(flush());
  // Data that would fill the whole buffer skips the copy. The flush above must come first, or
  // these bytes would overtake the earlier ones.
  if (data.size() >= kFileBufferSize) return write_all(file_.fd(), data);
  std::memcpy(buffer_.get(), data.data(), data.size());
  used_ = data.size();
  return {};
}

Status<IoError> BufferedWriter::flush() {
  if (!file_.is_open()) return fail(IoError::from_errno(EBADF));
  if (used_ == 0) return {};
  const std::size_t count = used_;
  used_ = 0;  // a failed write leaves the file in an unknown state; never write these bytes twice
  return write_all(file_.fd(), std::string_view(buffer_.get(), count));
}

Status<IoError> BufferedWriter::close() {
  if (!file_.is_open()) return fail(IoError::from_errno(EBADF));
  // If the last bytes cannot be written, the output is discarded and the flush error returned, so
  // an incomplete file is not committed over its target.
  auto flushed = flush();
  if (!flushed.ok()) {
    (void)file_.discard();
    return flushed;
  }
  return file_.commit();
}

Status<IoError> BufferedWriter::discard() noexcept {
  if (!file_.is_open()) return {};
  // An output that does not replace a target still gets its pending bytes, with a failure ignored.
  // For a replacing output they are dropped along with the file.
  if (!file_.replaces()) (void)flush();
  used_ = 0;
  return file_.discard();
}

Status<IoError> read_exact_at(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  // pread takes the offset as an argument, so the descriptor's own file position is neither used
  // nor moved.
  return read_exact_with(
      [fd](void* out, std::size_t n, off_t at) { return ::pread(fd, out, n, at); }, buffer, count,
      offset);
}

}  // namespace zorva
