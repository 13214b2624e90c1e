// i18n JSON: the JsonReader class, json_object_roots and structural_json_path.
//
// JsonReader hands out units in batches bounded by `batch_size` and by their estimated memory. An
// error met after some units of a batch is held back until the next call (close() keeps it), and
// the reader closes itself at the end of its source or at its first error. Units whose conversion
// to Python failed are kept and handed out first by the next call, so no unit read is lost.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "areas.hpp"
#include "bridge/dataclasses.hpp"
#include "bridge/entry.hpp"
#include "bridge/pending.hpp"
#include "bridge/placeholder_options.hpp"
#include "bridge/to_py.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/json/leaf_reader.hpp"
#include "zorva/json/source_reader.hpp"
#include "zorva/json/token.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/placeholder/projection.hpp"
#include "zorva/placeholder/syntax.hpp"

namespace zorva::py {
namespace {

// ---- module functions

constexpr ArgSpec kStructuralJsonPath = signature("", "structural_json_path(path)\n--\n\n");
constexpr ArgSpec kJsonObjectRoots = signature("", "json_object_roots(path)\n--\n\n");

// Keeps the interpreter lock: the keys are already in memory and encoding cannot fail.
PyResult structural_json_path(Args& args) {
  std::vector<std::string> keys = ZORVA_TRY(args.str_list(0));
  return new_str(encode_json_string_array(std::span<const std::string>(keys)));
}

PyResult json_object_roots(Args& args) {
  std::string path = ZORVA_TRY(args.str(0));
  std::string temp_dir = system_temp_dir();
  auto roots = without_gil([&]() -> Result<std::vector<std::string>, JsonError> {
    JsonLeafReader reader = ZORVA_TRY(JsonLeafReader::open(path, std::move(temp_dir)));
    reader.set_discover_roots(true);
    ZORVA_TRY(reader.walk_to_end());
    return reader.take_roots();
  });
  if (!roots.ok()) return fail(json_error_to_pyerr(roots.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(roots.value().size())));
  if (!list) return fail(PendingError::fetch());
  for (std::size_t i = 0; i < roots.value().size(); ++i) {
    PyRef item = ZORVA_TRY(new_str(roots.value()[i]));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyMethodDef functions[] = {
    function_def<kStructuralJsonPath, structural_json_path>(),
    function_def<kJsonObjectRoots, json_object_roots>(),
};

// ---- JsonReader

// The placeholder projection a read_batch call asks for; none when both switches are off (the units
// are then handed out as read, whatever the syntaxes).
struct ProjectionView {
  bool runtime_placeholders = false;
  bool inline_placeholders = false;
  std::optional<std::vector<std::string>> syntaxes;

  bool operator==(const ProjectionView&) const = default;
};

struct JsonReaderState {
  std::optional<JsonSourceReader> reader;  // absent once closed
  std::optional<PendingError> pending_error;
  // Units read but not handed out because their conversion to Python failed (held by pointer: the
  // queue does not move without allocating).
  std::unique_ptr<PendingUnits> pending = std::make_unique<PendingUnits>();
  // The projection the queued units were made with. A projection cannot be undone, so the queue
  // goes only to a call asking for the same one; any other call drops it, as a failed conversion
  // would have without the queue.
  std::optional<ProjectionView> pending_view;

  // Drops the source reader, the target indexes with their temporary files and the unit ids.
  void close() noexcept { reader.reset(); }
};

constexpr ArgSpec kReaderNew = signature(
    "JsonReader", "JsonReader(path, source_root=None, targets=..., selected_target=None)\n--\n\n");
constexpr ArgSpec kReadBatch =
    signature("JsonReader",
              "read_batch($self, runtime_placeholders=False, inline_placeholders=False, "
              "syntaxes=None, batch_size=256)\n--\n\n");

// One item of `targets`: a tuple (locale str, target path str, root str or None).
Result<JsonTargetSpec, PendingError> target_spec(PyObject* item) {
  if (!PyTuple_Check(item)) return fail(type_mismatch(item, "tuple"));
  const Py_ssize_t size = PyTuple_GET_SIZE(item);
  if (size != 3)
    return fail(
        type_error("expected tuple of length 3, but got tuple of length " + std::to_string(size)));
  JsonTargetSpec spec;
  spec.locale = ZORVA_TRY(to_str(PyTuple_GET_ITEM(item, 0)));
  spec.path = ZORVA_TRY(to_str(PyTuple_GET_ITEM(item, 1)));
  PyObject* root = PyTuple_GET_ITEM(item, 2);
  if (root != Py_None) spec.root = ZORVA_TRY(to_str(root));
  return spec;
}

PyResult json_reader_new(Args& args);

PyResult read_batch(JsonReaderState& self, Args& args) {
  const bool runtime_placeholders = ZORVA_TRY(args.boolean(0, false));
  const bool inline_placeholders = ZORVA_TRY(args.boolean(1, false));
  std::optional<std::vector<std::string>> names = ZORVA_TRY(args.opt_str_list(2));
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(3));
  ZORVA_TRY(check_batch_size(batch_size));

  std::optional<ProjectionView> view;
  if (runtime_placeholders || inline_placeholders)
    view = ProjectionView{runtime_placeholders, inline_placeholders, names};
  if (!self.pending->empty() && self.pending_view != view) self.pending->clear();

  // A held-back error follows every unit still queued; it is raised once, before anything is read.
  if (self.pending->empty() && self.pending_error) {
    PendingError error = std::move(*self.pending_error);
    self.pending_error.reset();
    return fail(std::move(error));
  }

  ProjectionOptions projection;
  projection.placeholder = ZORVA_TRY(placeholder_options_for_syntaxes(names));
  projection.runtime_placeholders = runtime_placeholders;
  projection.inline_placeholders = inline_placeholders;
  projection.project_targets = true;

  // The data classes are fetched before anything is read, so a failure here costs no unit.
  auto table = load_data_classes();
  if (!table.ok()) return fail(std::move(table.error()));

  std::vector<UnitEntry> batch;
  std::uint64_t charge = 0;
  const bool full = self.pending->take(batch, batch_size, charge);
  if (!full && self.reader && !self.pending_error) {
    std::optional<PendingError> error;
    bool out_of_memory = false;
    without_gil([&] {
      try {
        batch.reserve(std::min<std::uint64_t>(batch_size, 256));
        while (batch.size() < batch_size && charge < kBatchByteBound) {
          UnitEntry entry;
          auto next = self.reader->next_unit(entry);
          if (!next.ok()) {
            error = json_error_to_pyerr(next.error());
            break;
          }
          if (!next.value()) {
            self.close();
            break;
          }
          if (projection.runtime_placeholders || projection.inline_placeholders) {
            auto projected = project_unit_placeholders(std::move(entry.data), projection);
            if (!projected.ok()) {
              error = placeholder_error_to_pyerr(projected.error());
              break;
            }
            entry.data = std::move(projected.value());
          }
          charge = saturating_add(charge, estimate_entry_charge(entry));
          batch.push_back(std::move(entry));
        }
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
      if (error || out_of_memory) self.close();
    });
    if (out_of_memory) {
      // The units already in the batch are whole; they are handed out, the fault follows them.
      if (batch.empty()) throw std::bad_alloc();
      error = PendingError::message(PyExc_MemoryError, "out of memory");
    }
    if (error) {
      if (batch.empty() && self.pending->empty()) return fail(std::move(*error));
      self.pending_error = std::move(*error);
    }
  }
  auto list = self.pending->convert(
      batch, [&](const UnitEntry& entry) { return unit_entry_to_py(table.value(), entry); });
  if (!list.ok()) self.pending_view = std::move(view);
  return list;
}

PyResult reader_close(JsonReaderState& self) {
  // Closing is final: units kept from a failed conversion go too (a held-back error stays).
  self.close();
  self.pending->clear();
  return PyRef::borrow(Py_None);
}

using R = JsonReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReadBatch, read_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef reader_getters[] = {getter_def<R, closed_attribute<R, &R::reader>>("closed"),
                                kGettersEnd};

ClassDef<R> json_reader_class{"zorva._interchange_native.JsonReader", kReaderNew.doc,
                              new_entry<kReaderNew, json_reader_new>, reader_methods,
                              reader_getters};

PyResult json_reader_new(Args& args) {
  std::string path = ZORVA_TRY(args.str(0));
  JsonSourceOptions options;
  options.source_root = ZORVA_TRY(args.opt_str(1));
  // targets: a sequence (not a str) of (locale, path, root) entries; omitted means none, while an
  // explicit None is refused like any other non-sequence.
  std::vector<JsonTargetSpec> targets;
  if (args.given(2)) {
    auto items = to_sequence_items(args.get(2));
    if (!items.ok()) return fail(args.note(2, std::move(items.error())));
    targets.reserve(items.value().size());
    for (const PyRef& item : items.value()) {
      auto spec = target_spec(item.get());
      if (!spec.ok()) return fail(args.note(2, std::move(spec.error())));
      targets.push_back(std::move(spec.value()));
    }
  }
  options.selected_target = ZORVA_TRY(args.opt_str(3));
  options.temp_dir = system_temp_dir();
  auto opened =
      without_gil([&] { return JsonSourceReader::open(path, targets, std::move(options)); });
  if (!opened.ok()) return fail(json_error_to_pyerr(opened.error()));
  JsonReaderState state;
  state.reader.emplace(std::move(opened.value()));
  return json_reader_class.create(std::move(state));
}

ClassBase* const classes[] = {&json_reader_class};

}  // namespace

AreaExports json_exports() {
  return {functions, classes};
}

}  // namespace zorva::py
