// The seven placeholder functions: detection, projection, canonical form, reform, and the
// Data-level projection, resolution and literalization.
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
#include "areas.hpp"
#include "bridge/entry.hpp"

namespace zorva::py {
namespace {

#define ZORVA_PLACEHOLDER_OPTIONS                                               \
  "syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, " \
  "max_occurrences=None, "                                                      \
  "max_placeholder_bytes=None, max_nesting=None"

constexpr ArgSpec kDetect =
    signature("", "detect_placeholders(text, " ZORVA_PLACEHOLDER_OPTIONS ")\n--\n\n");
constexpr ArgSpec kProject =
    signature("", "project_placeholders(text, " ZORVA_PLACEHOLDER_OPTIONS ")\n--\n\n");
constexpr ArgSpec kProjectData = signature(
    "",
    "project_data_placeholders(data, runtime_placeholders=True, inline_placeholders=True, "
    "project_targets=True, " ZORVA_PLACEHOLDER_OPTIONS ")\n--\n\n");
constexpr ArgSpec kResolveData = signature("", "resolve_data_placeholders(data)\n--\n\n");
constexpr ArgSpec kLiteralizeData = signature("", "literalize_data_placeholders(data)\n--\n\n");
constexpr ArgSpec kCanonicalize =
    signature("", "canonicalize_placeholders(text, " ZORVA_PLACEHOLDER_OPTIONS ")\n--\n\n");
constexpr ArgSpec kReform = signature("",
                                      "reform_placeholders(candidate_source, candidate_target, "
                                      "query_source, " ZORVA_PLACEHOLDER_OPTIONS ")\n--\n\n");

// The placeholder options P, starting at parameter `first`: syntaxes, gettext_flags, auto_detect
// and the four limits, converted in that order.
Status<PendingError> convert_placeholder_options(const Args& args, std::size_t first) {
  ZORVA_TRY(args.opt_str_list(first));       // syntaxes
  ZORVA_TRY(args.opt_str_list(first + 1));   // gettext_flags
  ZORVA_TRY(args.boolean(first + 2, true));  // auto_detect
  for (std::size_t i = first + 3; i < first + 7; ++i)
    ZORVA_TRY(args.opt_u64(i));  // the four limits
  return {};
}

PyResult detect_placeholders(Args& args) {
  ZORVA_TRY(args.str_view(0));  // text
  ZORVA_TRY(convert_placeholder_options(args, 1));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult project_placeholders(Args& args) {
  ZORVA_TRY(args.str_view(0));  // text
  ZORVA_TRY(convert_placeholder_options(args, 1));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult project_data_placeholders(Args& args) {
  // data: a Data object, read by attribute
  ZORVA_TRY(args.boolean(1, true));  // runtime_placeholders
  ZORVA_TRY(args.boolean(2, true));  // inline_placeholders
  ZORVA_TRY(args.boolean(3, true));  // project_targets
  ZORVA_TRY(convert_placeholder_options(args, 4));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult resolve_data_placeholders(Args& args) {
  return fail(not_implemented(full_name(args.spec())));
}

PyResult literalize_data_placeholders(Args& args) {
  return fail(not_implemented(full_name(args.spec())));
}

PyResult canonicalize_placeholders(Args& args) {
  ZORVA_TRY(args.str_view(0));  // text
  ZORVA_TRY(convert_placeholder_options(args, 1));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reform_placeholders(Args& args) {
  ZORVA_TRY(args.str_view(0));  // candidate_source
  ZORVA_TRY(args.str_view(1));  // candidate_target
  ZORVA_TRY(args.str_view(2));  // query_source
  ZORVA_TRY(convert_placeholder_options(args, 3));
  return fail(not_implemented(full_name(args.spec())));
}

PyMethodDef functions[] = {
    function_def<kDetect, detect_placeholders>(),
    function_def<kProject, project_placeholders>(),
    function_def<kProjectData, project_data_placeholders>(),
    function_def<kResolveData, resolve_data_placeholders>(),
    function_def<kLiteralizeData, literalize_data_placeholders>(),
    function_def<kCanonicalize, canonicalize_placeholders>(),
    function_def<kReform, reform_placeholders>(),
};

}  // namespace

AreaExports placeholder_exports() {
  return {functions, {}};
}

}  // namespace zorva::py
