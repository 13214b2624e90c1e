// The seven placeholder functions: detection, projection, canonical form, reform, and the
// Data-level projection, resolution and literalization.
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "areas.hpp"
#include "bridge/entry.hpp"
#include "bridge/from_py.hpp"
#include "bridge/placeholder_options.hpp"
#include "bridge/to_py.hpp"
#include "zorva/placeholder/canonical.hpp"
#include "zorva/placeholder/detector.hpp"
#include "zorva/placeholder/literalization.hpp"
#include "zorva/placeholder/projection.hpp"
#include "zorva/placeholder/reform.hpp"
#include "zorva/placeholder/resolution.hpp"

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

// Lock held: an int from an offset.
PyResult new_offset(std::uint64_t offset) {
  PyRef value = PyRef::steal(PyLong_FromUnsignedLongLong(offset));
  if (!value) return fail(PendingError::fetch());
  return value;
}

// Lock held: the str objects of the syntax, role and value-type names met in one call, created on
// first use and shared by every tuple of the call.
class NameStrings {
 public:
  PyResult syntax(PlaceholderSyntax s) {
    return shared(syntaxes_[static_cast<std::size_t>(s)], syntax_name(s));
  }
  PyResult role(PlaceholderRole r) {
    return shared(roles_[static_cast<std::size_t>(r)], role_name(r));
  }
  PyResult value_type(PlaceholderValueType v) {
    return shared(value_types_[static_cast<std::size_t>(v)], value_type_name(v));
  }

 private:
  static PyResult shared(PyRef& slot, std::string_view name) {
    if (!slot) slot = ZORVA_TRY(new_str(name));
    return PyRef::borrow(slot.get());
  }
  std::array<PyRef, kPlaceholderSyntaxCount> syntaxes_;
  std::array<PyRef, 5> roles_;
  std::array<PyRef, 10> value_types_;
};

// Lock held: one str per distinct short text within a call ("%s", "{0}", "name"), so that the many
// repeats of a short key or placeholder text share one object. Direct-mapped: a clash replaces the
// entry.
class ShortStrings {
 public:
  PyResult get(std::string_view bytes) {
    if (bytes.size() > kMaxBytes) return new_str(bytes);
    std::uint32_t h = 2166136261U;
    for (char c : bytes) {
      h ^= static_cast<unsigned char>(c);
      h *= 16777619U;
    }
    Entry& entry = entries_[h % kEntries];
    if (entry.object && entry.length == bytes.size() &&
        std::memcmp(entry.bytes.data(), bytes.data(), bytes.size()) == 0)
      return PyRef::borrow(entry.object.get());
    PyRef made = ZORVA_TRY(new_str(bytes));
    entry.object = PyRef::borrow(made.get());
    entry.length = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(entry.bytes.data(), bytes.data(), bytes.size());
    return made;
  }

 private:
  static constexpr std::size_t kMaxBytes = 16;
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    PyRef object;
    std::uint8_t length = 0;
    std::array<char, kMaxBytes> bytes{};
  };
  std::array<Entry, kEntries> entries_{};
};

// Lists shorter than this build their strings directly.
constexpr std::size_t kShareStringsFrom = 16;

// Lock held: a str of the text, shared through `shared` when there is one.
PyResult text_str(ShortStrings* shared, std::string_view bytes) {
  return shared != nullptr ? shared->get(bytes) : new_str(bytes);
}

// Lock held: the "@n" key of a keyless placeholder.
PyResult keyless_key(std::uint64_t number) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  *--p = '@';
  return new_str(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// Lock held: (syntax, role, value_type, key, start, end, key_start or None, key_end or None, text),
// offsets in bytes of the UTF-8 text, the strings taken from the text. The tuple is filled in
// place; a tuple left partly filled by an error releases what it holds.
PyResult span_to_py(NameStrings& names, ShortStrings* shared, std::string_view text,
                    const PlaceholderSpan& span) {
  PyRef tuple = PyRef::steal(PyTuple_New(9));
  if (!tuple) return fail(PendingError::fetch());
  PyObject* t = tuple.get();
  PyTuple_SET_ITEM(t, 0, ZORVA_TRY(names.syntax(span.syntax)).release());
  PyTuple_SET_ITEM(t, 1, ZORVA_TRY(names.role(span.role)).release());
  PyTuple_SET_ITEM(t, 2, ZORVA_TRY(names.value_type(span.value_type)).release());
  PyTuple_SET_ITEM(
      t, 3,
      (span.keyless ? ZORVA_TRY(keyless_key(span.keyless_number))
                    : ZORVA_TRY(text_str(
                          shared, text.substr(span.key_begin, span.key_end - span.key_begin))))
          .release());
  PyTuple_SET_ITEM(t, 4, ZORVA_TRY(new_offset(span.start)).release());
  PyTuple_SET_ITEM(t, 5, ZORVA_TRY(new_offset(span.end)).release());
  if (span.has_key_span) {
    PyTuple_SET_ITEM(t, 6, ZORVA_TRY(new_offset(span.key_begin)).release());
    PyTuple_SET_ITEM(t, 7, ZORVA_TRY(new_offset(span.key_end)).release());
  } else {
    PyTuple_SET_ITEM(t, 6, PyRef::borrow(Py_None).release());
    PyTuple_SET_ITEM(t, 7, PyRef::borrow(Py_None).release());
  }
  PyTuple_SET_ITEM(
      t, 8, ZORVA_TRY(text_str(shared, text.substr(span.start, span.end - span.start))).release());
  return tuple;
}

// Lock held: the list of occurrence tuples; each chunk of spans is released once converted.
PyResult spans_to_py(std::string_view text, PlaceholderSpanList& spans) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(spans.size)));
  if (!list) return fail(PendingError::fetch());
  if (spans.size == 0) return list;
  NameStrings names;
  std::optional<ShortStrings> shared;
  if (spans.size >= kShareStringsFrom) shared.emplace();
  ShortStrings* cache = shared ? &*shared : nullptr;
  Py_ssize_t i = 0;
  const auto convert = [&](std::vector<PlaceholderSpan>& chunk) -> Result<Done, PendingError> {
    for (const PlaceholderSpan& span : chunk) {
      PyRef item = ZORVA_TRY(span_to_py(names, cache, text, span));
      PyList_SET_ITEM(list.get(), i++, item.release());
    }
    std::vector<PlaceholderSpan>().swap(chunk);
    return Done{};
  };
  ZORVA_TRY(convert(spans.head));
  for (std::vector<PlaceholderSpan>& chunk : spans.rest) ZORVA_TRY(convert(chunk));
  return list;
}

// Lock held: a tuple that takes over the given references.
PyResult new_tuple(std::initializer_list<PyRef*> items) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return fail(PendingError::fetch());
  Py_ssize_t i = 0;
  for (PyRef* item : items) PyTuple_SET_ITEM(tuple.get(), i++, item->release());
  return tuple;
}

PyResult detect_placeholders(Args& args) {
  // The text stays in the str object that Args holds; the view is read with the lock released.
  std::string_view text = ZORVA_TRY(args.str_view(0));
  PlaceholderOptions options = ZORVA_TRY(extract_placeholder_options(args, 1));
  auto detected = without_gil([&] { return detect_placeholder_spans(text, options); });
  if (!detected.ok()) return fail(placeholder_error_to_pyerr(detected.error()));
  return spans_to_py(text, detected.value());
}

// The Data object becomes a native unit with the lock held, `work` runs on it with the lock
// released, and the unit it gives back becomes a new Data object; the object passed in is only
// read.
template <class Work>
PyResult transform_data(PyObject* data, Work&& work) {
  Data unit = ZORVA_TRY(data_from_py(data));
  auto result = without_gil([&] { return work(std::move(unit)); });
  if (!result.ok()) return fail(placeholder_error_to_pyerr(result.error()));
  DataClassTable table = ZORVA_TRY(load_data_classes());
  return data_to_py(table, result.value());
}

PyResult project_placeholders(Args& args) {
  const std::string_view text = ZORVA_TRY(args.str_view(0));  // held by args while unlocked
  const PlaceholderOptions options = ZORVA_TRY(extract_placeholder_options(args, 1));
  auto projected = without_gil([&] { return project_text_placeholders(text, options); });
  if (!projected.ok()) return fail(placeholder_error_to_pyerr(projected.error()));

  DataClassTable table = ZORVA_TRY(load_data_classes());
  PyRef projected_text = ZORVA_TRY(new_str(projected->text));
  PyRef tag_map = ZORVA_TRY(tag_map_to_py(table, projected->tag_map));
  PyRef parts = ZORVA_TRY(parts_to_py(table, projected->parts));
  PyRef token_namespace = ZORVA_TRY(new_str(projected->token_namespace));
  PyObject* tuple =
      PyTuple_Pack(4, projected_text.get(), tag_map.get(), parts.get(), token_namespace.get());
  if (!tuple) return fail(PendingError::fetch());
  return PyRef::steal(tuple);
}

PyResult project_data_placeholders(Args& args) {
  ProjectionOptions options;
  options.runtime_placeholders = ZORVA_TRY(args.boolean(1, true));
  options.inline_placeholders = ZORVA_TRY(args.boolean(2, true));
  options.project_targets = ZORVA_TRY(args.boolean(3, true));
  Data unit = ZORVA_TRY(data_from_py(args.get(0)));
  options.placeholder = ZORVA_TRY(extract_placeholder_options(args, 4));
  auto projected = without_gil([&] { return project_unit_data(std::move(unit), options); });
  if (!projected.ok()) return fail(placeholder_error_to_pyerr(projected.error()));
  DataClassTable table = ZORVA_TRY(load_data_classes());
  return data_to_py(table, projected.value());
}

PyResult resolve_data_placeholders(Args& args) {
  return transform_data(args.get(0), [](Data unit) { return resolve_unit_data(std::move(unit)); });
}

PyResult literalize_data_placeholders(Args& args) {
  return transform_data(args.get(0),
                        [](Data unit) { return literalize_unit_data(std::move(unit)); });
}

PyResult canonicalize_placeholders(Args& args) {
  std::string_view text = ZORVA_TRY(args.str_view(0));
  PlaceholderOptions options = ZORVA_TRY(extract_placeholder_options(args, 1));
  auto form = without_gil([&] { return canonicalize_text(text, options); });
  if (!form.ok()) return fail(placeholder_error_to_pyerr(form.error()));
  PyRef canonical = ZORVA_TRY(new_str(form->text));
  PyRef signature = ZORVA_TRY(new_str(form->signature));
  return new_tuple({&canonical, &signature});
}

PyResult reform_placeholders(Args& args) {
  std::string_view candidate_source = ZORVA_TRY(args.str_view(0));
  std::string_view candidate_target = ZORVA_TRY(args.str_view(1));
  std::string_view query_source = ZORVA_TRY(args.str_view(2));
  PlaceholderOptions options = ZORVA_TRY(extract_placeholder_options(args, 3));
  auto reformed = without_gil([&] {
    return reform_candidate_target(candidate_source, candidate_target, query_source, options);
  });
  if (!reformed.ok()) return fail(placeholder_error_to_pyerr(reformed.error()));
  PyRef target = ZORVA_TRY(new_str(reformed->target));
  PyRef changed = PyRef::borrow(reformed->changed ? Py_True : Py_False);
  PyRef signature = ZORVA_TRY(new_str(reformed->signature));
  return new_tuple({&target, &changed, &signature});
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
