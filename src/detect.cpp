// Format detection: text formats of files and byte strings, and the ZIP package probe.
//
// How a body works (the same in every area file): the entry has already matched the call against
// the ArgSpec (TypeErrors for bad calls) and, for methods, taken the object's borrow (exclusive for
// methods, shared for attributes) before the body runs; it releases the borrow on every path. The
// body converts its arguments in parameter order with `args.str(i)`, `args.opt_str(i)`,
// `args.boolean(i, default)`, `args.u64(i, default)`, ... (each failure already carries "while
// processing '<param>'"), wraps native work in `without_gil([&] { ... })` touching no Python object
// there, and returns a new reference or `fail(pending_error)` (errors.hpp maps IoError and
// InterchangeError). A C++ exception is an internal fault and is raised as PanicException. The
// constructor ends with `return cls.create(std::move(state));`.
#include <optional>
#include <string_view>

#include "areas.hpp"
#include "bridge/entry.hpp"
#include "zorva/detect/text_detect.hpp"
#include "zorva/detect/zip_probe.hpp"

namespace zorva::py {
namespace {

constexpr ArgSpec kDetectArchivePath = signature("", "detect_archive_path(path)\n--\n\n");
constexpr ArgSpec kDetectArchiveBytes = signature("", "detect_archive_bytes(data)\n--\n\n");
constexpr ArgSpec kDetectTextPath =
    signature("", "detect_text_path(path, json_hint=False)\n--\n\n");
constexpr ArgSpec kDetectTextBytes = signature("", "detect_text_bytes(data)\n--\n\n");

// A probe's outcome with the lock held: the label as a str, None, or the refusal as ValueError.
PyResult archive_outcome_to_py(const ArchiveProbeOutcome& outcome) {
  switch (outcome.kind) {
    case ArchiveProbeOutcome::Kind::Label:
      return new_str(outcome.text);
    case ArchiveProbeOutcome::Kind::Refusal:
      return fail(value_error(std::string(outcome.text)));
    case ArchiveProbeOutcome::Kind::None:
      break;
  }
  return PyRef::borrow(Py_None);
}

// The file is opened, probed and closed with the lock released; a file that cannot be opened or
// read gives None.
PyResult detect_archive_path(Args& args) {
  const std::string_view path = ZORVA_TRY(args.str_view(0));
  const ArchiveProbeOutcome outcome = without_gil([&] { return probe_archive_file(path); });
  return archive_outcome_to_py(outcome);
}

// The bytes object's own storage is probed in place; the call's reference keeps it alive.
PyResult detect_archive_bytes(Args& args) {
  const std::string_view data = ZORVA_TRY(args.bytes_view(0));
  const ArchiveProbeOutcome outcome = without_gil([&] { return probe_archive_bytes(data); });
  return archive_outcome_to_py(outcome);
}

// The label of a text format, or None.
PyResult text_format_to_py(std::optional<TextFormat> format) {
  if (!format) return PyRef::borrow(Py_None);
  return new_str(text_format_label(*format));
}

// Never raises for a file that cannot be opened or read: None, or "json_i18n" with json_hint.
PyResult detect_text_path(Args& args) {
  const std::string_view path = ZORVA_TRY(args.str_view(0));
  const bool json_hint = ZORVA_TRY(args.boolean(1, false));
  const std::optional<TextFormat> format =
      without_gil([&] { return detect_text_file(path, json_hint); });
  return text_format_to_py(format);
}

// The byte string is read in place; Args keeps it alive while the lock is released.
PyResult detect_text_bytes(Args& args) {
  const std::string_view data = ZORVA_TRY(args.bytes_view(0));
  const std::optional<TextFormat> format =
      without_gil([&] { return zorva::detect_text_bytes(data); });
  return text_format_to_py(format);
}

PyMethodDef functions[] = {
    function_def<kDetectArchivePath, detect_archive_path>(),
    function_def<kDetectArchiveBytes, detect_archive_bytes>(),
    function_def<kDetectTextPath, detect_text_path>(),
    function_def<kDetectTextBytes, detect_text_bytes>(),
};

}  // namespace

AreaExports detect_exports() {
  return {functions, {}};
}

}  // namespace zorva::py
