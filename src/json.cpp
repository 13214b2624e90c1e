// i18n JSON: the JsonReader class, json_object_roots and structural_json_path.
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

// ---- module functions

constexpr ArgSpec kStructuralJsonPath = signature("", "structural_json_path(path)\n--\n\n");
constexpr ArgSpec kJsonObjectRoots = signature("", "json_object_roots(path)\n--\n\n");

PyResult structural_json_path(Args& args) {
  ZORVA_TRY(args.str_list(0));  // path: a sequence of keys
  return fail(not_implemented(full_name(args.spec())));
}

PyResult json_object_roots(Args& args) {
  ZORVA_TRY(args.str(0));  // path
  return fail(not_implemented(full_name(args.spec())));
}

PyMethodDef functions[] = {
    function_def<kStructuralJsonPath, structural_json_path>(),
    function_def<kJsonObjectRoots, json_object_roots>(),
};

// ---- JsonReader

// Native state of a JsonReader: the JSON source reader and its target indexes.
struct JsonReaderState {};

constexpr ArgSpec kReaderNew = signature(
    "JsonReader", "JsonReader(path, source_root=None, targets=..., selected_target=None)\n--\n\n");
constexpr ArgSpec kReadBatch =
    signature("JsonReader",
              "read_batch($self, runtime_placeholders=False, inline_placeholders=False, "
              "syntaxes=None, batch_size=256)\n--\n\n");

PyResult json_reader_new(Args& args) {
  ZORVA_TRY(args.str(0));      // path
  ZORVA_TRY(args.opt_str(1));  // source_root
  // targets: a sequence (not a str) of (locale, path, root) entries; omitted means none, while an
  // explicit None is refused like any other non-sequence.
  if (args.given(2)) {
    auto targets = to_sequence_items(args.get(2));
    if (!targets.ok()) return fail(args.note(2, std::move(targets.error())));
  }
  ZORVA_TRY(args.opt_str(3));  // selected_target
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_batch(JsonReaderState& self, Args& args) {
  ZORVA_TRY(args.boolean(0, false));  // runtime_placeholders
  ZORVA_TRY(args.boolean(1, false));  // inline_placeholders
  ZORVA_TRY(args.opt_str_list(2));    // syntaxes
  ZORVA_TRY(args.batch_size(3));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_close(JsonReaderState& self) {
  return fail(not_implemented("JsonReader.close()"));
}
PyResult reader_closed(const JsonReaderState& self) {
  return fail(not_implemented("JsonReader.closed"));
}

using R = JsonReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReadBatch, read_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef reader_getters[] = {getter_def<R, reader_closed>("closed"), kGettersEnd};

ClassDef<R> json_reader_class{"zorva._interchange_native.JsonReader", kReaderNew.doc,
                              new_entry<kReaderNew, json_reader_new>, reader_methods,
                              reader_getters};

ClassBase* const classes[] = {&json_reader_class};

}  // namespace

AreaExports json_exports() {
  return {functions, classes};
}

}  // namespace zorva::py
