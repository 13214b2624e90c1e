// Reader.read_row_batch and Reader.read_data_batch: rows and projected Data objects from the
// Reader's stream.
//
// Both rest on one fill: at most 64 units read with the interpreter lock released, then turned into
// interchange units and projected with the lock released again. The three batch methods share the
// reader, its held-back error, its end-of-input flag and its queue of units read but not handed
// out: when building the Python values of a fill fails, its units go back to the front of that
// queue (as read, so a later call projects them its own way) and the next batch call of any kind
// hands them out before a held-back error or the end of input.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dataclasses.hpp"
#include "bridge/placeholder_options.hpp"
#include "bridge/to_py.hpp"
#include "interchange_bodies.hpp"
#include "interchange_materialize.hpp"
#include "interchange_reader.hpp"
#include "zorva/interchange/read/materialize.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_rows.hpp"
#include "zorva/placeholder/projection.hpp"

namespace zorva::py::interchange {
namespace {

// Units per fill, whatever batch_size says: bounds the memory of a call and the time without the
// lock.
constexpr std::size_t kFillUnits = 64;

// The units of one fill: as read (kept until their Python values exist) and as handed out.
struct Fill {
  std::vector<CapturedUnit> taken;
  std::vector<UnitEntry> entries;
  // Per entry, the long ancestor texts left out of its Data: built once per call as Python values
  // (rows read only the resource among them).
  std::vector<SharedTexts> shared;

  bool empty() const noexcept { return entries.empty(); }
};

// What the caller asks of each unit.
struct FillRequest {
  std::uint64_t batch_size = 0;
  ProjectionOptions projection;
  std::string domain;
};

// Gives the reader up (its file, its registry's temporary files) with the interpreter lock
// released; its final header becomes the state's copy.
void close_reader(ReaderState& self) {
  if (!self.reader) return;
  without_gil([&] { close_interchange_reader(self.reader, self.header); });
}

// Lock held: the next fill. Units queued by an earlier failed call come first; otherwise the held
// error, the end of input and a closed reader are reported; otherwise up to min(batch_size, 64)
// units are read. Each unit then becomes an interchange unit and is projected, with the lock
// released; a projection error keeps the units completed before it and is raised now (no unit
// completed) or held back as "ValueError: {}" for the next call; the units after it stay queued.
Result<Fill, PendingError> read_projected_batch(ReaderState& self, const FillRequest& request) {
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(request.batch_size, kFillUnits));
  Fill fill;
  // The first row or Data batch ends fragments for good, also when it only hands out queued units.
  if (self.reader) self.reader->keep_fragments = false;
  if (std::optional<InterchangeError> error = self.take_due_unit_error())
    return fail(interchange_error_to_pyerr(std::move(*error)));
  if (!self.pending_units.empty()) {
    self.take_pending(fill.taken, wanted);
  } else {
    if (self.pending_error) {
      InterchangeError error = std::move(*self.pending_error);
      self.pending_error.reset();
      return fail(interchange_error_to_pyerr(std::move(error)));
    }
    if (self.input_exhausted) return fill;
    if (!self.reader) return fail(runtime_error("native interchange reader is closed"));
    UnitBatch batch = without_gil([&] { return next_unit_batch(*self.reader, wanted); });
    if (batch.error) {
      close_reader(self);
      if (batch.units.empty()) return fail(interchange_error_to_pyerr(std::move(*batch.error)));
      self.pending_error = std::move(*batch.error);
    } else if (batch.end) {
      close_reader(self);
      self.input_exhausted = true;
    }
    fill.taken = std::move(batch.units);
  }

  // A unit whose placeholders cannot be projected ends the fill: the units before it are handed
  // out now, its error is raised now (when it came first) or by the next call, and the units after
  // it follow on the calls after that.
  std::optional<PlaceholderError> failure;
  std::vector<CapturedUnit> after_failure;
  without_gil([&] {
    fill.entries.reserve(fill.taken.size());
    fill.shared.reserve(fill.taken.size());
    for (std::size_t i = 0; i < fill.taken.size(); ++i) {
      SharedTexts shared;
      UnitEntry entry =
          captured_unit_into_data(fill.taken[i], self.is_xliff, request.domain, &shared);
      auto projected = project_unit_placeholders(std::move(entry.data), request.projection);
      if (!projected.ok()) {
        failure = std::move(projected).error();
        after_failure.assign(std::make_move_iterator(fill.taken.begin() + std::ptrdiff_t(i + 1)),
                             std::make_move_iterator(fill.taken.end()));
        fill.taken.resize(i);
        return;
      }
      entry.data = std::move(projected).value();
      fill.entries.push_back(std::move(entry));
      fill.shared.push_back(std::move(shared));
    }
  });
  if (failure) {
    if (fill.empty()) {
      const std::size_t count = after_failure.size();
      self.pending_units.put_back(after_failure);
      self.shift_unit_errors(count);
      return fail(placeholder_error_to_pyerr(*failure));
    }
    self.hold_unit_error(after_failure, InterchangeError::message(
                                            "ValueError: " + format_placeholder_error(*failure)));
  }
  return fill;
}

// Lock held: (unit_id, Data) as a new tuple.
ConvResult<PyRef> unit_pair(const DataClassTable& table, const UnitEntry& entry,
                            const SharedTexts& shared, SharedStrCache& cache) {
  PyRef id = ZORVA_TRY(str_to_py(entry.unit_id));
  PyRef data = ZORVA_TRY(data_to_py(table, entry.data, shared, cache));
  PyRef tuple = PyRef::steal(PyTuple_New(2));
  if (!tuple) return fail(creation_failure("tuple"));
  PyTuple_SET_ITEM(tuple.get(), 0, id.release());
  PyTuple_SET_ITEM(tuple.get(), 1, data.release());
  return tuple;
}

Result<FillRequest, PendingError> fill_request(
    std::uint64_t batch_size, bool runtime, bool inline_,
    const std::optional<std::vector<std::string>>& syntaxes, std::string domain) {
  ZORVA_TRY(check_batch_size(batch_size));
  FillRequest request;
  request.batch_size = batch_size;
  request.projection = ZORVA_TRY(read_projection_options(syntaxes, runtime, inline_));
  request.domain = std::move(domain);
  return request;
}

// ---- rows

// The row fields by name, each checked before anything is read.
Result<std::vector<RowField>, PendingError> row_fields(const std::vector<std::string>& names) {
  std::vector<RowField> fields;
  fields.reserve(names.size());
  for (const std::string& name : names) {
    std::optional<RowField> field = parse_row_field(name);
    if (!field) return fail(value_error(unknown_row_field_message(name)));
    fields.push_back(*field);
  }
  return fields;
}

// Lock held: the rows of a fill, appended to `rows`.
ConvResult<bool> append_rows(PyObject* rows, const Fill& fill, const std::vector<RowField>& fields,
                             const RowContext& context) {
  // The field names as interned str objects, shared by every row of the fill.
  std::vector<PyRef> keys;
  keys.reserve(fields.size());
  for (RowField field : fields) {
    const std::string_view name = row_field_name(field);
    PyRef key = PyRef::steal(PyUnicode_InternFromString(std::string(name).c_str()));
    if (!key) return fail(creation_failure("str"));
    keys.push_back(std::move(key));
  }
  // Per requested field, the last value built and the text it was built from. The texts a value
  // views live as long as the fill and the context, so the same view means the same text: rows
  // of one unit share its source, unit id, domain, resource and project (and a fill shares its
  // locales and languages) instead of copying them once per target.
  std::vector<std::pair<std::string_view, PyRef>> last(fields.size());
  std::vector<RowPlan> plans;
  std::string scratch;
  for (std::size_t i = 0; i < fill.entries.size(); ++i) {
    const UnitEntry& entry = fill.entries[i];
    plans.clear();
    plan_unit_rows(entry.data, context, plans);
    if (plans.empty()) continue;
    UnitRowFacts facts = unit_row_facts(entry.data, context);
    // A long resource is the file's one text (so consecutive rows share its str too).
    if (!fill.shared[i].empty())
      if (const std::string* resource = extension_value(entry.data, fill.shared[i], "resource"))
        facts.resource = *resource;
    for (const RowPlan& plan : plans) {
      PyRef row = PyRef::steal(PyDict_New());
      if (!row) return fail(creation_failure("dict"));
      for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::string_view text =
            row_field_value(fields[k], entry.unit_id, entry.data, facts, plan, context, scratch);
        auto& [built_from, value] = last[k];
        const bool same = value && fields[k] != RowField::TargetLanguage &&
                          text.data() == built_from.data() && text.size() == built_from.size();
        if (!same) {
          value = ZORVA_TRY(str_to_py(text));
          built_from = text;
        }
        if (PyDict_SetItem(row.get(), keys[k].get(), value.get()) != 0)
          return fail(PendingError::fetch());
      }
      if (PyList_Append(rows, row.get()) != 0) return fail(PendingError::fetch());
    }
  }
  return true;
}

RowContext row_context(const ReaderState& self, std::string_view source_language,
                       std::string_view target_language, std::string_view domain) {
  const InterchangeHeader& header = self.reader ? self.reader->header : self.header;
  auto view = [](const OptString& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  return make_row_context(view(header.source_locale), view(header.target_locale),
                          view(header.source_language), source_language, target_language, domain);
}

}  // namespace

PyResult read_data_batch(ReaderState& self, Args& args) {
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(0));
  const bool runtime = ZORVA_TRY(args.boolean(1, false));
  const bool inline_ = ZORVA_TRY(args.boolean(2, false));
  const std::optional<std::vector<std::string>> syntaxes = ZORVA_TRY(args.opt_str_list(3));
  const std::optional<std::string> domain = ZORVA_TRY(args.opt_str(4));
  const FillRequest request =
      ZORVA_TRY(fill_request(batch_size, runtime, inline_, syntaxes, domain.value_or("")));
  // The data classes come before anything is read, so failing to load them costs no unit.
  const DataClassTable table = ZORVA_TRY(load_data_classes());
  Fill fill = ZORVA_TRY(read_projected_batch(self, request));
  // The units of a fill whose Python values could not be built go back to the front of the queue.
  return self.hand_out(fill.taken, [&]() -> PyResult {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(fill.entries.size())));
    if (!list) return fail(creation_failure("list"));
    SharedStrCache cache;
    for (std::size_t i = 0; i < fill.entries.size(); ++i) {
      PyRef pair = ZORVA_TRY(unit_pair(table, fill.entries[i], fill.shared[i], cache));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
    }
    return list;
  });
}

PyResult read_row_batch(ReaderState& self, Args& args) {
  const std::vector<std::string> field_names = ZORVA_TRY(args.str_list(0));
  const std::string source_language = ZORVA_TRY(args.str_or(1, ""));
  const std::string target_language = ZORVA_TRY(args.str_or(2, ""));
  std::string domain = ZORVA_TRY(args.str_or(3, ""));
  const bool runtime = ZORVA_TRY(args.boolean(4, true));
  const bool inline_ = ZORVA_TRY(args.boolean(5, true));
  const std::optional<std::vector<std::string>> syntaxes = ZORVA_TRY(args.opt_str_list(6));
  const std::uint64_t batch_size = ZORVA_TRY(args.batch_size(7));
  const std::vector<RowField> fields = ZORVA_TRY(row_fields(field_names));
  const FillRequest request =
      ZORVA_TRY(fill_request(batch_size, runtime, inline_, syntaxes, domain));
  for (;;) {
    Fill fill = ZORVA_TRY(read_projected_batch(self, request));
    // The units of a fill whose rows could not be built go back to the front of the queue.
    PyRef rows = ZORVA_TRY(self.hand_out(fill.taken, [&]() -> PyResult {
      PyRef list = PyRef::steal(PyList_New(0));
      if (!list) return fail(creation_failure("list"));
      if (fill.empty()) return list;
      const RowContext context = row_context(self, source_language, target_language, domain);
      auto built = append_rows(list.get(), fill, fields, context);
      if (!built.ok()) return fail(std::move(built).error());
      return list;
    }));
    if (fill.empty() || PyList_GET_SIZE(rows.get()) > 0) return rows;
  }
}

}  // namespace zorva::py::interchange
