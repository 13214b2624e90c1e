// IdentityRegistry: unit-id allocation from Python, with the same rules the native readers apply.
#include "areas.hpp"
#include "bridge/entry.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/registry/unit_id_registry.hpp"
#include "zorva/registry/unit_id_rules.hpp"

namespace zorva::py {
namespace {

// Native state of an IdentityRegistry: one unit-id scope and the TMX auto-id counter. The methods
// are short memory operations (file I/O only once the scope has moved to disk) and keep the
// interpreter lock held throughout.
struct IdentityRegistryState {
  UnitIdRegistry scope;
  std::uint64_t tmx_counter = 0;
};

constexpr ArgSpec kNew = signature("IdentityRegistry", "IdentityRegistry()\n--\n\n");
constexpr ArgSpec kResolve = signature("IdentityRegistry", "resolve($self, preferred)\n--\n\n");
constexpr ArgSpec kResolvePath = signature("IdentityRegistry", "resolve_path($self, path)\n--\n\n");
constexpr ArgSpec kTmx = signature("IdentityRegistry", "tmx($self, raw)\n--\n\n");
constexpr ArgSpec kXliff =
    signature("IdentityRegistry", "xliff($self, raw, parent, resource, v2)\n--\n\n");
constexpr ArgSpec kResolveTabular = signature(
    "IdentityRegistry", "resolve_tabular($self, row, index, id_column, format_label)\n--\n\n");

extern ClassDef<IdentityRegistryState> identity_registry_class;

// The allocated id as a str, or the registry's failure as the message-only OSError.
PyResult id_result(Result<std::string, IoError> id) {
  if (!id.ok()) return fail(io_error_message_to_pyerr(id.error()));
  return new_str(id.value());
}

PyResult identity_registry_new(Args& args) {
  // TMPDIR is read here, with the interpreter lock held, and handed to the native registry.
  IdentityRegistryState state{UnitIdRegistry(system_temp_dir()), 0};
  return identity_registry_class.create(std::move(state));
}

PyResult resolve(IdentityRegistryState& self, Args& args) {
  std::string preferred = ZORVA_TRY(args.str(0));
  return id_result(resolve_unique_id(self.scope, std::move(preferred)));
}

PyResult resolve_path(IdentityRegistryState& self, Args& args) {
  std::vector<std::string> path = ZORVA_TRY(args.str_list(0));
  return id_result(resolve_path_id(self.scope, std::span<const std::string>(path)));
}

PyResult tmx(IdentityRegistryState& self, Args& args) {
  std::string_view raw = ZORVA_TRY(args.str_view(0));
  return id_result(resolve_tmx_id(self.scope, self.tmx_counter, raw));
}

PyResult xliff(IdentityRegistryState& self, Args& args) {
  std::string_view raw = ZORVA_TRY(args.str_view(0));
  std::string_view parent = ZORVA_TRY(args.str_view(1));
  std::uint64_t resource = ZORVA_TRY(args.u64(2, 0));
  bool v2 = ZORVA_TRY(args.boolean(3, false));
  std::string key = xliff_unit_key(raw, parent, resource, v2);
  return id_result(resolve_scoped_id(self.scope, key, resource));
}

// A row is a list, a tuple or any other collections.abc.Sequence (a str included); an object that
// merely has __getitem__ is not one.
Result<bool, PendingError> is_sequence_row(PyObject* row) {
  if (PyList_Check(row) || PyTuple_Check(row)) return true;
  PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return fail(PendingError::fetch());
  PyRef sequence = PyRef::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
  if (!sequence) return fail(PendingError::fetch());
  const int is = PyObject_IsInstance(row, sequence.get());
  if (is < 0) return fail(PendingError::fetch());
  return is == 1;
}

PyResult resolve_tabular(IdentityRegistryState& self, Args& args) {
  PyObject* row = args.get(0);
  auto sequence = is_sequence_row(row);
  if (!sequence.ok()) return fail(args.note(0, std::move(sequence.error())));
  if (!sequence.value()) return fail(args.note(0, type_mismatch(row, "Sequence")));
  std::uint64_t index = ZORVA_TRY(args.u64(1, 0));
  std::int64_t id_column = ZORVA_TRY(args.i64(2, 0));
  std::string_view format_label = ZORVA_TRY(args.str_view(3));

  // The id cell, when the row has one; a negative column never touches the row. Failures of the
  // row's own length or item access are raised as they are.
  PyRef cell;
  std::optional<std::string_view> cell_text;
  if (id_column >= 0) {
    Py_ssize_t length = PySequence_Size(row);
    if (length < 0) return fail(PendingError::fetch());
    if (id_column < length) {
      cell = PyRef::steal(PySequence_GetItem(row, static_cast<Py_ssize_t>(id_column)));
      if (!cell) return fail(PendingError::fetch());
      if (!PyUnicode_Check(cell.get())) return fail(type_mismatch(cell.get(), "str"));
      cell_text = ZORVA_TRY(to_str_view(cell.get()));
    }
  }
  return id_result(resolve_tabular_id(self.scope, cell_text, format_label, index));
}

using S = IdentityRegistryState;
PyMethodDef methods[] = {
    method_def<S, kResolve, resolve>(),
    method_def<S, kResolvePath, resolve_path>(),
    method_def<S, kTmx, tmx>(),
    method_def<S, kXliff, xliff>(),
    method_def<S, kResolveTabular, resolve_tabular>(),
    kMethodsEnd,
};

ClassDef<S> identity_registry_class{"zorva._interchange_native.IdentityRegistry", kNew.doc,
                                    new_entry<kNew, identity_registry_new>, methods, nullptr};
ClassBase* const classes[] = {&identity_registry_class};

}  // namespace

AreaExports identity_exports() {
  return {{}, classes};
}

}  // namespace zorva::py
