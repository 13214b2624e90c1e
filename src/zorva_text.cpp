// ZorvaReader and ZorvaWriter: the native text format ("@zorva 1") from Python.
//
// The reader hands out units in batches bounded by `batch_size` and by their estimated memory; an
// error met after some units of a batch is held back until the next call, and units whose
// conversion to Python failed are kept and handed out by the next call, so no unit read is lost.
// The writer is all or nothing: any failure gives it up, and only a writer closed successfully puts
// its file in place of the target; otherwise the target stays as it was.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "areas.hpp"
#include "bridge/dataclasses.hpp"
#include "bridge/entry.hpp"
#include "bridge/from_py.hpp"
#include "bridge/header_getters.hpp"
#include "bridge/pending.hpp"
#include "bridge/to_py.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/literalization.hpp"
#include "zorva/placeholder/resolution.hpp"
#include "zorva/text/parser.hpp"
#include "zorva/text/writer.hpp"

namespace zorva::py {
namespace {

// A reader batch ends after the unit whose charge brings its total above this many bytes.
constexpr std::uint64_t kReaderBatchByteLimit = 16777215;
// A writer chunk is written as soon as its total reaches this many bytes.
constexpr std::uint64_t kWriterChunkBytes = 16777216;

// ---- ZorvaReader

// The view of the units a batch call asks for: read_target_batch's projection onto one locale.
struct TargetProjection {
  std::string locale;
  std::optional<std::string> legacy_locale;
  bool include_missing = true;

  bool operator==(const TargetProjection&) const = default;
};

struct ZorvaReaderState {
  DocumentHeader header;
  std::unique_ptr<TextParser> parser;  // null once closed
  std::optional<TextReadError> held_back;
  // Units read but not handed out because their conversion to Python failed, in file order; the
  // next batch call hands them out first. (Held by pointer: the queue does not move without
  // allocating.)
  std::unique_ptr<PendingUnits> pending = std::make_unique<PendingUnits>();
  // The view the queued units were read for (none: as stored). A projection cannot be undone, so
  // the queue goes only to a call asking for the same view; any other call drops it, as a failed
  // conversion would have without the queue.
  std::optional<TargetProjection> pending_projection;
};

constexpr ArgSpec kReaderNew = signature("ZorvaReader", "ZorvaReader(path)\n--\n\n");
constexpr ArgSpec kReaderReadBatch =
    signature("ZorvaReader", "read_batch($self, batch_size=...)\n--\n\n");
constexpr ArgSpec kReaderReadTargetBatch =
    signature("ZorvaReader",
              "read_target_batch($self, locale, legacy_locale=None, include_missing=True, "
              "batch_size=...)\n--\n\n");

// `tags` after the unit takes a segment's markup (or none) as its target side.
void apply_target_tags(Data& unit, std::optional<TargetTags> tags) {
  if (!unit.tags) {
    if (!tags) return;
    unit.tags = Tags{};
    unit.tags->target_tag_map = std::move(tags->tag_map);
    unit.tags->target_parts = std::move(tags->parts);
    return;
  }
  if (tags) {
    unit.tags->target_tag_map = std::move(tags->tag_map);
    unit.tags->target_parts = std::move(tags->parts);
  } else {
    unit.tags->target_tag_map = TagMap{};
    unit.tags->target_parts = PartList{};
  }
}

// Projects a unit onto one target locale. False when the unit is left out.
bool overlay_target_locale(Data& unit, std::string_view locale,
                           const std::optional<std::string>& legacy_locale, bool include_missing) {
  auto found = std::find_if(unit.targets.begin(), unit.targets.end(),
                            [&](const auto& entry) { return entry.first == locale; });
  if (found != unit.targets.end()) {
    TargetData t = std::move(found->second);
    unit.targets.clear();
    unit.target = std::move(t.text);
    if (t.status != TranslationStatus::Unknown) unit.status = t.status;
    if (t.plural) unit.plural = std::move(t.plural);
    Meta& meta = unit.meta;
    if (t.meta.usage_count) meta.usage_count = t.meta.usage_count;
    if (t.meta.last_used) meta.last_used = std::move(t.meta.last_used);
    if (t.meta.first_used) meta.first_used = std::move(t.meta.first_used);
    if (t.meta.created) meta.created = std::move(t.meta.created);
    if (t.meta.updated) meta.updated = std::move(t.meta.updated);
    if (t.meta.max_length) meta.max_length = t.meta.max_length;
    if (t.meta.min_length) meta.min_length = t.meta.min_length;
    merge_extension_pairs(meta.extensions, std::move(t.meta.extensions.entries));
    if (!t.comments.empty()) unit.comments = std::move(t.comments);
    merge_extension_pairs(unit.extensions, std::move(t.extensions.entries));
    apply_target_tags(unit, std::move(t.tags));
    return true;
  }
  unit.targets.clear();
  if (unit.target && legacy_locale && *legacy_locale == locale) return true;
  unit.target.reset();
  apply_target_tags(unit, std::nullopt);
  return include_missing;
}

PyResult read_units(ZorvaReaderState& self, std::uint64_t batch_size,
                    const TargetProjection* projection) {
  // Units kept back by a failed conversion come first: they precede everything still unread, and an
  // error held back after them waits until they are handed out. Units projected for another view
  // (or stored units asked for projected, or the other way round) are not handed out.
  const bool same_view =
      projection ? self.pending_projection == *projection : !self.pending_projection.has_value();
  if (!same_view) self.pending->clear();
  if (self.pending->empty()) {
    if (self.held_back) {
      TextReadError error = std::move(*self.held_back);
      self.held_back.reset();
      self.parser.reset();
      return fail(reader_error_to_pyerr(error));
    }
    if (!self.parser) return fail(runtime_error("Zorva reader is closed"));
  }
  // The data classes are fetched before anything is read or taken, so a failure here costs no unit.
  auto table = load_data_classes();
  if (!table.ok()) return fail(std::move(table.error()));

  std::vector<UnitEntry> batch;
  std::uint64_t total = 0;
  bool full = self.pending->take(batch, batch_size, total);
  if (!batch.empty() && (self.held_back || !self.parser)) full = true;

  if (!full) {
    std::optional<TextParseError> error;
    // Each unit is decoded straight into a new last entry of the batch, which is dropped again
    // when nothing (or an error) comes, when the projection leaves the unit out, or when memory
    // runs out before the unit is whole.
    bool unfinished = false;
    auto read_into_batch = [&] {
      for (;;) {
        UnitEntry& unit = batch.emplace_back();
        unfinished = true;
        auto next = self.parser->next_unit(unit);
        if (!next.ok() || !next.value()) {
          batch.pop_back();
          unfinished = false;
          if (!next.ok()) error = std::move(next.error());
          break;
        }
        if (projection &&
            !overlay_target_locale(unit.data, projection->locale, projection->legacy_locale,
                                   projection->include_missing)) {
          batch.pop_back();
          unfinished = false;
          continue;
        }
        unfinished = false;
        total = saturating_add(total, estimate_entry_charge(unit));
        if (total > kReaderBatchByteLimit || batch.size() >= batch_size) break;
      }
    };
    bool out_of_memory = false;
    without_gil([&] {
      // Memory running out while a unit is read leaves the parser unusable (its next call gives an
      // error), but the units already in the batch are whole: they are handed out first.
      try {
        batch.reserve(std::min<std::uint64_t>(batch_size, 256));
        read_into_batch();
      } catch (const std::bad_alloc&) {
        if (unfinished) batch.pop_back();
        out_of_memory = true;
      }
    });
    if (out_of_memory && batch.empty()) throw std::bad_alloc();
    if (error) {
      if (batch.empty()) {
        self.parser.reset();
        return fail(reader_error_to_pyerr(TextReadError{std::move(*error)}));
      }
      self.held_back = TextReadError{std::move(*error)};
    }
  }
  // A failed conversion puts the whole batch back in front of the queue for the next call.
  auto list = self.pending->convert(
      batch, [&](const UnitEntry& entry) { return unit_entry_to_py(table.value(), entry); });
  if (!list.ok()) {
    if (projection)
      self.pending_projection = *projection;
    else
      self.pending_projection.reset();
  }
  return list;
}

PyResult reader_read_batch(ZorvaReaderState& self, Args& args) {
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(0));
  ZORVA_TRY(check_batch_size(batch_size));
  return read_units(self, batch_size, nullptr);
}

PyResult reader_read_target_batch(ZorvaReaderState& self, Args& args) {
  TargetProjection projection;
  projection.locale = ZORVA_TRY(args.str(0));
  projection.legacy_locale = ZORVA_TRY(args.opt_str(1));
  projection.include_missing = ZORVA_TRY(args.boolean(2, true));
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(3));
  ZORVA_TRY(check_batch_size(batch_size));
  return read_units(self, batch_size, &projection);
}

PyResult reader_close(ZorvaReaderState& self) {
  self.parser.reset();
  self.held_back.reset();
  self.pending->clear();
  return PyRef::borrow(Py_None);
}

PyResult reader_closed(const ZorvaReaderState& self) {
  return PyRef::borrow(self.parser ? Py_False : Py_True);
}

// The keys and values that recur in documents converted from other formats are interned.
PyResult extension_key(std::string_view key) {
  for (const char* word : {"unit_id", "resource", "json_path", "segment_id", "input_format"}) {
    if (key == word) {
      PyRef s = PyRef::steal(PyUnicode_InternFromString(word));
      if (!s) return fail(PendingError::fetch());
      return s;
    }
  }
  return new_str(key);
}

PyResult extension_value(std::string_view key, std::string_view value) {
  if (key == "input_format") {
    for (const char* word : {"csv", "tmx", "xliff", "json_i18n"}) {
      if (value == word) {
        PyRef s = PyRef::steal(PyUnicode_InternFromString(word));
        if (!s) return fail(PendingError::fetch());
        return s;
      }
    }
  }
  return new_str(value);
}

PyResult reader_extensions(const ZorvaReaderState& s) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return fail(PendingError::fetch());
  for (const auto& [key, value] : s.header.extensions.entries) {
    PyRef k = ZORVA_TRY(extension_key(key));
    PyRef v = ZORVA_TRY(extension_value(key, value));
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return fail(PendingError::fetch());
  }
  return dict;
}

using R = ZorvaReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReaderReadBatch, reader_read_batch>(),
    method_def<R, kReaderReadTargetBatch, reader_read_target_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};
using H = HeaderGetters<R, &ZorvaReaderState::header>;
PyGetSetDef reader_getters[] = {
    getter_def<R, reader_closed>("closed"),
    H::def<&DocumentHeader::source_locale>("source_locale"),
    H::def<&DocumentHeader::target_locale>("target_locale"),
    H::def<&DocumentHeader::target_locales>("target_locales"),
    H::def<&DocumentHeader::format_version>("format_version"),
    H::def<&DocumentHeader::export_origin>("export_origin"),
    H::def<&DocumentHeader::export_timestamp>("export_timestamp"),
    H::def<&DocumentHeader::source_language>("source_language"),
    H::def<&DocumentHeader::target_language>("target_language"),
    H::def<&DocumentHeader::target_languages>("target_languages"),
    getter_def<R, reader_extensions>("extensions"),
    kGettersEnd,
};
PyResult zorva_reader_new(Args& args);
ClassDef<R> zorva_reader_class{"zorva._interchange_native.ZorvaReader", kReaderNew.doc,
                               new_entry<kReaderNew, zorva_reader_new>, reader_methods,
                               reader_getters};

PyResult zorva_reader_new(Args& args) {
  std::string path = ZORVA_TRY(args.str(0));
  TextParserOptions options;
  options.temp_dir = system_temp_dir();
  auto opened = without_gil([&] { return TextParser::open(path, options); });
  if (!opened.ok()) return fail(reader_error_to_pyerr(opened.error()));
  ZorvaReaderState state;
  state.header = opened.value().header();
  state.parser = std::make_unique<TextParser>(std::move(opened).value());
  return zorva_reader_class.create(std::move(state));
}

// ---- ZorvaWriter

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

PyResult writer_closed(const ZorvaWriterState& self) {
  return PyRef::borrow(self.writer ? Py_False : Py_True);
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
    getter_def<W, writer_closed>("closed"),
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

ClassBase* const classes[] = {&zorva_reader_class, &zorva_writer_class};

}  // namespace

AreaExports zorva_text_exports() {
  return {{}, classes};
}

}  // namespace zorva::py
