/*
 * Supplies random bytes, random file names and temporary files meant to be reached only through
 * their descriptor. An unnamed file is tried first; where that is not supported, a named one is
 * created and unlinked at once. Both end up in a TempFile, which closes the descriptor when
 * destroyed. Names are drawn from fill_random, which turns to /dev/urandom when getrandom is
 * unavailable.
 */
#include "zorva/common/tempfile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zorva/common/file.hpp"

namespace zorva {

TempFile::~TempFile() {
  close();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

void TempFile::close() noexcept {
  if (fd_ >= 0) {
    // The file has no name: closing it removes it. EINTR from close must not be retried on Linux.
    ::close(fd_);
    fd_ = -1;
  }
}

std::string system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The directory is not checked for existence here.
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

namespace {

Status<IoError> fill_from_urandom(unsigned char* out, std::size_t len) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last_os_error());
  TempFile guard(fd);  // closes the descriptor on every path
  // The device is read in sequence: the offset is not used.
  return read_exact_with(
      [fd](void* buffer, std::size_t count, off_t) { return ::read(fd, buffer, count); }, out, len,
      0);
}

std::string join_path(const std::string& dir, std::string_view name) {
  std::string path = dir;
  // "/tmp" and "a" give "/tmp/a", while "/tmp/" gets no second slash.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

constexpr int kNameAttempts = 65536;
constexpr int kRandomChars = 6;

}  // namespace

Status<IoError> fill_random(void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = ::getrandom(out, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel may lack getrandom (ENOSYS) or a system call filter may refuse it (EPERM). Only
      // the part still missing is read from the device.
      if (errno == ENOSYS || errno == EPERM) return fill_from_urandom(out, len);
      return fail(IoError::last_os_error());
    }
    // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those received.
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<TempFile, IoError> create_anonymous_temp_file(const std::string& dir) {
  if (dir.find('\0') != std::string::npos)
    return fail(IoError::with_message(IoErrorKind::InvalidInput,
                                      "file name contained an unexpected NUL byte"));
#ifdef O_TMPFILE
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return TempFile(fd);
  // These codes can mean that the kernel or file system does not support O_TMPFILE. ENOENT can
  // also mean a missing directory, in which case the fallback fails and reports it.
  if (errno != ENOENT && errno != EISDIR && errno != EOPNOTSUPP)
    return fail(IoError::last_os_error());
#endif

  return create_unlinked_named_temp_file(dir);
}

// Writes exactly count characters and no terminating NUL, so the caller's buffer must already have
// that size.
Status<IoError> fill_random_name(char* out, std::size_t count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;  // 62
  // Rejection sampling keeps the letters and digits uniform.
  for (std::size_t i = 0; i < count;) {
    unsigned char bytes[16];
    ZORVA_TRY(fill_random(bytes, sizeof bytes));
    for (unsigned char b : bytes) {
      if (i == count) break;
      // Bytes from 248 up are skipped, as 248 is 4 * 62: 247 still maps to index 61, the last
      // character. Keeping 248 to 255 would make the first eight letters more frequent.
      if (b >= 4 * kAlphabetSize) continue;
      out[i++] = kAlphabet[b % kAlphabetSize];
    }
  }
  return {};
}

Result<TempFile, IoError> create_unlinked_named_temp_file(const std::string& dir) {
  if (dir.find('\0') != std::string::npos)
    return fail(IoError::with_message(IoErrorKind::InvalidInput,
                                      "file name contained an unexpected NUL byte"));
  std::string path = join_path(dir, ".tmp");
  // Marks where the random part begins, so each attempt overwrites just those characters in place.
  const std::size_t stem = path.size();
  path.append(kRandomChars, 'x');
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    ZORVA_TRY(fill_random_name(path.data() + stem, kRandomChars));
    int named;
    do {
      // O_EXCL makes the call fail if the name exists, even as a symbolic link, so another file is
      // not opened by mistake. Mode 0600 keeps other users out while the name is visible.
      named = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (named < 0 && errno == EINTR);
    if (named >= 0) {
      ::unlink(path.c_str());  // a failed unlink leaves a stray file but a working descriptor
      return TempFile(named);
    }
    // Only a name already taken is worth another try; other errors would most likely recur with a
    // new name.
    if (errno != EEXIST) return fail(IoError::last_os_error());
  }
  return fail(IoError::with_message(IoErrorKind::AlreadyExists, "too many temporary files exist"));
}

}  // namespace zorva
