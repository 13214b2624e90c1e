// The ZorvaWriter class: the native text format ("@zorva 1") written from Python.
//
// The writer is all or nothing: any failure gives it up, and only a writer closed successfully puts
// its file in place of the target; otherwise the target stays as it was.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dataclasses.hpp"
#include "bridge/entry.hpp"
#include "bridge/from_py.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/literalization.hpp"
#include "zorva/placeholder/resolution.hpp"
#include "zorva/text/writer.hpp"
#include "zorva_text_classes.hpp"

namespace zorva::py::zorva_text {
namespace {

// A writer chunk is written as soon as its total reaches this many bytes.
constexpr std::uint64_t kWriterChunkBytes = 16777216;

struct ZorvaWriterState {
  std::optional<TextWriter> writer;  // present while open
  bool closed = false;
  bool aborted = false;

  ZorvaWriterState() = default;
  ZorvaWriterState(ZorvaWriterState&& other) noexcept
      : writer(std::exchange(other.writer, std::nullopt)),
        closed(other.closed),
        aborted(other.aborted) {}
  ZorvaWriterState& operator=(ZorvaWriterState&&) = delete;
  // An object destroyed while open gives its writer up: the target stays as it was. Deallocation
  // runs with the interpreter lock held and keeps it.
  ~ZorvaWriterState() {
    if (writer) (void)give_up_holding_lock();
  }

  // Discards the writer (the target stays as it was; a pipe or device gets what was buffered,
  // errors ignored) and marks the object aborted. Gives the error of removing the temporary file.
  // The writing out can block (a pipe nobody drains yet), so the lock is released for it: the
  // object is taken exclusively by the calling method, nothing else touches it meanwhile.
  Status<IoError> give_up() noexcept {
    std::optional<TextWriter> discarded = std::exchange(writer, std::nullopt);
    aborted = true;
    return without_gil([&] {
      auto status = discard_text_writer(*discarded);
      discarded.reset();
      return status;
    });
  }

  Status<IoError> give_up_holding_lock() noexcept {
    auto status = discard_text_writer(*writer);
    writer.reset();
    aborted = true;
    return status;
  }

  PendingError gone() const {
    return runtime_error(closed ? "Zorva writer is closed" : "Zorva writer is aborted");
  }
};

constexpr ArgSpec kWriterNew = signature(
    "ZorvaWriter",
    "ZorvaWriter(path, source_locale, target_locale, target_locales, format_version, "
    "export_origin, "
    "export_timestamp, source_language, target_language, target_languages, extensions)\n--\n\n");
constexpr ArgSpec kWriterWrite = signature("ZorvaWriter", "write($self, unit_id, data)\n--\n\n");
constexpr ArgSpec kWriterWriteBatch =
    signature("ZorvaWriter", "write_batch($self, items, resolve_placeholders=True)\n--\n\n");

PyResult give_up_with(ZorvaWriterState& self, PendingError error) {
  (void)self.give_up();
  return fail(std::move(error));
}

PyResult write_body(ZorvaWriterState& self, Args& args) {
  std::string unit_id = ZORVA_TRY(args.str(0));
  if (!self.writer) return fail(self.gone());
  auto data = data_from_py(args.get(1));
  if (!data.ok()) return give_up_with(self, std::move(data.error()));
  auto written = without_gil([&] { return write_unit(*self.writer, unit_id, data.value()); });
  if (!written.ok()) return give_up_with(self, text_write_error_to_pyerr(written.error()));
  return PyRef::borrow(Py_None);
}

// One (unit_id, Data) item of write_batch: the id converted, the Data object held until its turn.
struct BatchItem {
  std::string unit_id;
  PyRef data;
};

Result<std::vector<BatchItem>, PendingError> batch_items(PyObject* items) {
  std::vector<PyRef> elements = ZORVA_TRY(to_sequence_items(items));
  std::vector<BatchItem> out;
  out.reserve(elements.size());
  for (PyRef& element : elements) {
    if (!PyTuple_Check(element.get())) return fail(type_mismatch(element.get(), "tuple"));
    const Py_ssize_t size = PyTuple_GET_SIZE(element.get());
    if (size != 2) {
      return fail(value_error("expected tuple of length 2, but got tuple of length " +
                              std::to_string(size)));
    }
    std::string unit_id = ZORVA_TRY(to_str(PyTuple_GET_ITEM(element.get(), 0)));
    out.push_back({std::move(unit_id), PyRef::borrow(PyTuple_GET_ITEM(element.get(), 1))});
  }
  return out;
}

// Writes one chunk with the lock released; resolves or literalizes each unit's placeholders first.
// The first failure stops the chunk.
std::optional<PendingError> write_unit_chunk(ZorvaWriterState& self,
                                             std::vector<std::pair<std::string, Data>>& chunk,
                                             bool resolve_placeholders) {
  std::optional<PlaceholderError> placeholder_error;
  std::optional<TextWriteError> write_error;
  without_gil([&] {
    for (auto& [unit_id, record] : chunk) {
      auto processed = resolve_placeholders ? resolve_unit_data(std::move(record))
                                            : literalize_unit_data(std::move(record));
      if (!processed.ok()) {
        placeholder_error = std::move(processed.error());
        return;
      }
      auto written = write_unit(*self.writer, unit_id, processed.value());
      if (!written.ok()) {
        write_error = std::move(written.error());
        return;
      }
    }
  });
  chunk.clear();
  if (placeholder_error) return value_error(format_placeholder_error(*placeholder_error));
  if (write_error) return text_write_error_to_pyerr(*write_error);
  return std::nullopt;
}

PyResult write_batch_body(ZorvaWriterState& self, Args& args) {
  auto items = batch_items(args.get(0));
  if (!items.ok()) return fail(args.note(0, std::move(items.error())));
  const bool resolve_placeholders = ZORVA_TRY(args.boolean(1, true));
  if (!self.writer) return fail(self.gone());

  std::vector<std::pair<std::string, Data>> chunk;
  chunk.reserve(std::min<std::size_t>(items.value().size(), 256));
  std::uint64_t total = 0;
  AttrNames names;  // one set of attribute names for every unit of the batch
  for (BatchItem& item : items.value()) {
    // The record is converted in its place in the chunk; a failure drops the chunk anyway.
    Data& data = chunk.emplace_back(std::move(item.unit_id), Data{}).second;
    auto converted = data_from_py(item.data.get(), names, data);
    if (!converted.ok()) return give_up_with(self, std::move(converted.error()));
    total = saturating_add(total, estimate_entry_charge(chunk.back().first, data));
    if (total >= kWriterChunkBytes) {
      if (auto error = write_unit_chunk(self, chunk, resolve_placeholders))
        return give_up_with(self, std::move(*error));
      total = 0;
    }
  }
  if (auto error = write_unit_chunk(self, chunk, resolve_placeholders))
    return give_up_with(self, std::move(*error));
  return PyRef::borrow(Py_None);
}

// Memory running out in the middle of a write gives the writer up like any other failure, so no
// incomplete file stays behind; the entry raises MemoryError.
template <PyResult (*Body)(ZorvaWriterState&, Args&)>
PyResult giving_up_when_out_of_memory(ZorvaWriterState& self, Args& args) {
  try {
    return Body(self, args);
  } catch (const std::bad_alloc&) {
    if (self.writer) (void)self.give_up();
    throw;
  }
}

PyResult writer_write(ZorvaWriterState& self, Args& args) {
  return giving_up_when_out_of_memory<write_body>(self, args);
}

PyResult writer_write_batch(ZorvaWriterState& self, Args& args) {
  return giving_up_when_out_of_memory<write_batch_body>(self, args);
}

PyResult writer_close(ZorvaWriterState& self) {
  if (!self.writer) return PyRef::borrow(Py_None);
  TextWriter writer = std::move(*self.writer);
  self.writer.reset();
  auto finished = without_gil([&] {
    auto result = finish_text_writer(writer);
    { TextWriter done = std::move(writer); }
    return result;
  });
  if (!finished.ok()) {
    self.aborted = true;
    return fail(text_write_error_to_pyerr(finished.error()));
  }
  self.closed = true;
  return PyRef::borrow(Py_None);
}

PyResult writer_abort(ZorvaWriterState& self) {
  if (!self.writer) return PyRef::borrow(Py_None);
  auto removed = self.give_up();
  if (!removed.ok()) return fail(io_error_to_pyerr(removed.error(), std::nullopt));
  return PyRef::borrow(Py_None);
}

using W = ZorvaWriterState;
PyMethodDef writer_methods[] = {
    method_def<W, kWriterWrite, writer_write>(),
    method_def<W, kWriterWriteBatch, writer_write_batch>(),
    noargs_method_def<W, writer_close>("close", "close($self)\n--\n\n"),
    noargs_method_def<W, writer_abort>("abort", "abort($self)\n--\n\n"),
    kMethodsEnd,
};
PyGetSetDef writer_getters[] = {
    getter_def<W, closed_attribute<W, &W::writer>>("closed"),
    kGettersEnd,
};
PyResult zorva_writer_new(Args& args);
ClassDef<W> zorva_writer_class{"zorva._interchange_native.ZorvaWriter", kWriterNew.doc,
                               new_entry<kWriterNew, zorva_writer_new>, writer_methods,
                               writer_getters};

PyResult zorva_writer_new(Args& args) {
  std::string path = ZORVA_TRY(args.str(0));
  DocumentHeader header;
  header.source_locale = ZORVA_TRY(args.str(1));
  header.target_locale = ZORVA_TRY(args.opt_str(2));
  header.target_locales = ZORVA_TRY(args.str_list(3));
  header.format_version = ZORVA_TRY(args.str(4));
  header.export_origin = ZORVA_TRY(args.str(5));
  header.export_timestamp = ZORVA_TRY(args.str(6));
  header.source_language = ZORVA_TRY(args.opt_str(7));
  header.target_language = ZORVA_TRY(args.opt_str(8));
  header.target_languages = ZORVA_TRY(args.str_list(9));
  auto extensions = extensions_from_py(args.get(10), "extensions");
  if (!extensions.ok()) return fail(args.note(10, std::move(extensions.error())));
  header.extensions = std::move(extensions.value());
  std::string temp_dir = system_temp_dir();

  auto opened = without_gil([&] { return open_text_writer(path, header, std::move(temp_dir)); });
  if (!opened.ok()) return fail(text_write_error_to_pyerr(opened.error()));
  ZorvaWriterState state;
  state.writer.emplace(std::move(opened).value());
  return zorva_writer_class.create(std::move(state));
}

}  // namespace

ClassBase& writer_class() {
  return zorva_writer_class;
}

}  // namespace zorva::py::zorva_text
