// The ZorvaReader class: the native text format ("@zorva 1") read from Python.
//
// The reader hands out units in batches bounded by `batch_size` and by their estimated memory; an
// error met after some units of a batch is held back until the next call, and units whose
// conversion to Python failed are kept and handed out by the next call, so no unit read is lost.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dataclasses.hpp"
#include "bridge/entry.hpp"
#include "bridge/header_getters.hpp"
#include "bridge/pending.hpp"
#include "bridge/to_py.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/text/parser.hpp"
#include "zorva_text_classes.hpp"

namespace zorva::py::zorva_text {
namespace {

// A reader batch ends after the unit whose charge brings its total above this many bytes.
constexpr std::uint64_t kReaderBatchByteLimit = 16777215;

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
    getter_def<R, closed_attribute<R, &R::parser>>("closed"),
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

}  // namespace

ClassBase& reader_class() {
  return zorva_reader_class;
}

}  // namespace zorva::py::zorva_text
