#include "zorva/detect/zip_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace zorva {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

IoError short_input_error() {
  return IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

// position + delta within 0 ..= 2^64 - 1.
bool moved(std::uint64_t position, std::int64_t delta, std::uint64_t& target) noexcept {
  if (delta >= 0) {
    const auto d = static_cast<std::uint64_t>(delta);
    if (d > kMaxU64 - position) return false;
    target = position + d;
  } else {
    // -(delta + 1) + 1 avoids negating INT64_MIN.
    const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    if (back > position) return false;
    target = position - back;
  }
  return true;
}

// lseek(2); the new offset or the system error.
Result<std::uint64_t, IoError> sys_seek(int fd, std::int64_t offset, int whence) {
  const off_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (result < 0) return fail(IoError::last_os_error());
  return static_cast<std::uint64_t>(result);
}

}  // namespace

IoError invalid_archive_seek_error() {
  return IoError::with_message(IoErrorKind::InvalidInput, "Invalid archive seek");
}

// ---- bytes

Status<IoError> ArchiveBytesSource::seek_to(std::uint64_t offset) {
  position_ = offset;
  return {};
}

Status<IoError> ArchiveBytesSource::seek_by(std::int64_t delta) {
  std::uint64_t target = 0;
  if (!moved(position_, delta, target)) return fail(invalid_archive_seek_error());
  position_ = target;
  return {};
}

Status<IoError> ArchiveBytesSource::read_exact(char* out, std::size_t size) {
  if (position_ > data_.size() || data_.size() - position_ < size) return fail(short_input_error());
  if (size != 0) std::memcpy(out, data_.data() + position_, size);
  position_ += size;
  return {};
}

// ---- file

ArchiveFileReader::ArchiveFileReader(FileDescriptor file, std::uint64_t position)
    : file_(std::move(file)),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)),
      position_(position) {}

Result<ArchiveFileReader, IoError> ArchiveFileReader::open(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  const std::string name(path);
  // Non-blocking, so a FIFO without a writer cannot hold the call: it fails to seek below and
  // the probe answers None. Regular files ignore the flag.
  FileDescriptor fd;
  for (;;) {
    const int raw = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (raw >= 0) {
      fd = FileDescriptor(raw);
      break;
    }
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  const std::uint64_t position = ZORVA_TRY(sys_seek(fd.get(), 0, SEEK_CUR));
  return ArchiveFileReader(std::move(fd), position);
}

Result<std::uint64_t, IoError> ArchiveFileReader::total_length() {
  return seek(ArchiveSeek::end(0));
}

Status<IoError> ArchiveFileReader::seek_to(std::uint64_t offset) {
  ZORVA_TRY(seek(ArchiveSeek::start(offset)));
  return {};
}

Status<IoError> ArchiveFileReader::seek_by(std::int64_t delta) {
  ZORVA_TRY(seek(ArchiveSeek::current(delta)));
  return {};
}

Result<std::uint64_t, IoError> ArchiveFileReader::seek(ArchiveSeek target) {
  switch (target.from) {
    case ArchiveSeek::From::End: {
      const std::uint64_t offset = ZORVA_TRY(sys_seek(file_.get(), target.delta, SEEK_END));
      empty_window();
      position_ = offset;
      return position_;
    }
    case ArchiveSeek::From::Start: {
      const std::uint64_t o = target.offset;
      if (o >= position_ ? o - position_ <= static_cast<std::uint64_t>(kMaxI64)
                         : position_ - o <= static_cast<std::uint64_t>(kMaxI64) + 1) {
        const std::int64_t delta = o >= position_
                                       ? static_cast<std::int64_t>(o - position_)
                                       : -static_cast<std::int64_t>(position_ - o - 1) - 1;
        return seek_current(delta);
      }
      if (o > static_cast<std::uint64_t>(kMaxI64)) return fail(IoError::from_errno(EINVAL));
      ZORVA_TRY(sys_seek(file_.get(), static_cast<std::int64_t>(o), SEEK_SET));
      empty_window();
      position_ = o;
      return position_;
    }
    case ArchiveSeek::From::Current:
      return seek_current(target.delta);
  }
  return fail(invalid_archive_seek_error());
}

Result<std::uint64_t, IoError> ArchiveFileReader::seek_current(std::int64_t delta) {
  std::uint64_t target = 0;
  if (!moved(position_, delta, target)) return fail(invalid_archive_seek_error());
  // Inside the window: only the window moves.
  if (delta >= 0 ? static_cast<std::uint64_t>(delta) <= buffered()
                 : static_cast<std::uint64_t>(-(delta + 1)) + 1 <= pos_) {
    pos_ = static_cast<std::size_t>(static_cast<std::int64_t>(pos_) + delta);
    position_ = target;
    return position_;
  }
  // The descriptor stands `buffered()` bytes ahead of the logical position.
  const auto ahead = static_cast<std::int64_t>(buffered());
  if (delta >= std::numeric_limits<std::int64_t>::min() + ahead) {
    ZORVA_TRY(sys_seek(file_.get(), delta - ahead, SEEK_CUR));
  } else {
    ZORVA_TRY(sys_seek(file_.get(), -ahead, SEEK_CUR));
    // The descriptor now stands at the logical position: keep the two consistent even when the
    // second move fails.
    empty_window();
    ZORVA_TRY(sys_seek(file_.get(), delta, SEEK_CUR));
  }
  empty_window();
  position_ = target;
  return position_;
}

Status<IoError> ArchiveFileReader::read_exact(char* out, std::size_t size) {
  while (size > 0) {
    if (pos_ < filled_) {
      const std::size_t take = std::min(size, filled_ - pos_);
      std::memcpy(out, buffer_.get() + pos_, take);
      pos_ += take;
      position_ += take;
      out += take;
      size -= take;
      continue;
    }
    if (size >= kBufferSize) {
      const std::size_t got = ZORVA_TRY(read_some(file_.get(), out, size));
      if (got == 0) return fail(short_input_error());
      position_ += got;
      out += got;
      size -= got;
      continue;
    }
    pos_ = filled_ = 0;
    const std::size_t got = ZORVA_TRY(read_some(file_.get(), buffer_.get(), kBufferSize));
    if (got == 0) return fail(short_input_error());
    filled_ = got;
  }
  return {};
}

}  // namespace zorva
