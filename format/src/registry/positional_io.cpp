/*
 * Passes the registry's file operations and hashing on to the system, and builds whole-buffer
 * transfers on top of them. The transfer helpers take the RegistryIo to use, so each pread and
 * pwrite they issue goes through that object.
 */
#include "positional_io.hpp"

#include <unistd.h>

#include <cerrno>

#include "zorva/common/file.hpp"

namespace zorva {

// ---------------------------------------------------------------------------------------------------
// System file operations

ssize_t RegistryIo::pread(int fd, void* buf, std::size_t count, off_t offset) {
  return ::pread(fd, buf, count, offset);
}
ssize_t RegistryIo::pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}
int RegistryIo::ftruncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}
std::uint64_t RegistryIo::hash(const HashKey& key, std::string_view bytes) {
  return keyed_hash(key, bytes);
}

RegistryIo& system_registry_io() noexcept {
  static RegistryIo io;  // stateless
  return io;
}

namespace registry_detail {

Status<IoError> read_exact(RegistryIo& io, int fd, void* buf, std::size_t count,
                           std::uint64_t offset) {
  return read_exact_with(
      [&io, fd](void* out, std::size_t n, off_t at) { return io.pread(fd, out, n, at); }, buf,
      count, offset);
}

// Each round advances the buffer, the count and the offset together. If 4096 of 65536 bytes are
// written, the next call starts 4096 bytes further on with 61440 left. On failure, earlier parts
// may already be in the file.
Status<IoError> write_all(RegistryIo& io, int fd, const void* buf, std::size_t count,
                          std::uint64_t offset) {
  const auto* in = static_cast<const unsigned char*>(buf);
  while (count > 0) {
    ssize_t n = io.pwrite(fd, in, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    // A zero return sets no error and makes no progress, so without this check the loop would
    // never end.
    if (n == 0)
      return fail(IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer"));
    in += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace registry_detail
}  // namespace zorva
