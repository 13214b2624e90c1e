// IdentityRegistry: unit-id allocation from Python, with the same rules the native readers apply.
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

// Native state of an IdentityRegistry: one unit-id scope and the TMX auto-id counter.
struct IdentityRegistryState {};

constexpr ArgSpec kNew = signature("IdentityRegistry", "IdentityRegistry()\n--\n\n");
constexpr ArgSpec kResolve = signature("IdentityRegistry", "resolve($self, preferred)\n--\n\n");
constexpr ArgSpec kResolvePath = signature("IdentityRegistry", "resolve_path($self, path)\n--\n\n");
constexpr ArgSpec kTmx = signature("IdentityRegistry", "tmx($self, raw)\n--\n\n");
constexpr ArgSpec kXliff =
    signature("IdentityRegistry", "xliff($self, raw, parent, resource, v2)\n--\n\n");
constexpr ArgSpec kResolveTabular = signature(
    "IdentityRegistry", "resolve_tabular($self, row, index, id_column, format_label)\n--\n\n");

PyResult identity_registry_new(Args& args) {
  return fail(not_implemented("IdentityRegistry.__new__()"));
}

PyResult resolve(IdentityRegistryState& self, Args& args) {
  ZORVA_TRY(args.str(0));  // preferred
  return fail(not_implemented(full_name(args.spec())));
}

PyResult resolve_path(IdentityRegistryState& self, Args& args) {
  ZORVA_TRY(args.str_list(0));  // path
  return fail(not_implemented(full_name(args.spec())));
}

PyResult tmx(IdentityRegistryState& self, Args& args) {
  ZORVA_TRY(args.str(0));  // raw
  return fail(not_implemented(full_name(args.spec())));
}

PyResult xliff(IdentityRegistryState& self, Args& args) {
  ZORVA_TRY(args.str(0));             // raw
  ZORVA_TRY(args.str(1));             // parent
  ZORVA_TRY(args.u64(2, 0));          // resource
  ZORVA_TRY(args.boolean(3, false));  // v2
  return fail(not_implemented(full_name(args.spec())));
}

PyResult resolve_tabular(IdentityRegistryState& self, Args& args) {
  // row: a sequence, read item by item by the body
  ZORVA_TRY(args.u64(1, 0));  // index
  ZORVA_TRY(args.i64(2, 0));  // id_column
  ZORVA_TRY(args.str(3));     // format_label
  return fail(not_implemented(full_name(args.spec())));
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
