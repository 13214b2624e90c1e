// The Reader class: opening, read_batch, close and the header attributes. Its row and Data batches
// are in interchange_rows.cpp.
//
// read_batch hands out captured units as plain tuples. An error met after some units of a batch is
// held back for the next batch call; units whose tuples could not be built stay in the state and
// are handed out first by the next call, so no unit read is lost.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/classes.hpp"
#include "bridge/header_getters.hpp"
#include "bridge/to_py.hpp"
#include "interchange_bodies.hpp"
#include "interchange_reader.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"

namespace zorva::py::interchange {
namespace {

constexpr ArgSpec kReaderNew = signature(
    "Reader",
    "Reader(path, format_name, source_language=None, target_language=None, mode=\"full\")\n--\n\n");
constexpr ArgSpec kReadBatch = signature("Reader", "read_batch($self, batch_size=...)\n--\n\n");
constexpr ArgSpec kReadDataBatch =
    signature("Reader",
              "read_data_batch($self, batch_size=..., runtime_placeholders=False, "
              "inline_placeholders=False, syntaxes=None, domain=None)\n--\n\n");
constexpr ArgSpec kReadRowBatch = signature(
    "Reader",
    "read_row_batch($self, fields, source_language=\"\", target_language=\"\", domain=\"\", "
    "runtime_placeholders=True, inline_placeholders=True, syntaxes=None, batch_size=...)\n--\n\n");

const InterchangeHeader& current_header(const ReaderState& self) noexcept {
  return self.reader ? self.reader->header : self.header;
}

// Gives the reader up (closing its file, dropping the registry and its temporary files); its final
// header becomes the state's copy. The batch calls release the interpreter lock for it.
void close_state_reader(ReaderState& self, bool release_lock) {
  if (!self.reader) return;
  if (release_lock)
    without_gil([&] { close_interchange_reader(self.reader, self.header); });
  else
    close_interchange_reader(self.reader, self.header);
}

ConvResult<PyRef> bytes_or_none(const std::optional<std::string>& bytes) {
  if (!bytes) return PyRef::borrow(Py_None);
  PyRef object = PyRef::steal(PyBytes_FromStringAndSize(bytes->data(), Py_ssize_t(bytes->size())));
  if (!object) return fail(PendingError::fetch());
  return object;
}

ConvResult<PyRef> variants_to_py(const std::vector<std::pair<std::string, std::string>>& variants,
                                 InternedStringCache& repeated) {
  PyRef list = PyRef::steal(PyList_New(Py_ssize_t(variants.size())));
  if (!list) return fail(PendingError::fetch());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    PyRef locale = ZORVA_TRY(repeated.intern(variants[i].first));
    PyRef text = ZORVA_TRY(str_to_py(variants[i].second));
    PyRef pair = PyRef::steal(PyTuple_New(2));
    if (!pair) return fail(PendingError::fetch());
    PyTuple_SET_ITEM(pair.get(), 0, locale.release());
    PyTuple_SET_ITEM(pair.get(), 1, text.release());
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), pair.release());
  }
  return list;
}

ConvResult<PyRef> string_map_to_py(const std::unordered_map<std::string, std::string>& map,
                                   InternedStringCache& repeated) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return fail(PendingError::fetch());
  for (const auto& [key, value] : map) {
    PyRef k = ZORVA_TRY(repeated.intern(key));
    PyRef v = ZORVA_TRY(str_to_py(value));
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return fail(PendingError::fetch());
  }
  return dict;
}

ConvResult<PyRef> string_map_to_py(const std::unordered_map<std::string, std::string>& map) {
  // Extension names, statuses and locales repeat from unit to unit: one str each per batch.
  InternedStringCache repeated;
  return string_map_to_py(map, repeated);
}

// The unit's extensions with its long shared texts and its XLIFF 2 unit-level notes, whose str
// objects the units of one `file` or `unit` share.
ConvResult<PyRef> captured_extensions_to_py(const CapturedUnit& unit, SharedStrCache& notes,
                                            InternedStringCache& repeated) {
  PyRef dict = ZORVA_TRY(string_map_to_py(unit.extensions, repeated));
  for (const SharedExtension& shared : unit.shared_extensions) {
    PyRef k = ZORVA_TRY(repeated.intern(shared.key));
    PyRef v = ZORVA_TRY(notes.get(*shared.text, shared.text));
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return fail(PendingError::fetch());
  }
  for (std::size_t n = 0; n < unit.unit_notes.size(); ++n) {
    const std::shared_ptr<const std::string>& note = unit.unit_notes[n];
    PyRef k = ZORVA_TRY(str_to_py(xliff_unit_note_key(n)));
    PyRef v = ZORVA_TRY(notes.get(*note, note));
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return fail(PendingError::fetch());
  }
  return dict;
}

// (complex, unit_id, source, target, variants, status, extensions, fragment).
ConvResult<PyRef> unit_tuple(const CapturedUnit& unit, SharedStrCache& notes,
                             InternedStringCache& repeated) {
  PyRef items[8];
  items[0] = PyRef::borrow(unit.complex ? Py_True : Py_False);
  items[1] = ZORVA_TRY(str_to_py(unit.unit_id));
  items[2] = ZORVA_TRY(str_to_py(unit.source));
  items[3] = ZORVA_TRY(opt_str_to_py(unit.target));
  items[4] = ZORVA_TRY(variants_to_py(unit.variants, repeated));
  items[5] = ZORVA_TRY(repeated.intern(unit.status));
  items[6] = ZORVA_TRY(captured_extensions_to_py(unit, notes, repeated));
  items[7] = ZORVA_TRY(bytes_or_none(unit.fragment));
  PyRef tuple = PyRef::steal(PyTuple_New(8));
  if (!tuple) return fail(PendingError::fetch());
  for (Py_ssize_t i = 0; i < 8; ++i) PyTuple_SET_ITEM(tuple.get(), i, items[i].release());
  return tuple;
}

// The list of tuples, or nothing: when one tuple cannot be built, every unit of `units` goes back
// to the front of the state's pending units, in order, for the next call.
PyResult hand_out(ReaderState& self, std::vector<CapturedUnit>& units) {
  return self.hand_out(units, [&]() -> PyResult {
    PyRef list = PyRef::steal(PyList_New(Py_ssize_t(units.size())));
    if (!list) return fail(PendingError::fetch());
    SharedStrCache notes;
    // Extension names, statuses and locales repeat from unit to unit: one str each per batch.
    InternedStringCache repeated;
    for (std::size_t i = 0; i < units.size(); ++i) {
      PyRef item = ZORVA_TRY(unit_tuple(units[i], notes, repeated));
      PyList_SET_ITEM(list.get(), Py_ssize_t(i), item.release());
    }
    return list;
  });
}

PyResult reader_new(Args& args);

PyResult read_batch(ReaderState& self, Args& args) {
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(0));
  ZORVA_TRY(check_batch_size(batch_size));
  std::vector<CapturedUnit> units;
  if (std::optional<InterchangeError> error = self.take_due_unit_error())
    return fail(interchange_error_to_pyerr(std::move(*error)));
  if (!self.pending_units.empty()) {
    // Units whose hand-over failed come first; a held error and the end of input wait for them.
    self.take_pending(units, batch_size);
    return hand_out(self, units);
  }
  if (self.pending_error) {
    InterchangeError error = std::move(*self.pending_error);
    self.pending_error.reset();
    return fail(interchange_error_to_pyerr(std::move(error)));
  }
  if (self.input_exhausted) return PyRef::steal(PyList_New(0));
  if (!self.reader) return fail(runtime_error("native interchange reader is closed"));

  // Tuples carry the light record and the fragment: complex units are not converted into Data.
  UnitBatch batch = without_gil(
      [&] { return next_unit_batch(*self.reader, batch_size, UnitBatchPlan{.records = false}); });
  if (batch.error) {
    close_state_reader(self, true);
    if (batch.units.empty()) return fail(interchange_error_to_pyerr(std::move(*batch.error)));
    self.pending_error = std::move(batch.error);
  } else if (batch.end) {
    close_state_reader(self, true);
    self.input_exhausted = true;
  }
  units = std::move(batch.units);
  return hand_out(self, units);
}

PyResult reader_close(ReaderState& self) {
  close_state_reader(self, false);
  self.pending_error.reset();
  self.clear_pending();
  self.input_exhausted = false;
  return PyRef::borrow(Py_None);
}

PyResult reader_closed(const ReaderState& s) {
  return PyRef::borrow(s.reader ? Py_False : Py_True);
}

PyResult reader_extensions(const ReaderState& s) {
  return string_map_to_py(current_header(s).extensions);
}

using R = ReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReadBatch, read_batch>(),
    method_def<R, kReadDataBatch, read_data_batch>(),
    method_def<R, kReadRowBatch, read_row_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

using H = HeaderGetters<R, current_header>;
PyGetSetDef reader_getters[] = {
    getter_def<R, reader_closed>("closed"),
    H::def<&InterchangeHeader::format_version>("version"),
    H::def<&InterchangeHeader::source_locale>("source_locale"),
    H::def<&InterchangeHeader::target_locale>("target_locale"),
    H::def<&InterchangeHeader::source_language>("source_language"),
    H::def<&InterchangeHeader::target_language>("target_language"),
    H::def<&InterchangeHeader::target_locales>("target_locales"),
    H::def<&InterchangeHeader::target_languages>("target_languages"),
    H::def<&InterchangeHeader::export_origin>("export_origin"),
    H::def<&InterchangeHeader::export_timestamp>("export_timestamp"),
    getter_def<R, reader_extensions>("extensions"),
    kGettersEnd,
};

ClassDef<R> reader_class_def{"zorva._interchange_native.Reader", kReaderNew.doc,
                             new_entry<kReaderNew, reader_new>, reader_methods, reader_getters};

PyResult reader_new(Args& args) {
  std::string path = ZORVA_TRY(args.str(0));
  const std::string format_name = ZORVA_TRY(args.str(1));
  OptString source_language = ZORVA_TRY(args.opt_str(2));
  OptString target_language = ZORVA_TRY(args.opt_str(3));
  const std::string mode_text = ZORVA_TRY(args.str_or(4, "full"));
  if (format_name != "xliff" && format_name != "tmx")
    return fail(
        value_error("format_name must be 'tmx' or 'xliff', got " + debug_quote(format_name)));
  const std::optional<ReadMode> mode = parse_read_mode(mode_text);
  if (!mode)
    return fail(value_error("mode must be 'full', 'text', or 'text_status', got " +
                            debug_quote(mode_text)));
  const bool is_xliff = format_name == "xliff";
  std::string temp_dir = system_temp_dir();

  ReaderState state;
  state.is_xliff = is_xliff;
  auto opened = without_gil([&]() -> Status<InterchangeError> {
    auto reader =
        open_interchange_reader(path, is_xliff, std::move(source_language),
                                std::move(target_language), *mode, false, std::move(temp_dir));
    if (!reader.ok()) return fail(std::move(reader).error());
    state.reader = hold_interchange_reader(std::move(reader).value());
    state.header = state.reader->header;
    // A document without units (or only empty ones, already waiting) needs no open reader.
    if (interchange_reader_drained(*state.reader)) {
      close_interchange_reader(state.reader, state.header);
      state.input_exhausted = true;
    }
    return {};
  });
  if (!opened.ok()) return fail(interchange_error_to_pyerr(std::move(opened).error()));
  return reader_class_def.create(std::move(state));
}

}  // namespace

ClassBase& reader_class() {
  return reader_class_def;
}

std::optional<InterchangeError> ReaderState::take_due_unit_error() {
  if (unit_errors.empty() || unit_errors.front().before != 0) return std::nullopt;
  InterchangeError error = std::move(unit_errors.front().error);
  unit_errors.erase(unit_errors.begin());
  return error;
}

void ReaderState::take_pending(std::vector<CapturedUnit>& batch, std::size_t max_units) {
  std::size_t limit = batch.size() + max_units;
  if (!unit_errors.empty()) limit = std::min(limit, batch.size() + unit_errors.front().before);
  const std::size_t queued = pending_units.size();
  pending_units.take(batch, limit);
  const std::size_t taken = queued - pending_units.size();
  for (UnitError& held : unit_errors) held.before -= taken;
}

void ReaderState::hold_unit_error(std::vector<CapturedUnit>& after, InterchangeError error) {
  const std::size_t count = after.size();
  pending_units.put_back(after);
  shift_unit_errors(count);
  unit_errors.insert(unit_errors.begin(), UnitError{0, std::move(error)});
}

void ReaderState::clear_pending() noexcept {
  pending_units.clear();
  unit_errors.clear();
}

void ReaderState::shift_unit_errors(std::size_t count) noexcept {
  for (UnitError& held : unit_errors) held.before += count;
}

}  // namespace zorva::py::interchange
