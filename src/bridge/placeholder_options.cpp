#include "bridge/placeholder_options.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/placeholder/syntax.hpp"

namespace zorva::py {
namespace {

// The str items of a sequence argument, held in one tuple so that their UTF-8 views stay valid and
// no later conversion (which may run Python code) can change them. Empty when omitted or None.
struct StrItems {
  PyRef tuple;

  Py_ssize_t size() const noexcept { return tuple ? PyTuple_GET_SIZE(tuple.get()) : 0; }
  // The view of an item already checked to be a str with a UTF-8 form (cached in the object).
  std::string_view view(Py_ssize_t i) const noexcept {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(tuple.get(), i), &length);
    return {utf8, static_cast<std::size_t>(length)};
  }
};

// Lock held: the items of a sequence as a tuple, with the conversion errors of a str list (a str
// itself refused, a non-sequence refused, items read by iteration).
Result<PyRef, PendingError> items_tuple(PyObject* obj) {
  // A list or tuple of the exact type iterates without running Python code: take it as it is.
  if (PyTuple_CheckExact(obj)) return PyRef::borrow(obj);
  if (PyList_CheckExact(obj)) {
    PyRef tuple = PyRef::steal(PyList_AsTuple(obj));
    if (!tuple) return fail(PendingError::fetch());
    return tuple;
  }
  std::vector<PyRef> items = ZORVA_TRY(to_sequence_items(obj));
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return fail(PendingError::fetch());
  for (std::size_t k = 0; k < items.size(); ++k)
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), items[k].release());
  return tuple;
}

// Lock held: argument `i` as a list of str (nothing when omitted or None); each item is converted
// to UTF-8 now, in order, so that the first bad item gives the error.
Result<StrItems, PendingError> str_items(const Args& args, std::size_t i) {
  StrItems out;
  if (!args.present(i)) return out;
  auto tuple = items_tuple(args.get(i));
  if (!tuple.ok()) return fail(args.note(i, std::move(tuple.error())));
  out.tuple = std::move(tuple.value());
  const Py_ssize_t n = out.size();
  for (Py_ssize_t k = 0; k < n; ++k) {
    auto text = to_str_view(PyTuple_GET_ITEM(out.tuple.get(), k));
    if (!text.ok()) return fail(args.note(i, std::move(text.error())));
  }
  return out;
}

}  // namespace

Result<PlaceholderOptions, PendingError> extract_placeholder_options(const Args& args,
                                                                     std::size_t first) {
  // Types first, in parameter order, as the binding layer reads them.
  const StrItems names = ZORVA_TRY(str_items(args, first));
  const StrItems flags = ZORVA_TRY(str_items(args, first + 1));
  // Omitted arguments (the common case) skip the conversion calls.
  const bool auto_requested =
      args.given(first + 2) ? ZORVA_TRY(args.boolean(first + 2, true)) : true;
  std::optional<std::uint64_t> limits[4];
  for (std::size_t k = 0; k < 4; ++k) {
    if (args.present(first + 3 + k)) limits[k] = ZORVA_TRY(args.opt_u64(first + 3 + k));
  }

  PlaceholderOptions options;
  const Py_ssize_t name_count = names.size();
  if (name_count > 0) options.enabled.reserve(static_cast<std::size_t>(name_count));
  for (Py_ssize_t k = 0; k < name_count; ++k)
    ZORVA_TRY(add_placeholder_syntax(options, names.view(k)));
  const Py_ssize_t flag_count = flags.size();
  for (Py_ssize_t k = 0; k < flag_count; ++k) apply_gettext_flags_line(options, flags.view(k));
  options.auto_detect = auto_requested && options.enabled.empty();

  static constexpr const char* kNames[4] = {"max_input_bytes", "max_occurrences",
                                            "max_placeholder_bytes", "max_nesting"};
  std::uint64_t* targets[4] = {&options.max_input_bytes, &options.max_occurrences,
                               &options.max_placeholder_bytes, &options.max_nesting};
  for (std::size_t k = 0; k < 4; ++k) {
    if (!limits[k]) continue;
    if (*limits[k] == 0)
      return fail(value_error(std::string(kNames[k]) + " must be greater than zero"));
    *targets[k] = *limits[k];
  }
  return options;
}

Status<PendingError> add_placeholder_syntax(PlaceholderOptions& options, std::string_view name) {
  auto parsed = parse_placeholder_syntax(name);
  if (!parsed.ok()) return fail(placeholder_error_to_pyerr(parsed.error()));
  add_enabled_syntax(options, parsed.value());
  return Done{};
}

Result<PlaceholderOptions, PendingError> placeholder_options_for_syntaxes(
    const std::optional<std::vector<std::string>>& names) {
  PlaceholderOptions options;
  if (names) {
    options.enabled.reserve(names->size());
    for (const std::string& name : *names) ZORVA_TRY(add_placeholder_syntax(options, name));
  }
  options.auto_detect = options.enabled.empty();
  return options;
}

}  // namespace zorva::py
