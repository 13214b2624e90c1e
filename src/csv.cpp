// CSV: the CsvReader class, reading rows through a caller-supplied column layout.
//
// Rows read from the file are never lost to a failure on the Python side: when loading the data
// classes fails nothing has been read yet, and when converting a batch fails its rows go back in
// front of the file and the next batch call hands them out again.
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
#include "zorva/csv/table.hpp"
#include "zorva/placeholder/projection.hpp"
#include "zorva/placeholder/syntax.hpp"

namespace zorva::py {
namespace {

// Native state of a CsvReader: the CSV table being read and its configured layout.
struct CsvReaderState {
  CsvTable table;
};

constexpr ArgSpec kReaderNew = signature("CsvReader", "CsvReader(path)\n--\n\n");
constexpr ArgSpec kConfigure = signature("CsvReader", "configure($self, layout)\n--\n\n");
constexpr ArgSpec kReadBatch =
    signature("CsvReader",
              "read_batch($self, target_locale=None, runtime_placeholders=False, "
              "inline_placeholders=False, syntaxes=None, batch_size=256)\n--\n\n");
constexpr ArgSpec kReadTargetBatch =
    signature("CsvReader", "read_target_batch($self, batch_size=256)\n--\n\n");

// ---- layout

Result<PyRef, PendingError> attribute(PyObject* layout, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(layout, name));
  if (!value) return fail(PendingError::fetch());
  return value;
}

Result<std::int64_t, PendingError> column_attribute(PyObject* layout, const char* name) {
  PyRef value = ZORVA_TRY(attribute(layout, name));
  return to_i64(value.get());
}

// `name`.items() as (str, int) pairs in iteration order.
Result<std::vector<std::pair<std::string, std::int64_t>>, PendingError> column_map_attribute(
    PyObject* layout, const char* name) {
  PyRef mapping = ZORVA_TRY(attribute(layout, name));
  PyRef items = PyRef::steal(PyObject_CallMethod(mapping.get(), "items", nullptr));
  if (!items) return fail(PendingError::fetch());
  PyRef iter = PyRef::steal(PyObject_GetIter(items.get()));
  if (!iter) return fail(PendingError::fetch());
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
    if (!PyTuple_Check(item.get())) return fail(type_mismatch(item.get(), "tuple"));
    const Py_ssize_t size = PyTuple_GET_SIZE(item.get());
    if (size != 2) {
      return fail(value_error("expected tuple of length 2, but got tuple of length " +
                              std::to_string(size)));
    }
    std::string key = ZORVA_TRY(to_str(PyTuple_GET_ITEM(item.get(), 0)));
    const std::int64_t column = ZORVA_TRY(to_i64(PyTuple_GET_ITEM(item.get(), 1)));
    pairs.emplace_back(std::move(key), column);
  }
  if (PyErr_Occurred()) return fail(PendingError::fetch());
  return pairs;
}

Result<CsvLayout, PendingError> layout_from_py(PyObject* layout) {
  CsvLayout out;
  out.source_column = ZORVA_TRY(column_attribute(layout, "source_column"));
  out.target_columns = ZORVA_TRY(column_map_attribute(layout, "target_columns"));
  out.id_column = ZORVA_TRY(column_attribute(layout, "id_column"));
  out.status_column = ZORVA_TRY(column_attribute(layout, "status_column"));
  out.comment_column = ZORVA_TRY(column_attribute(layout, "comment_column"));
  out.extra_columns = ZORVA_TRY(column_map_attribute(layout, "extra_columns"));
  return out;
}

Result<bool, PendingError> bool_attribute(PyObject* layout, const char* name) {
  PyRef value = ZORVA_TRY(attribute(layout, name));
  return to_bool(value.get());
}

PyResult configure(CsvReaderState& self, Args& args) {
  if (self.table.configured()) return fail(value_error("CSV reader is already configured"));
  PyObject* layout = args.get(0);
  self.table.configure(ZORVA_TRY(layout_from_py(layout)));
  // The header acts once, here; the layout stays set even when these attributes fail.
  if (ZORVA_TRY(bool_attribute(layout, "has_header"))) {
    if (!ZORVA_TRY(bool_attribute(layout, "include_header_as_data"))) self.table.drop_first_row();
  }
  return PyRef::borrow(Py_None);
}

// ---- batches

// (unit_id, Data) as a new tuple.
ConvResult<PyRef> entry_tuple(const DataClassTable& classes, const std::string& unit_id,
                              const Data& unit) {
  PyRef id = ZORVA_TRY(str_to_py(unit_id));
  PyRef data = ZORVA_TRY(data_to_py(classes, unit));
  PyRef tuple = PyRef::steal(PyTuple_New(2));
  if (!tuple) return fail(PendingError::fetch());
  PyTuple_SET_ITEM(tuple.get(), 0, id.release());
  PyTuple_SET_ITEM(tuple.get(), 1, data.release());
  return tuple;
}

// Runs `build`; when it fails (an internal fault included) the rows go back in front of the file.
template <class Build>
ConvResult<PyRef> handing_out(CsvReaderState& self, std::vector<CsvIdentifiedRow>& rows,
                              Build& build) {
  return requeue_on_failure(build, [&] { self.table.requeue(std::move(rows)); });
}

// The checks of a batch call, the data classes, then the rows (lock released for reading).
struct BatchRows {
  DataClassTable classes;
  std::vector<CsvIdentifiedRow> rows;
};

Result<BatchRows, PendingError> take_rows(CsvReaderState& self, std::uint64_t batch_size) {
  if (auto checked = self.table.check_batch(batch_size); !checked.ok())
    return fail(csv_batch_error_to_pyerr(std::move(checked.error())));
  // Fetched before anything is read, so a failure here costs no row.
  DataClassTable classes = ZORVA_TRY(load_data_classes());
  auto rows = without_gil([&] { return self.table.read_rows(batch_size); });
  if (!rows.ok()) return fail(csv_batch_error_to_pyerr(std::move(rows.error())));
  return BatchRows{std::move(classes), std::move(rows).value()};
}

PyResult read_batch(CsvReaderState& self, Args& args) {
  const std::optional<std::string> target_locale = ZORVA_TRY(args.opt_str(0));
  ProjectionOptions projection;
  projection.runtime_placeholders = ZORVA_TRY(args.boolean(1, false));
  projection.inline_placeholders = ZORVA_TRY(args.boolean(2, false));
  const std::optional<std::vector<std::string>> names = ZORVA_TRY(args.opt_str_list(3));
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(4));
  projection.placeholder = ZORVA_TRY(placeholder_options_for_syntaxes(names));
  projection.project_targets = true;

  BatchRows batch = ZORVA_TRY(take_rows(self, batch_size));
  std::vector<Data> units;
  std::optional<PlaceholderError> failure;
  without_gil([&] {
    units.reserve(batch.rows.size());
    const CsvLayout& layout = self.table.layout();
    // The locale's column is looked up once per batch, not once per row.
    const std::int64_t column = target_locale ? csv_target_column(layout, *target_locale) : -1;
    for (const CsvIdentifiedRow& row : batch.rows) {
      auto projected =
          project_unit_placeholders(target_locale ? csv_row_to_unit_at(layout, row.row, column)
                                                  : csv_row_to_unit(layout, row.row),
                                    projection);
      if (!projected.ok()) {
        failure = std::move(projected.error());
        return;
      }
      units.push_back(std::move(projected).value());
    }
  });
  if (failure) {
    // The failed row and the rest of the batch are not handed out, and the reader stops.
    batch.rows.resize(units.size());
    std::string message = format_placeholder_error(*failure);
    self.table.close();
    if (units.empty()) return fail(value_error(std::move(message)));
    self.table.stop_with("ValueError: " + message);
  }

  auto build = [&]() -> ConvResult<PyRef> {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(units.size())));
    if (!list) return fail(PendingError::fetch());
    for (std::size_t i = 0; i < units.size(); ++i) {
      PyRef item = ZORVA_TRY(entry_tuple(batch.classes, batch.rows[i].unit_id, units[i]));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
  };
  return handing_out(self, batch.rows, build);
}

// One dict per row: each target locale to the (unit_id, Data) built for it. `locales` holds each
// locale once with its last column (a later column of a locale replaces an earlier one's entry),
// so no unit is built only to be replaced.
ConvResult<PyRef> target_dict(const DataClassTable& classes, const CsvLayout& layout,
                              const std::vector<std::pair<std::string_view, std::int64_t>>& locales,
                              const CsvIdentifiedRow& row) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return fail(PendingError::fetch());
  for (const auto& [locale, column] : locales) {
    PyRef entry =
        ZORVA_TRY(entry_tuple(classes, row.unit_id, csv_row_to_unit_at(layout, row.row, column)));
    PyRef key = ZORVA_TRY(str_to_py(locale));
    if (PyDict_SetItem(dict.get(), key.get(), entry.get()) != 0) return fail(PendingError::fetch());
  }
  return dict;
}

PyResult read_target_batch(CsvReaderState& self, Args& args) {
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(0));
  BatchRows batch = ZORVA_TRY(take_rows(self, batch_size));
  auto build = [&]() -> ConvResult<PyRef> {
    const CsvLayout& layout = self.table.layout();
    const auto locales = csv_target_locales(layout);
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(batch.rows.size())));
    if (!list) return fail(PendingError::fetch());
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
      PyRef dict = ZORVA_TRY(target_dict(batch.classes, layout, locales, batch.rows[i]));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict.release());
    }
    return list;
  };
  return handing_out(self, batch.rows, build);
}

PyResult reader_close(CsvReaderState& self) {
  self.table.close();
  return PyRef::borrow(Py_None);
}

PyResult reader_first_row(const CsvReaderState& self) {
  const std::optional<CsvRow>& row = self.table.first_row();
  if (!row) return PyRef::borrow(Py_None);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(row->size())));
  if (!list) return fail(PendingError::fetch());
  for (std::size_t i = 0; i < row->size(); ++i) {
    PyRef item = ZORVA_TRY(new_str((*row)[i]));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyResult reader_closed(const CsvReaderState& self) {
  return PyRef::borrow(self.table.closed() ? Py_True : Py_False);
}

using R = CsvReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kConfigure, configure>(),
    method_def<R, kReadBatch, read_batch>(),
    method_def<R, kReadTargetBatch, read_target_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef reader_getters[] = {
    getter_def<R, reader_first_row>("first_row"),
    getter_def<R, reader_closed>("closed"),
    kGettersEnd,
};

PyResult csv_reader_new(Args& args);
ClassDef<R> csv_reader_class{"zorva._interchange_native.CsvReader", kReaderNew.doc,
                             new_entry<kReaderNew, csv_reader_new>, reader_methods, reader_getters};

PyResult csv_reader_new(Args& args) {
  std::string path = ZORVA_TRY(args.str(0));
  std::string temp_dir = system_temp_dir();
  auto opened = without_gil([&] { return CsvTable::open(path, std::move(temp_dir)); });
  if (!opened.ok()) {
    CsvOpenError& error = opened.error();
    if (error.opening) {
      // Opening failed: the class of its error number, with the message only.
      if (auto* io = std::get_if<IoError>(&error.error.value))
        return fail(io_error_message_to_pyerr(*io));
    }
    return fail(interchange_error_to_pyerr(std::move(error.error)));
  }
  return csv_reader_class.create(CsvReaderState{std::move(opened).value()});
}

ClassBase* const classes[] = {&csv_reader_class};

}  // namespace

AreaExports csv_exports() {
  return {{}, classes};
}

}  // namespace zorva::py
