/*
 * Supplies detection with bytes, either from a file through a refillable buffer or straight from
 * memory. A cursor shows one chunk at a time and, for a file, points into the file's own buffer,
 * so it takes the next chunk only after giving up the current one. A budget caps how many bytes a
 * cursor shows in total.
 */
#include "zorva/detect/text_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace zorva {

DetectFile::DetectFile(FileDescriptor fd)
    : fd_(std::move(fd)), buffer_(std::make_unique<char[]>(kDetectReadBufferSize)) {}

// Opening does not wait for a writer of a named pipe: the descriptor is opened non-blocking and
// then switched back to blocking reads, so a pipe without a writer reads as empty (and then fails
// to reposition) instead of hanging the call.
Result<DetectFile, IoError> DetectFile::open(std::string_view path) {
  // The system call takes a NUL-terminated name, so a path with a NUL inside would open a
  // different, shorter name.
  if (path.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  const std::string name(path);
  int raw = -1;
  for (;;) {
    raw = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (raw >= 0) break;
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  FileDescriptor fd(raw);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
    return fail(IoError::last_os_error());
  return DetectFile(std::move(fd));
}

Result<std::size_t, IoError> DetectFile::fill() {
  // Unread bytes are returned before anything new is read, so a call never overwrites them.
  if (position_ < filled_) return filled_ - position_;
  position_ = 0;
  filled_ = 0;
  auto got = read_some(fd_.get(), buffer_.get(), kDetectReadBufferSize);
  if (!got.ok()) return fail(std::move(got).error());
  filled_ = got.value();
  return filled_;
}

Status<IoError> DetectFile::rewind() {
  // The buffered bytes belong to the old position and must go along with it.
  position_ = 0;
  filled_ = 0;
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return fail(IoError::last_os_error());
  return {};
}

ByteCursor::ByteCursor(std::string_view bytes, std::uint64_t budget) noexcept : budget_(budget) {
  set_window(bytes.data(), bytes.size());
}

ByteCursor::ByteCursor(DetectFile& file, std::uint64_t budget) noexcept
    : file_(&file), budget_(budget) {
  const std::string_view held = file.buffered();
  chunk_size_ = held.size();
  set_window(held.data(), held.size());
}

void ByteCursor::set_window(const char* begin, std::size_t size) noexcept {
  const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(size, budget_));
  // The budget is charged for the whole chunk at once. With a budget of 10, a chunk of 4 leaves 6,
  // and a following chunk of 16 is cut to 6.
  budget_ -= allowed;
  current_ = begin;
  end_ = begin + allowed;
}

bool ByteCursor::refill() {
  if (file_ == nullptr || budget_ == 0 || ended_) return false;
  // Releases the whole buffered chunk, even if the budget showed only a part of it; otherwise
  // fill() would return the same bytes again.
  file_->consume(chunk_size_);
  chunk_size_ = 0;
  auto got = file_->fill();
  if (!got.ok()) {
    error_ = std::move(got).error();
    // Both a failure and the end are final: later calls do not touch the file again.
    ended_ = true;
    return false;
  }
  const std::string_view held = file_->buffered();
  if (held.empty()) {
    ended_ = true;
    return false;
  }
  chunk_size_ = held.size();
  set_window(held.data(), held.size());
  return current_ != end_;
}

}  // namespace zorva
