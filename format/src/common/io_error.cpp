/*
 * Sorts errno codes into IoErrorKind values and turns errors into text. An error that came from
 * the system is shown in the system's wording with its number; others show their own message or,
 * lacking one, a fixed phrase for their kind. error_text reduces the alternatives of an
 * InterchangeError to one string.
 */
#include "zorva/common/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace zorva {

// Must be called right after the failing call, since a later library call may overwrite errno.
IoError IoError::last_os_error() {
  return from_errno(errno);
}

// Codes without a case, such as ENOSPC or EINVAL, become Other. Kinds such as InvalidInput and
// WriteZero do not come from here; code that builds an error with a message sets them.
IoErrorKind IoError::kind_of_errno(int code) noexcept {
  switch (code) {
    case EPERM:
    case EACCES:
      return IoErrorKind::PermissionDenied;
    case ENOENT:
      return IoErrorKind::NotFound;
    case EINTR:
      return IoErrorKind::Interrupted;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a label of its own would be a
    // duplicate case.
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    default:
      return IoErrorKind::Other;
  }
}

const char* IoError::kind_description(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "entity not found";
    case IoErrorKind::PermissionDenied:
      return "permission denied";
    case IoErrorKind::ConnectionRefused:
      return "connection refused";
    case IoErrorKind::ConnectionReset:
      return "connection reset";
    case IoErrorKind::ConnectionAborted:
      return "connection aborted";
    case IoErrorKind::BrokenPipe:
      return "broken pipe";
    case IoErrorKind::AlreadyExists:
      return "entity already exists";
    case IoErrorKind::WouldBlock:
      return "operation would block";
    case IoErrorKind::NotADirectory:
      return "not a directory";
    case IoErrorKind::IsADirectory:
      return "is a directory";
    case IoErrorKind::TimedOut:
      return "timed out";
    case IoErrorKind::Interrupted:
      return "operation interrupted";
    case IoErrorKind::OutOfMemory:
      return "out of memory";
    case IoErrorKind::InvalidData:
      return "invalid data";
    case IoErrorKind::InvalidInput:
      return "invalid input parameter";
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::WriteZero:
      return "write zero";
    case IoErrorKind::Other:
      return "other error";
  }
  // Reached only for a value that matches no case above.
  return "other error";
}

std::string system_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // The text must be copied before returning, because it may lie in the local buffer.
  return std::string(text);
}

std::string IoError::display() const {
  // Code 2, for example, typically gives "No such file or directory (os error 2)".
  if (is_system()) {
    std::string out = system_error_text(errno_);
    out += " (os error ";
    out += std::to_string(errno_);
    out += ')';
    return out;
  }
  if (has_message_) return message_;
  return kind_description(kind_);
}

std::string error_text(const InterchangeError& error) {
  if (auto* xml = std::get_if<XmlError>(&error.value)) return xml->description;
  if (auto* msg = std::get_if<MessageError>(&error.value)) return msg->text;
  // IoError is taken as the only alternative left; if the variant gains another one, std::get
  // would throw for it here.
  return std::get<IoError>(error.value).display();
}

}  // namespace zorva
