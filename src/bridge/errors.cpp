/*
 * Carries a failure as a plain value until the boundary, then turns it into a Python exception.
 * The mapping functions choose an exception class and text for each native error and return a
 * PendingError in one of three forms: class plus text, class plus ready value, or a finished
 * exception object. Nothing is set in the interpreter until `raise()` consumes the value;
 * `with_note()` has to build the exception object earlier because a note needs an instance.
 * Helpers that fail inside Python leave that exception set, and their callers either fetch it into
 * a new PendingError or let it stand as the raised one.
 */
#include "bridge/errors.hpp"

#include <atomic>
#include <cerrno>

#include "zorva/csv/table.hpp"
#include "zorva/interchange/write/document_export.hpp"
#include "zorva/json/token.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/text/parse_error.hpp"
#include "zorva/text/writer.hpp"

namespace zorva::py {

// Throws instead of returning a value, so it unwinds through the body to `guarded` in entry.hpp,
// which reports it as a PanicException.
void internal_fault(const std::string& message) {
  throw InternalFault(message);
}

// Stores only the class pointer and the text; the Python string is made when the error is raised
// or instantiated. The class is kept as a raw pointer, so it must outlive the error, as the
// built-in exception classes do.
PendingError PendingError::message(PyObject* type, std::string text) {
  return PendingError(Lazy{type, std::move(text), false, 0, std::nullopt});
}

// Same deferred form, but flagged so that the value later becomes the (errno, text, filename)
// tuple that fills OSError's attributes.
PendingError PendingError::os_error(PyObject* type, int errnum, std::string text,
                                    std::optional<std::string> filename) {
  return PendingError(Lazy{type, std::move(text), true, errnum, std::move(filename)});
}

PendingError PendingError::value(PyRef type, PyRef value) {
  return PendingError(Built{std::move(type), std::move(value)});
}

// Moves the interpreter's current exception into a value. Call it straight after the failing
// Python call; if nothing was set, the result is a SystemError, so an error value always has
// something to raise.
PendingError PendingError::fetch() {
  PyRef exc = compat::fetch_exception();
  if (!exc) return message(PyExc_SystemError, "attempted to fetch exception but none was set");
  return PendingError(Instance{std::move(exc)});
}

PendingError PendingError::exception(PyRef instance) {
  return PendingError(Instance{std::move(instance)});
}

namespace {

// A message text as str; bytes that are not UTF-8 become U+FFFD.
PyRef message_str(std::string_view text) {
  // "replace" keeps a stray byte from turning the intended error into a UnicodeDecodeError: the
  // bytes 61 FF become "a" followed by U+FFFD.
  return PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// The argument value of a lazy form: a str, or the OSError tuple.
PyRef lazy_value(const std::string& text, bool os_form, int errnum,
                 const std::optional<std::string>& filename) {
  // A message may quote input bytes that are not UTF-8; it is still raised as itself.
  if (!os_form) return message_str(text);
  auto args = oserror_args(text, errnum, filename);
  if (!args.ok()) {
    // The null return means "exception already set" to both callers, so the failure goes back into
    // the interpreter here.
    std::move(args.error()).raise();
    return PyRef();
  }
  return std::move(args.value());
}

// Calls `type` with `value` as argument list (tuple) or single argument.
PyRef call_exception_type(PyObject* type, PyObject* value) {
  // A tuple is spread into separate arguments, as PyErr_SetObject does, so (2, "text", None)
  // becomes type(2, "text", None) and not a call with one tuple.
  if (PyTuple_Check(value)) return PyRef::steal(PyObject_Call(type, value, nullptr));
  return PyRef::steal(PyObject_CallOneArg(type, value));
}

}  // namespace

// Consumes the error and returns the exception object, or null with a Python exception set when
// building it fails. An already finished instance is handed over without calling its class again.
PyRef PendingError::instantiate() && {
  if (auto* inst = std::get_if<Instance>(&form_)) return std::move(inst->exception);
  if (auto* built = std::get_if<Built>(&form_)) {
    if (PyExceptionInstance_Check(built->value.get())) return std::move(built->value);
    return call_exception_type(built->type.get(), built->value.get());
  }
  auto& lazy = std::get<Lazy>(form_);
  PyRef value = lazy_value(lazy.text, lazy.os_form, lazy.errnum, lazy.filename);
  if (!value) return PyRef();
  return call_exception_type(lazy.type, value.get());
}

// The exception is built first; should that fail, its failure replaces the original error and the
// note is dropped.
PendingError PendingError::with_note(std::string_view note) && {
  PyRef exc = std::move(*this).instantiate();
  if (!exc) return fetch();
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(note.data(), note.size()));
  if (text) {
    PyRef name = PyRef::steal(PyUnicode_InternFromString("add_note"));
    PyRef done =
        name ? PyRef::steal(PyObject_CallMethodOneArg(exc.get(), name.get(), text.get())) : PyRef();
    // The note is optional: without `add_note` (Python before 3.11), or with a note that is not
    // valid UTF-8, the failure is cleared and the original exception is returned without it.
    // Leaving it set would put a second exception beside the returned one.
    if (!done) PyErr_Clear();
  } else {
    PyErr_Clear();
  }
  return exception(std::move(exc));
}

// Consumes the error and sets it in the interpreter. The two forms without an instance go through
// PyErr_SetObject, which leaves creating the exception object to Python.
void PendingError::raise() && {
  if (auto* inst = std::get_if<Instance>(&form_)) {
    compat::restore_exception(std::move(inst->exception));
    return;
  }
  if (auto* built = std::get_if<Built>(&form_)) {
    PyErr_SetObject(built->type.get(), built->value.get());
    return;
  }
  auto& lazy = std::get<Lazy>(form_);
  PyRef value = lazy_value(lazy.text, lazy.os_form, lazy.errnum, lazy.filename);
  if (!value) return;  // the failure to build the value is what stays raised
  PyErr_SetObject(lazy.type, value.get());
}

PendingError value_error(std::string text) {
  return PendingError::message(PyExc_ValueError, std::move(text));
}
PendingError type_error(std::string text) {
  return PendingError::message(PyExc_TypeError, std::move(text));
}
PendingError runtime_error(std::string text) {
  return PendingError::message(PyExc_RuntimeError, std::move(text));
}
PendingError not_implemented(std::string_view function) {
  std::string text(function);
  text += " is not implemented yet";
  return PendingError::message(PyExc_NotImplementedError, std::move(text));
}

// For an int where "str" is expected the text is "'int' object is not an instance of 'str'"; None
// gets its own wording, without "object".
PendingError type_mismatch(PyObject* obj, std::string_view expected) {
  std::string text;
  if (obj == Py_None) {
    text = "'None' is not an instance of '";
  } else {
    text = "'";
    // `utf8` points into a buffer owned by the str in `name`, so the text must be copied while
    // `name` is alive.
    PyRef name = compat::type_name(Py_TYPE(obj));
    Py_ssize_t size = 0;
    const char* utf8 = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (utf8 == nullptr) {
      // Whichever step failed may have left an exception set; it is cleared because the TypeError
      // is the error to report, and the C-level type name serves instead.
      PyErr_Clear();
      text += Py_TYPE(obj)->tp_name;
    } else {
      text.append(utf8, static_cast<std::size_t>(size));
    }
    text += "' object is not an instance of '";
  }
  text += expected;
  text += "'";
  return type_error(std::move(text));
}

// Returns a borrowed class. A system error is classified by its errno, any other by its kind, and
// whatever has no case falls back to OSError.
PyObject* io_error_class(const IoError& error) noexcept {
  if (error.is_system()) {
    switch (error.raw_errno()) {
      case EPERM:
      case EACCES:
        return PyExc_PermissionError;
      case ENOENT:
        return PyExc_FileNotFoundError;
      case EINTR:
        return PyExc_InterruptedError;
      case EAGAIN:
        return PyExc_BlockingIOError;
      case ENOMEM:
        return PyExc_MemoryError;
      case EEXIST:
        return PyExc_FileExistsError;
      case ENOTDIR:
        return PyExc_NotADirectoryError;
      case EISDIR:
        return PyExc_IsADirectoryError;
      case EPIPE:
        return PyExc_BrokenPipeError;
      case ECONNABORTED:
        return PyExc_ConnectionAbortedError;
      case ECONNRESET:
        return PyExc_ConnectionResetError;
      case ETIMEDOUT:
        return PyExc_TimeoutError;
      case ECONNREFUSED:
        return PyExc_ConnectionRefusedError;
      default:
        // When errno is passed along as an argument, OSError's own constructor may still pick a
        // subclass: ESRCH has no case here, yet ends up as ProcessLookupError.
        return PyExc_OSError;
    }
  }
  switch (error.kind()) {
    case IoErrorKind::PermissionDenied:
      return PyExc_PermissionError;
    case IoErrorKind::NotFound:
      return PyExc_FileNotFoundError;
    case IoErrorKind::Interrupted:
      return PyExc_InterruptedError;
    case IoErrorKind::WouldBlock:
      return PyExc_BlockingIOError;
    case IoErrorKind::OutOfMemory:
      return PyExc_MemoryError;
    case IoErrorKind::AlreadyExists:
      return PyExc_FileExistsError;
    case IoErrorKind::NotADirectory:
      return PyExc_NotADirectoryError;
    case IoErrorKind::IsADirectory:
      return PyExc_IsADirectoryError;
    case IoErrorKind::BrokenPipe:
      return PyExc_BrokenPipeError;
    case IoErrorKind::ConnectionAborted:
      return PyExc_ConnectionAbortedError;
    case IoErrorKind::ConnectionReset:
      return PyExc_ConnectionResetError;
    case IoErrorKind::TimedOut:
      return PyExc_TimeoutError;
    case IoErrorKind::ConnectionRefused:
      return PyExc_ConnectionRefusedError;
    default:
      return PyExc_OSError;
  }
}

// A missing file "a.csv" gives FileNotFoundError with errno 2, the display text and filename
// "a.csv". An error without an errno has no number for the tuple, so it becomes a message-only
// exception and the filename is not used.
PendingError io_error_to_pyerr(const IoError& error, std::optional<std::string> filename) {
  if (!error.is_system()) return io_error_message_to_pyerr(error);
  PyObject* type = io_error_class(error);
  // MemoryError has no errno or filename attributes, so it takes the text alone.
  if (type == PyExc_MemoryError) return PendingError::message(type, error.display());
  return PendingError::os_error(type, error.raw_errno(), error.display(), std::move(filename));
}

PendingError io_error_message_to_pyerr(const IoError& error) {
  return PendingError::message(io_error_class(error), error.display());
}

// XML and message errors become ValueError. I/O errors become a plain OSError whatever their errno
// or kind, unlike in `io_error_message_to_pyerr`, so a missing file is not reported as
// FileNotFoundError on this path.
PendingError interchange_error_to_pyerr(InterchangeError error) {
  if (auto* xml = std::get_if<XmlError>(&error.value)) {
    return value_error("invalid XML: " + xml->description);
  }
  if (auto* msg = std::get_if<MessageError>(&error.value)) return value_error(std::move(msg->text));
  return PendingError::message(PyExc_OSError, std::get<IoError>(error.value).display());
}

PendingError placeholder_error_to_pyerr(const PlaceholderError& error) {
  return value_error(format_placeholder_error(error));
}

PendingError export_error_to_pyerr(ExportError error) {
  if (auto* placeholder = std::get_if<PlaceholderError>(&error))
    return placeholder_error_to_pyerr(*placeholder);
  return interchange_error_to_pyerr(std::move(std::get<InterchangeError>(error)));
}

// An I/O failure that carries its IoError gets the matching OSError subclass; with only a message
// it is a plain OSError.
PendingError json_error_to_pyerr(const JsonError& error) {
  switch (error.kind) {
    case JsonErrorKind::Type:
      return type_error(error.message);
    case JsonErrorKind::Io:
      if (error.io) return io_error_message_to_pyerr(*error.io);
      return PendingError::message(PyExc_OSError, error.message);
    case JsonErrorKind::Value:
      break;
  }
  return value_error(error.message);
}

PendingError csv_batch_error_to_pyerr(CsvBatchError error) {
  switch (error.kind) {
    case CsvBatchError::Kind::NoLayout:
      return runtime_error(std::move(error.text));
    case CsvBatchError::Kind::Registry:
      // The Registry kind must come with `io` set, as it is dereferenced without a check.
      return io_error_message_to_pyerr(*error.io);
    case CsvBatchError::Kind::BatchSize:
    case CsvBatchError::Kind::HeldBack:
      break;
  }
  return value_error(std::move(error.text));
}

// An I/O failure met while parsing is a plain OSError with just the text: no errno, no filename.
PendingError text_parse_error_to_pyerr(const TextParseError& error) {
  PyObject* type = error.kind == ParseErrorKind::Io ? PyExc_OSError : PyExc_ValueError;
  return PendingError::message(type, error.display());
}

// The two cases are exclusive: `parse()` is dereferenced whenever there is no open failure. Only
// the open failure knows its path, so only it yields a filename.
PendingError reader_error_to_pyerr(const TextReadError& error) {
  if (const TextOpenFailed* open = error.open_failed())
    return io_error_to_pyerr(open->error, open->path);
  return text_parse_error_to_pyerr(*error.parse());
}

// No path is known here, so the exception's filename is None.
PendingError text_write_error_to_pyerr(const TextWriteError& error) {
  if (const auto* failed = std::get_if<TextWriteError::WriteFailed>(&error.value))
    return io_error_to_pyerr(failed->error, std::nullopt);
  return value_error(display_text_write_error(error));
}

// Builds the three OSError arguments; without a filename the third is None, so the tuple keeps its
// length. Each step's failure is fetched at once, before another Python call runs with an
// exception set.
Result<PyRef, PendingError> oserror_args(std::string_view message, int errnum,
                                         const std::optional<std::string>& filename) {
  PyRef number = PyRef::steal(PyLong_FromLong(errnum));
  if (!number) return fail(PendingError::fetch());
  PyRef text = message_str(message);
  if (!text) return fail(PendingError::fetch());
  // File names decode as the os module decodes them, so undecodable bytes survive.
  PyRef name = filename ? PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(
                              filename->data(), static_cast<Py_ssize_t>(filename->size())))
                        : PyRef::borrow(Py_None);
  if (!name) return fail(PendingError::fetch());
  // PyTuple_Pack takes its own references, so the three locals can release theirs on return.
  PyRef tuple = PyRef::steal(PyTuple_Pack(3, number.get(), text.get(), name.get()));
  if (!tuple) return fail(PendingError::fetch());
  return tuple;
}

// Returns a borrowed class, or null with the creation error set. A failed creation is not cached,
// so the next call tries again.
PyObject* panic_exception_type() noexcept {
  // Created once per process; the interpreter lock serialises the creation.
  static std::atomic<PyObject*> cell{nullptr};
  PyObject* type = cell.load(std::memory_order_acquire);
  if (type != nullptr) return type;
  type = PyErr_NewExceptionWithDoc("zorva._interchange_native.PanicException",
                                   "An internal fault of the native core.", PyExc_BaseException,
                                   nullptr);
  if (type == nullptr) return nullptr;
  PyObject* expected = nullptr;
  // Creating the class can let another thread run and store its own first. The loser drops its
  // copy and returns the stored one, so `except PanicException` matches one single class.
  if (!cell.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
    Py_DECREF(type);
    return expected;
  }
  return type;
}

// The class derives from BaseException, so a Python `except Exception` does not catch it.
PendingError panic_error(std::string_view message) {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return PendingError::fetch();  // the creation failure is what is raised
  PyRef text = message_str(message);
  if (!text) return PendingError::fetch();
  return PendingError::value(PyRef::borrow(type), std::move(text));
}

// PyErr_WriteUnraisable also clears the pending exception, so the panic is built with none set.
PendingError creation_failure(const char* what) {
  // The interpreter could not build a basic object (memory exhausted, or bytes that are not
  // UTF-8): report its error as unraisable and end the call as an internal fault.
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
  std::string message = "the interpreter failed to create a Python ";
  message += what;
  return panic_error(message);
}

void raise_panic(std::string_view message) noexcept {
  if (message.empty()) message = "the native core met an internal fault";
  panic_error(message).raise();
}

// Decodes strictly, unlike `message_str`: invalid UTF-8 comes back as a UnicodeDecodeError value
// instead of altered text.
Result<PyRef, PendingError> new_str(std::string_view text) {
  PyRef s =
      PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!s) return fail(PendingError::fetch());
  return s;
}

}  // namespace zorva::py
