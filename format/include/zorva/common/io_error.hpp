// The I/O error value shared by the whole native layer, and the error value of the interchange
// paths.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zorva {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  TimedOut,
  Interrupted,
  OutOfMemory,
  InvalidData,
  InvalidInput,
  UnexpectedEof,
  WriteZero,
  Other,
};

// A failed system call (its errno), or a kind with an optional message of our own.
class IoError {
 public:
  static IoError from_errno(int code) {
    IoError e;
    e.errno_ = code;
    e.kind_ = kind_of_errno(code);
    return e;
  }
  static IoError with_message(IoErrorKind kind, std::string message) {
    IoError e;
    e.kind_ = kind;
    e.message_ = std::move(message);
    e.has_message_ = true;
    return e;
  }
  static IoError of_kind(IoErrorKind kind) {
    IoError e;
    e.kind_ = kind;
    return e;
  }
  // The error of the last failed system call.
  static IoError last_os_error();

  bool is_system() const noexcept { return errno_ != 0; }
  int raw_errno() const noexcept { return errno_; }
  IoErrorKind kind() const noexcept { return kind_; }
  bool has_message() const noexcept { return has_message_; }
  const std::string& message() const noexcept { return message_; }

  // "{} (os error {})" for a system error, else the message, else the kind's description.
  std::string display() const;

  static IoErrorKind kind_of_errno(int code) noexcept;
  static const char* kind_description(IoErrorKind kind) noexcept;

 private:
  IoError() = default;
  int errno_ = 0;
  IoErrorKind kind_ = IoErrorKind::Other;
  bool has_message_ = false;
  std::string message_;
};

// strerror_r text of an error number.
std::string system_error_text(int code);

// Error value of the XML/interchange, PO and CSV paths.
struct XmlError {
  std::string description;
};
struct MessageError {
  std::string text;
};
struct InterchangeError {
  std::variant<XmlError, MessageError, IoError> value;

  static InterchangeError xml(std::string d) { return {XmlError{std::move(d)}}; }
  static InterchangeError message(std::string t) { return {MessageError{std::move(t)}}; }
  static InterchangeError io(IoError e) { return {std::move(e)}; }
};

// Plain text of an interchange error (an XML error without the "invalid XML: " prefix).
std::string error_text(const InterchangeError& error);

}  // namespace zorva
