// Test-only extension over the shared bridge: exposes the error mappings, the argument conversions
// and a class whose method blocks with the interpreter lock released, so tests can reach them from
// Python.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "bridge/dict_walk.hpp"
#include "bridge/entry.hpp"
#include "bridge/registration.hpp"

namespace zorva::py {
namespace {

// Gives Python tests direct entry points into the bridge. Module functions build errors or convert
// arguments and hand back what the bridge made of them, and a Gate object can keep a method call
// open while other Python threads run. Functions with arguments read them through Args, and
// ZORVA_TRY passes a failed conversion straight back to the caller. For io_error and
// interchange_error the raised exception is the result, so neither has a successful return. Gate
// calls share a GateState, which moves into the Python object when it is created. exec_module
// registers the functions first and the class last.
std::optional<IoErrorKind> kind_named(std::string_view name) {
  static constexpr std::pair<std::string_view, IoErrorKind> kinds[] = {
      {"not_found", IoErrorKind::NotFound},
      {"permission_denied", IoErrorKind::PermissionDenied},
      {"connection_refused", IoErrorKind::ConnectionRefused},
      {"connection_reset", IoErrorKind::ConnectionReset},
      {"connection_aborted", IoErrorKind::ConnectionAborted},
      {"broken_pipe", IoErrorKind::BrokenPipe},
      {"already_exists", IoErrorKind::AlreadyExists},
      {"would_block", IoErrorKind::WouldBlock},
      {"not_a_directory", IoErrorKind::NotADirectory},
      {"is_a_directory", IoErrorKind::IsADirectory},
      {"timed_out", IoErrorKind::TimedOut},
      {"interrupted", IoErrorKind::Interrupted},
      {"out_of_memory", IoErrorKind::OutOfMemory},
      {"invalid_data", IoErrorKind::InvalidData},
      {"invalid_input", IoErrorKind::InvalidInput},
      {"unexpected_eof", IoErrorKind::UnexpectedEof},
      {"write_zero", IoErrorKind::WriteZero},
      {"other", IoErrorKind::Other},
  };
  // The match is exact and case-sensitive. A name outside the table gives nullopt, which io_error
  // reports as an unknown kind.
  for (const auto& [n, k] : kinds)
    if (n == name) return k;
  return std::nullopt;
}

// io_error(errno_or_kind, form, message=None, filename=None): an IoError made from an error number
// (int) or a kind name (str, with an optional message), raised in the "full" or "message" form.
constexpr ArgSpec kIoError =
    signature("", "io_error(error, form, message=None, filename=None)\n--\n\n");

PyResult io_error(Args& args) {
  std::optional<IoError> error;
  // A bool passes this test too, because bool is a subclass of int. The message argument is not
  // read in this branch.
  if (PyLong_Check(args.get(0))) {
    int number = static_cast<int>(ZORVA_TRY(args.i64(0, 0)));
    error = IoError::from_errno(number);
  } else {
    std::string name = ZORVA_TRY(args.str(0));
    auto kind = kind_named(name);
    if (!kind) return fail(value_error("unknown kind " + name));
    auto message = ZORVA_TRY(args.opt_str(2));
    // The test is whether a message was given, not whether it has text, so an empty string still
    // goes to with_message.
    error = message ? IoError::with_message(*kind, *message) : IoError::of_kind(*kind);
  }
  std::string form = ZORVA_TRY(args.str(1));
  auto filename = ZORVA_TRY(args.opt_str(3));
  // The filename reaches the exception in the "full" form; the "message" form drops it. The form
  // is compared after the error is built, so an unknown kind is reported before an unknown form.
  if (form == "full") return fail(io_error_to_pyerr(*error, std::move(filename)));
  if (form == "message") return fail(io_error_message_to_pyerr(*error));
  return fail(value_error("unknown form " + form));
}

// interchange_error(variant, value): "xml" or "message" with a text, "io" with an error number.
constexpr ArgSpec kInterchangeError = signature("", "interchange_error(variant, value)\n--\n\n");

// The variant is read first because it decides how the value is converted: an integer for "io",
// bytes for "raw_message" and str for the rest.
PyResult interchange_error(Args& args) {
  std::string variant = ZORVA_TRY(args.str(0));
  if (variant == "io") {
    int number = static_cast<int>(ZORVA_TRY(args.i64(1, 0)));
    return fail(interchange_error_to_pyerr(InterchangeError::io(IoError::from_errno(number))));
  }
  if (variant == "raw_message") {  // a message whose bytes need not be UTF-8
    std::string_view bytes = ZORVA_TRY(args.bytes_view(1));
    return fail(interchange_error_to_pyerr(InterchangeError::message(std::string(bytes))));
  }
  // An unknown variant also gets this far, so its value must convert to str before the variant
  // itself is rejected.
  std::string text = ZORVA_TRY(args.str(1));
  if (variant == "xml") return fail(interchange_error_to_pyerr(InterchangeError::xml(text)));
  if (variant == "message")
    return fail(interchange_error_to_pyerr(InterchangeError::message(text)));
  return fail(value_error("unknown variant " + variant));
}

// error_text(variant, value): the plain text of an interchange error.
constexpr ArgSpec kErrorText = signature("", "error_text(variant, value)\n--\n\n");

// Returns the text as a str instead of raising. Any variant other than "io" and "xml" is treated
// as a message, so there is no unknown-variant error here.
PyResult error_text_of(Args& args) {
  std::string variant = ZORVA_TRY(args.str(0));
  if (variant == "io") {
    int number = static_cast<int>(ZORVA_TRY(args.i64(1, 0)));
    return new_str(error_text(InterchangeError::io(IoError::from_errno(number))));
  }
  std::string text = ZORVA_TRY(args.str(1));
  if (variant == "xml") return new_str(error_text(InterchangeError::xml(text)));
  return new_str(error_text(InterchangeError::message(text)));
}

constexpr ArgSpec kOserrorArgs =
    signature("", "oserror_args(message, errno, filename=None)\n--\n\n");

// The arguments built for the exception are returned, not raised, so a caller can inspect them
// directly.
PyResult oserror_args_of(Args& args) {
  std::string message = ZORVA_TRY(args.str(0));
  int number = static_cast<int>(ZORVA_TRY(args.i64(1, 0)));
  auto filename = ZORVA_TRY(args.opt_str(2));
  return oserror_args(message, number, filename);
}

// convert(kind, value): runs one argument conversion and returns what it produced.
constexpr ArgSpec kConvert = signature("", "convert(kind, value)\n--\n\n");

PyResult convert(Args& args) {
  std::string kind = ZORVA_TRY(args.str(0));
  if (kind == "str") return new_str(ZORVA_TRY(args.str(1)));
  if (kind == "opt_str") {
    auto v = ZORVA_TRY(args.opt_str(1));
    return v ? new_str(*v) : PyResult(PyRef::borrow(Py_None));
  }
  if (kind == "bool") return PyRef::borrow(ZORVA_TRY(args.boolean(1, false)) ? Py_True : Py_False);
  if (kind == "u64") return PyRef::steal(PyLong_FromUnsignedLongLong(ZORVA_TRY(args.u64(1, 0))));
  if (kind == "i64") return PyRef::steal(PyLong_FromLongLong(ZORVA_TRY(args.i64(1, 0))));
  if (kind == "bytes") {
    auto view = ZORVA_TRY(args.bytes_view(1));
    // The result is the length of the view, not its content: b"abc" gives 3.
    return PyRef::steal(PyLong_FromSize_t(view.size()));
  }
  // Both kinds come back as one flat list. A dict alternates key and value, so {"a": "b"} gives
  // ["a", "b"].
  if (kind == "str_list" || kind == "str_dict") {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return fail(PendingError::fetch());
    // Returns a Status so that ZORVA_TRY in the loops below can leave convert on the first failed
    // append.
    auto append = [&](const std::string& text) -> Status<PendingError> {
      PyRef s = ZORVA_TRY(new_str(text));
      // PyList_Append takes its own reference, so s can release its own at the end of the call.
      if (PyList_Append(list.get(), s.get()) < 0) return fail(PendingError::fetch());
      return {};
    };
    if (kind == "str_list") {
      for (const std::string& item : ZORVA_TRY(args.str_list(1))) ZORVA_TRY(append(item));
    } else {
      for (const auto& [k, v] : ZORVA_TRY(args.str_dict(1))) {
        ZORVA_TRY(append(k));
        ZORVA_TRY(append(v));
      }
    }
    return list;
  }
  return fail(value_error("unknown kind " + kind));
}

// dict_walk(dict, step): walks the dict with the bridge's dict walk, calling step(key) after
// each entry; returns the keys met.
constexpr ArgSpec kDictWalk = signature("", "dict_walk(dict, step)\n--\n\n");

// The step callback is arbitrary Python code and may change the dict while the walk is under way.
// If it raises, the error is returned and the keys collected so far are dropped.
PyResult dict_walk(Args& args) {
  PyRef keys = PyRef::steal(PyList_New(0));
  if (!keys) return fail(PendingError::fetch());
  ZORVA_TRY(walk_dict(args.get(0), [&](PyObject* key, PyObject*) -> Status<PendingError> {
    if (PyList_Append(keys.get(), key) < 0) return fail(PendingError::fetch());
    // The return value of step is ignored; a null result means that it raised.
    PyRef called = PyRef::steal(PyObject_CallOneArg(args.get(1), key));
    if (!called) return fail(PendingError::fetch());
    return {};
  }));
  return keys;
}

constexpr ArgSpec kPanic = signature("", "panic(message)\n--\n\n");

// Offers two kinds of failure: the message "bad_alloc" throws the C++ exception, and any other
// text goes to internal_fault. Nothing is returned after that call, so it must not come back.
PyResult panic(Args& args) {
  std::string message = ZORVA_TRY(args.str(0));
  if (message == "bad_alloc") throw std::bad_alloc();
  internal_fault(message);
}

constexpr ArgSpec kAddToModule = signature("", "add_to_module(module, name, value)\n--\n\n");

// The three objects are passed on unconverted, so any check of their types is left to
// add_to_module.
PyResult add_to_module_of(Args& args) {
  ZORVA_TRY(add_to_module(args.get(0), args.get(1), args.get(2)));
  return PyRef::borrow(Py_None);
}

// ---- Gate: a class whose `wait` blocks with the interpreter lock released and the borrow taken.

// The native state: a count of finished waits, and an optional path created when the state is
// destroyed.
struct GateState {
  std::int64_t waits = 0;
  std::optional<std::string> mark_on_destroy;

  GateState() = default;
  // The exchange empties the source. A plain move of an optional leaves it engaged, so the
  // destructor of the moved-from state, such as the local one in gate_new, would also try to
  // create a file.
  GateState(GateState&& other) noexcept
      : waits(other.waits), mark_on_destroy(std::exchange(other.mark_on_destroy, std::nullopt)) {}
  ~GateState() {
    if (!mark_on_destroy) return;
    // An existing file is emptied. A failed open is ignored, since a destructor has no caller to
    // report it to.
    int fd = ::open(mark_on_destroy->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }
};

constexpr ArgSpec kGateNew = signature("Gate", "Gate(mark_on_destroy=None)\n--\n\n");
constexpr ArgSpec kGateWait = signature("Gate", "wait($self, ready_fd, release_fd)\n--\n\n");
constexpr ArgSpec kGateReadBatch = signature("Gate", "read_batch($self, batch_size=...)\n--\n\n");
constexpr ArgSpec kGatePanic = signature("Gate", "panic($self, message)\n--\n\n");

// Declared ahead because gate_new needs the class object, while the definition of that object
// needs gate_new.
ClassDef<GateState>& gate_class();

PyResult gate_new(Args& args) {
  GateState state;
  state.mark_on_destroy = ZORVA_TRY(args.opt_str(0));
  return gate_class().create(std::move(state));
}

// Writes one byte to `ready_fd`, then blocks until one byte can be read from `release_fd`, all with
// the interpreter lock released.
PyResult gate_wait(GateState& self, Args& args) {
  int ready = static_cast<int>(ZORVA_TRY(args.i64(0, 0)));
  int release = static_cast<int>(ZORVA_TRY(args.i64(1, 0)));
  // The lambda reports failure as a plain error number, with 0 for success, because no Python
  // exception may be created while the lock is released.
  int error = without_gil([&]() -> int {
    char byte = 'r';
    ssize_t n;
    // A signal can interrupt the call before any byte is transferred, so EINTR means try again.
    // The read below does the same.
    do n = ::write(ready, &byte, 1);
    while (n < 0 && errno == EINTR);
    // EIO stands in when errno is zero, so that a failed write cannot return 0 and pass for
    // success.
    if (n != 1) return errno ? errno : EIO;
    do n = ::read(release, &byte, 1);
    while (n < 0 && errno == EINTR);
    // End of file makes read return 0 without setting errno, so a release end closed without
    // sending a byte is reported as EPIPE.
    if (n != 1) return n == 0 ? EPIPE : errno;
    return 0;
  });
  if (error != 0) return fail(io_error_to_pyerr(IoError::from_errno(error), std::nullopt));
  // Reached with the lock held again and after both transfers succeeded, so a failed wait is not
  // counted.
  ++self.waits;
  return PyRef::borrow(Py_None);
}

PyResult gate_read_batch(GateState& self, Args& args) {
  constexpr std::size_t kBatchSize = kGateReadBatch.index_of("batch_size");
  // Checks the parsed signatures at compile time. Positions do not count $self, so batch_size is 0
  // and release_fd is 1, and both parameters of wait are required.
  static_assert(kBatchSize == 0 && kGateWait.index_of("release_fd") == 1 &&
                kGateWait.required == 2);
  std::uint64_t batch_size = ZORVA_TRY(args.batch_size(kBatchSize));
  ZORVA_TRY(check_batch_size(batch_size));
  return PyRef::steal(PyLong_FromUnsignedLongLong(batch_size));
}

PyResult gate_panic(GateState& self, Args& args) {
  std::string message = ZORVA_TRY(args.str(0));
  internal_fault(message);
}

// Leaves the state as it is: the count stays, and the mark file is still created on destruction.
PyResult gate_close(GateState& self) {
  return PyRef::borrow(Py_None);
}

PyResult gate_waits(const GateState& self) {
  return PyRef::steal(PyLong_FromLongLong(self.waits));
}

PyMethodDef gate_methods[] = {
    method_def<GateState, kGateWait, gate_wait>(),
    method_def<GateState, kGateReadBatch, gate_read_batch>(),
    method_def<GateState, kGatePanic, gate_panic>(),
    noargs_method_def<GateState, gate_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef gate_getters[] = {getter_def<GateState, gate_waits>("waits"), kGettersEnd};

ClassDef<GateState> gate{"_zorva_testext_bridge.Gate", kGateNew.doc, new_entry<kGateNew, gate_new>,
                         gate_methods, gate_getters};

ClassDef<GateState>& gate_class() {
  return gate;
}

// Exercises the borrow counter directly; returns the outcome of each step.
PyResult borrow_rules() {
  std::atomic<std::int64_t> counter{0};
  std::string log;
  // Appends one step to the log: "ok " or the error text with "; ", then the counter value and
  // "|". The error is moved out, so each failed result can be noted once.
  auto note = [&](auto&& r) {
    if (r.ok()) {
      log += "ok ";
    } else {
      PyRef exc = std::move(r.error()).instantiate();
      PyRef text = exc ? PyRef::steal(PyObject_Str(exc.get())) : PyRef();
      log += text ? PyUnicode_AsUTF8(text.get()) : "?";
      log += "; ";
    }
    log += std::to_string(counter.load()) + "|";
  };
  {
    // Guards a and b live until the block ends, so the exclusive borrow c is attempted while both
    // are still held.
    auto a = BorrowGuard::shared(counter);
    note(a);
    auto b = BorrowGuard::shared(counter);
    note(b);
    auto c = BorrowGuard::exclusive(counter);
    note(c);
  }
  {
    // The counter is reused after the first block released its guards. Here d stays alive while a
    // shared and then another exclusive borrow are attempted.
    auto d = BorrowGuard::exclusive(counter);
    note(d);
    auto e = BorrowGuard::shared(counter);
    note(e);
    auto f = BorrowGuard::exclusive(counter);
    note(f);
  }
  // Read after all guards are gone, so the last number shows whether every borrow was given back.
  log += std::to_string(counter.load());
  return new_str(log);
}

// Has no null entry at the end because exec_module loops over the array by its size. Python could
// not take it as a module's method table in this form.
PyMethodDef functions[] = {
    function_def<kIoError, io_error>(),
    function_def<kInterchangeError, interchange_error>(),
    function_def<kErrorText, error_text_of>(),
    function_def<kOserrorArgs, oserror_args_of>(),
    function_def<kConvert, convert>(),
    function_def<kPanic, panic>(),
    function_def<kDictWalk, dict_walk>(),
    function_def<kAddToModule, add_to_module_of>(),
    noargs_function_def<borrow_rules>("borrow_rules", "borrow_rules()\n--\n\n"),
};

// Translates between two conventions: guarded gives an object or null, while an exec slot must
// return 0, or -1 with an exception set.
int exec_module(PyObject* module) noexcept {
  PyObject* done = guarded([&]() -> PyResult {
    // A Python function object keeps a pointer to its PyMethodDef, so these entries must live as
    // long as the process; a local array would not do.
    for (PyMethodDef& def : functions) ZORVA_TRY(add_function(module, &def));
    ZORVA_TRY(add_class(module, gate));
    return PyRef::borrow(Py_None);
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};
// The method table is null because the functions are added during execution. Multi-phase
// initialization needs a size that is not negative, and 0 means no per-module state.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT,
                          "_zorva_testext_bridge",
                          "",
                          0,
                          nullptr,
                          slots,
                          nullptr,
                          nullptr,
                          nullptr};

}  // namespace
}  // namespace zorva::py

// Returns the definition, not a finished module. The import system creates the module from it and
// then runs exec_module.
PyMODINIT_FUNC PyInit__zorva_testext_bridge(void) {
  return PyModuleDef_Init(&zorva::py::module_def);
}
