// Format detection: text formats of files and byte strings, and the ZIP package probe.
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
