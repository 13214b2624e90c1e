// Errors on their way to Python: the pending exception that bodies return, internal faults and
// PanicException, and every mapping from a native error value to a Python exception.
//
// A native operation returns its error as a value, usually with the interpreter lock released. The
// body maps it to a PendingError (the "lazy" forms below hold no Python object, so they may be
// built and moved while the lock is released) and returns it; the entry raises it once the lock is
// held again. Every *_to_pyerr mapping below builds a lazy form.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/compat.hpp"
#include "bridge/pyref.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {
struct CsvBatchError;
struct JsonError;
struct PlaceholderError;
struct TextParseError;
struct TextReadError;
struct TextWriteError;
}  // namespace zorva

namespace zorva::py {

// A broken invariant. Thrown anywhere below an entry; the entry raises it as PanicException.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void internal_fault(const std::string& message);

// An exception class with the value of its arguments, raised only with the interpreter lock held.
class PendingError {
 public:
  // `type` with `text` as its only argument. `type` must be one of the interpreter's built-in
  // exception classes (PyExc_*), which live for the whole process; no Python object is touched
  // until raised.
  static PendingError message(PyObject* type, std::string text);
  // `type` with the arguments (errno, text, filename or None), the full OSError form. Lazy as
  // above.
  static PendingError os_error(PyObject* type, int errnum, std::string text,
                               std::optional<std::string> filename);
  // Lock held: `type` with a value already built (a tuple is the argument list, anything else the
  // one argument).
  static PendingError value(PyRef type, PyRef value);
  // Lock held: takes over the exception currently set; SystemError "attempted to fetch exception
  // but none was set" when there is none.
  static PendingError fetch();
  // Lock held: a ready exception instance.
  static PendingError exception(PyRef instance);

  PendingError(PendingError&&) noexcept = default;
  PendingError& operator=(PendingError&&) noexcept = default;
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  ~PendingError() = default;  // the non-lazy forms must be dropped with the lock held

  // Lock held: the exception with `note` added through its `add_note` (a failure to add it is
  // ignored).
  PendingError with_note(std::string_view note) &&;
  // Lock held: creates the exception object (class called with its arguments). Null with the
  // creation's own exception set when that fails.
  PyRef instantiate() &&;
  // Lock held: sets the interpreter's error indicator.
  void raise() &&;

  // True for the forms that hold no Python object.
  bool is_lazy() const noexcept { return std::holds_alternative<Lazy>(form_); }

 private:
  struct Lazy {
    PyObject* type;
    std::string text;
    bool os_form;
    int errnum;
    std::optional<std::string> filename;
  };
  struct Built {
    PyRef type;
    PyRef value;
  };
  struct Instance {
    PyRef exception;
  };
  explicit PendingError(Lazy l) : form_(std::move(l)) {}
  explicit PendingError(Built b) : form_(std::move(b)) {}
  explicit PendingError(Instance i) : form_(std::move(i)) {}
  std::variant<Lazy, Built, Instance> form_;
};

// What every body returns: a new reference, or the error to raise.
using PyResult = Result<PyRef, PendingError>;

// Shorthands for the lazy message forms.
PendingError value_error(std::string text);
PendingError type_error(std::string text);
PendingError runtime_error(std::string text);
PendingError not_implemented(std::string_view function);

// Lock held: TypeError "'{}' object is not an instance of '{}'" ("'None' is not an instance of
// '{}'" for None), with the type name of `obj`.
PendingError type_mismatch(PyObject* obj, std::string_view expected);

// The class an I/O error maps to: by the error number for a system error, by the kind otherwise.
PyObject* io_error_class(const IoError& error) noexcept;

// Full form: (errno, message, filename or None) for a system error; MemoryError takes the message
// alone; an error without a number takes the message-only form.
PendingError io_error_to_pyerr(const IoError& error, std::optional<std::string> filename);
// Message-only form: the class of the table with the display text as the only argument.
PendingError io_error_message_to_pyerr(const IoError& error);
// Message: ValueError; Io: plain OSError with the display text; Xml: ValueError "invalid XML: {}".
PendingError interchange_error_to_pyerr(InterchangeError error);
// The ValueError whose only argument is the error's message.
PendingError placeholder_error_to_pyerr(const PlaceholderError& error);
// An export's error (ExportError): a placeholder error or an interchange error, as above.
PendingError export_error_to_pyerr(std::variant<PlaceholderError, InterchangeError> error);
// TypeError, ValueError or the OSError family (message only), as the error's kind names.
PendingError json_error_to_pyerr(const JsonError& error);
// NoLayout: RuntimeError; Registry: the OSError family (message only); otherwise ValueError.
PendingError csv_batch_error_to_pyerr(CsvBatchError error);
// Native text format:
//   TextOpenFailed(path, e)  the OSError subclass of e's number with (errno, message, path); an
//                            error without a number (a NUL byte in the path) is a plain OSError
//                            with its message only
//   TextParseError           "ZRV004 at line 3, column 5: ..."; kind Io (ZRV001) as plain OSError
//                            with that text, every other kind as ValueError
//   TextWriteError           a failed write as the OSError of its error number (no file name),
//                            every other error as ValueError with its text
PendingError text_parse_error_to_pyerr(const TextParseError& error);
PendingError reader_error_to_pyerr(const TextReadError& error);
PendingError text_write_error_to_pyerr(const TextWriteError& error);

// Lock held: the tuple (int errno, str message, str filename or None).
Result<PyRef, PendingError> oserror_args(std::string_view message, int errnum,
                                         const std::optional<std::string>& filename);

// Lock held: PanicException (derived from BaseException), created on first use.
PyObject* panic_exception_type() noexcept;
// Lock held: PanicException with `message` as its one argument, as a pending error. A breach met
// while converting (a dict changed while it was walked, the interpreter unable to create a basic
// object) travels this way rather than as a thrown fault, so the caller still cleans up (deletes
// its output, keeps its units) before it returns the error for the entry to raise.
PendingError panic_error(std::string_view message);
// Lock held: reports the interpreter's pending error as unraisable and yields the panic that ends
// the call: used when the interpreter fails to create a str, int, dict, list or tuple.
PendingError creation_failure(const char* what);
// Lock held: raises PanicException with `message` (a generic text when empty).
void raise_panic(std::string_view message) noexcept;

// Lock held: a new str from UTF-8 text, or the interpreter's error.
Result<PyRef, PendingError> new_str(std::string_view text);

}  // namespace zorva::py
