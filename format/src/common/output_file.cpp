// OutputFile: a regular-file output written beside its target and renamed over it at commit.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "zorva/common/file.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/common/tempfile.hpp"

namespace zorva {

namespace {

constexpr std::string_view kTempPrefix = ".zorva-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandomChars = 10;
constexpr int kTempNameAttempts = 1024;
constexpr int kMaxLinkDepth = 40;  // the kernel's own limit on links followed in one lookup

Result<int, IoError> open_retrying(int dir_fd, const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dir_fd, path, flags, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
}

// `path` with the symbolic links of its last component followed, as far as they lead (to an
// existing file or to a name that does not exist yet). Links in the directories above are left to
// the kernel. A failure to read a link leaves the path as it is: opening it reports the error.
Result<std::string, IoError> follow_final_links(std::string path) {
  for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof target) return path;
    const std::string_view link(target, static_cast<std::size_t>(n));
    if (link.empty()) return path;
    if (link.front() == '/') {
      path.assign(link);
    } else {
      const std::size_t slash = path.rfind('/');
      path.erase(slash == std::string::npos ? 0 : slash + 1);
      path.append(link);
    }
  }
  return fail(IoError::from_errno(ELOOP));
}

// The directory part of a path ("." when it has none) and its last component. False when the path
// names no file inside a directory (it ends in "/", ".", "..").
bool split_path(const std::string& path, std::string& dir, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  return !name.empty() && name != "." && name != "..";
}

// A free name for a temporary file in `dir_fd`, tried by `make(name)` until it does not report
// EEXIST.
template <class Make>
Result<std::string, IoError> with_free_temp_name(Make&& make) {
  std::string name(kTempPrefix);
  const std::size_t stem = name.size();
  name.append(kTempRandomChars, 'x');
  name.append(kTempSuffix);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    ZORVA_TRY(fill_random_name(name.data() + stem, kTempRandomChars));
    if (make(name)) return name;
    if (errno != EEXIST) return fail(IoError::last_os_error());
  }
  return fail(IoError::with_message(IoErrorKind::AlreadyExists, "too many temporary files exist"));
}

// The error of an existing file that could be written in place but cannot be replaced: no file can
// be created in its directory, or the directory does not let this process rename over the file.
IoError directory_error(const std::string& dir, const std::string& name, const IoError& cause) {
  return IoError::with_message(cause.kind(), "cannot replace " + debug_quote(name) +
                                                 " in the directory " + debug_quote(dir) + ": " +
                                                 cause.display());
}

// True when a sticky directory keeps this process from renaming over the file `target` in it.
bool sticky_forbids_replacing(int dir_fd, const struct stat& target) {
  struct stat dir {};
  if (::fstat(dir_fd, &dir) != 0 || !(dir.st_mode & S_ISVTX)) return false;
  const uid_t self = ::geteuid();
  return self != 0 && target.st_uid != self && dir.st_uid != self;
}

}  // namespace

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)discard();
    fd_ = std::move(other.fd_);
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
  }
  return *this;
}

Result<OutputFile, IoError> OutputFile::create(std::string_view path_text,
                                               std::optional<mode_t> mode) {
  if (path_text.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  const std::string path(path_text);

  // Opening the target for writing, without creating or truncating it, gives the errors a plain
  // create would give for an existing file (no write permission, a directory, a read-only file
  // system) and tells a regular file from a pipe or a device.
  bool existing = false;
  struct stat target {};
  auto opened = open_retrying(AT_FDCWD, path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (opened.ok()) {
    FileDescriptor fd(opened.value());
    if (::fstat(fd.get(), &target) != 0) return fail(IoError::last_os_error());
    if (!S_ISREG(target.st_mode)) return OutputFile(std::move(fd));
    existing = true;
  } else if (opened.error().raw_errno() != ENOENT) {
    return fail(std::move(opened).error());
  }

  std::string resolved = ZORVA_TRY(follow_final_links(path));
  std::string dir, name;
  if (!split_path(resolved, dir, name)) {
    // Not a name in a directory: created as it stands, which fails as a plain create fails.
    FileDescriptor fd = ZORVA_TRY(create_for_writing(path));
    return OutputFile(std::move(fd));
  }
  OutputFile out;
  out.dir_ = FileDescriptor(
      ZORVA_TRY(open_retrying(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0)));
  out.name_ = std::move(name);
  if (existing && sticky_forbids_replacing(out.dir_.get(), target))
    return fail(directory_error(dir, out.name_, IoError::from_errno(EPERM)));

  // The temporary file: unnamed where the file system allows it and its descriptor can later be
  // linked through /proc; else created under a free name, removed again by discard().
  const int dir_fd = out.dir_.get();
  auto created = [&]() -> Status<IoError> {
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) == 0) {
      auto unnamed = open_retrying(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (unnamed.ok()) {
        out.fd_ = FileDescriptor(unnamed.value());
        return {};
      }
      const int code = unnamed.error().raw_errno();
      if (code != EOPNOTSUPP && code != EISDIR && code != ENOENT && code != EINVAL)
        return fail(std::move(unnamed).error());
    }
#endif
    out.temp_name_ = ZORVA_TRY(with_free_temp_name([&](const std::string& candidate) {
      auto fd =
          open_retrying(dir_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (!fd.ok()) {
        errno = fd.error().raw_errno();
        return false;
      }
      out.fd_ = FileDescriptor(fd.value());
      return true;
    }));
    return {};
  }();
  if (!created.ok()) {
    out.dir_.reset();
    if (existing) return fail(directory_error(dir, out.name_, created.error()));
    return fail(std::move(created).error());
  }

  if (existing) {
    // Best effort: only a privileged process may give a file to another owner.
    if (target.st_uid != ::geteuid() || target.st_gid != ::getegid())
      (void)::fchown(out.fd_.get(), target.st_uid, target.st_gid);
    if (!mode) mode = target.st_mode & 07777;
  }
  if (mode && ::fchmod(out.fd_.get(), *mode) != 0) return fail(IoError::last_os_error());
  return out;
}

Status<IoError> OutputFile::commit() {
  if (!fd_.valid()) return fail(IoError::from_errno(EBADF));
  if (!dir_.valid()) return fd_.close();
  auto failed = [this](IoError error) -> Status<IoError> {
    (void)discard();
    return fail(std::move(error));
  };
  if (temp_name_.empty()) {
    // The unnamed file gets its name now, when it is complete.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    auto named = with_free_temp_name([&](const std::string& candidate) {
      return ::linkat(AT_FDCWD, self.c_str(), dir_.get(), candidate.c_str(), AT_SYMLINK_FOLLOW) ==
             0;
    });
    if (!named.ok()) return failed(std::move(named).error());
    temp_name_ = std::move(named).value();
  }
  // A failed close(2) may mean that written data never reached the file.
  auto closed = fd_.close();
  if (!closed.ok()) return failed(std::move(closed).error());
  if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str()) != 0)
    return failed(IoError::last_os_error());
  temp_name_.clear();
  dir_.reset();
  return {};
}

Status<IoError> OutputFile::discard() noexcept {
  fd_.reset();
  Status<IoError> removed;
  if (dir_.valid() && !temp_name_.empty()) {
    if (::unlinkat(dir_.get(), temp_name_.c_str(), 0) != 0 && errno != ENOENT)
      removed = fail(IoError::last_os_error());
  }
  temp_name_.clear();
  dir_.reset();
  return removed;
}

}  // namespace zorva
