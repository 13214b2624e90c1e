// materialize_interchange and materialize_interchange_bytes: a whole XLIFF or TMX document as a
// header and a dict of projected units.
//
// The reader is opened with the interpreter lock released; afterwards the lock is released only
// around each batch read. Turning captured units into interchange units, projection, folding and
// building the Python objects run with the lock held. XLIFF units that the document repeats once
// per target language are folded into one unit once the header knows two target locales; with
// exactly one target locale at the end, each unit's single target becomes its primary target. A
// unit read while the header knows exactly one target locale is promoted before its Python object
// is built, and the document is read again the usual way if a second locale turns up after that.
#include "interchange_materialize.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dataclasses.hpp"
#include "bridge/gc_pause.hpp"
#include "bridge/placeholder_options.hpp"
#include "bridge/to_py.hpp"
#include "interchange_bodies.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/interchange/read/materialize.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/placeholder/projection.hpp"
#include "zorva/placeholder/syntax.hpp"

namespace zorva::py::interchange {
namespace {

constexpr std::size_t kMaterializeBatch = 256;

// The options of both functions after the input argument, in signature order.
struct MaterializeOptions {
  bool is_xliff = false;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<std::string> domain;
  ReadMode mode = ReadMode::Full;
  bool runtime_placeholders = false;
  bool inline_placeholders = false;
  std::optional<std::vector<std::string>> syntaxes;
};

// Parameters 1.. of both materialize functions: format_name to syntaxes, converted in order, then
// the format and the mode checked.
Result<MaterializeOptions, PendingError> convert_materialize_options(const Args& args,
                                                                     bool placeholders_default) {
  MaterializeOptions out;
  const std::string format_name = ZORVA_TRY(args.str(1));
  out.source_language = ZORVA_TRY(args.opt_str(2));
  out.target_language = ZORVA_TRY(args.opt_str(3));
  out.domain = ZORVA_TRY(args.opt_str(4));
  const std::string mode = ZORVA_TRY(args.str_or(5, "full"));
  out.runtime_placeholders = ZORVA_TRY(args.boolean(6, placeholders_default));
  out.inline_placeholders = ZORVA_TRY(args.boolean(7, placeholders_default));
  out.syntaxes = ZORVA_TRY(args.opt_str_list(8));
  out.is_xliff = ZORVA_TRY(interchange_format_is_xliff(format_name));
  std::optional<ReadMode> parsed = parse_read_mode(mode);
  if (!parsed) {
    return fail(
        value_error("mode must be 'full', 'text', or 'text_status', got " + debug_quote(mode)));
  }
  out.mode = *parsed;
  return out;
}

// Lock held: the attribute `name` of `obj`.
ConvResult<PyRef> attribute(PyObject* obj, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(obj, name));
  if (!value) return fail(PendingError::fetch());
  return value;
}

// Lock held: the attribute `name` of `obj`, which must be a dict.
ConvResult<PyRef> dict_attribute(PyObject* obj, const char* name) {
  PyRef value = ZORVA_TRY(attribute(obj, name));
  if (!PyDict_Check(value.get())) return fail(type_mismatch(value.get(), "dict"));
  return value;
}

// Lock held: the text under `key` in a dict, "" when the key is missing, TypeError when the value
// is not a str.
ConvResult<std::string_view> dict_text_or_empty(PyObject* dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict, key);  // borrowed
  if (value == nullptr) {
    if (PyErr_Occurred()) return fail(PendingError::fetch());
    return std::string_view();
  }
  return to_str_view(value);
}

// The units of one materialization: the dict handed to Python, and the folding of XLIFF units of
// several target languages.
class UnitsDict {
 public:
  static ConvResult<UnitsDict> create() {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fail(creation_failure("dict"));
    return UnitsDict(std::move(dict));
  }

  PyObject* dict() const noexcept { return dict_.get(); }
  bool merging() const noexcept { return merging_; }

  // Switches folding on and registers the units stored so far (those without a primary target
  // and with a non-empty "unit_id"), in dict order.
  ConvResult<bool> start_merging() {
    merging_ = true;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* unit = nullptr;
    std::vector<std::string_view> locales;
    while (PyDict_Next(dict_.get(), &position, &key, &unit)) {
      // Attribute access may run Python code: the walk holds its key and value.
      PyRef hold_key = PyRef::borrow(key);
      PyRef hold_unit = PyRef::borrow(unit);
      PyRef target = ZORVA_TRY(attribute(unit, "target"));
      if (target.get() != Py_None) continue;
      PyRef extensions = ZORVA_TRY(dict_attribute(unit, "extensions"));
      // Copied: the dict's values are borrowed, and reading `source` may run Python code.
      const std::string unit_id(ZORVA_TRY(dict_text_or_empty(extensions.get(), "unit_id")));
      if (unit_id.empty()) continue;
      const std::string resource(ZORVA_TRY(dict_text_or_empty(extensions.get(), "resource")));
      const std::string segment_id(ZORVA_TRY(dict_text_or_empty(extensions.get(), "segment_id")));
      PyRef source_obj = ZORVA_TRY(attribute(unit, "source"));
      const std::string_view source = ZORVA_TRY(to_str_view(source_obj.get()));
      PyRef targets = ZORVA_TRY(dict_attribute(unit, "targets"));
      locales.clear();
      Py_ssize_t target_position = 0;
      PyObject* locale = nullptr;
      PyObject* ignored = nullptr;
      while (PyDict_Next(targets.get(), &target_position, &locale, &ignored))
        locales.push_back(ZORVA_TRY(to_str_view(locale)));
      const std::string_view id = ZORVA_TRY(to_str_view(key));
      index_.add(unit_merge_key(resource, unit_id, segment_id, source), std::string(id), locales);
    }
    return true;
  }

  // Stores a unit, or folds it into an earlier copy of the same document unit. `shared` holds the
  // long ancestor texts left out of its Data.
  ConvResult<bool> put(const DataClassTable& table, UnitEntry entry, const SharedTexts& shared) {
    if (merging_ && unit_may_fold(entry.data, shared)) {
      const std::string* into = index_.fold_or_add(unit_merge_key(entry.data, shared),
                                                   entry.unit_id, target_locales(entry.data));
      if (into) return fold(table, *into, entry.data, shared);
    }
    PyRef obj = ZORVA_TRY(data_to_py(table, entry.data, shared, shared_strs_));
    PyRef key = ZORVA_TRY(str_to_py(entry.unit_id));
    if (PyDict_SetItem(dict_.get(), key.get(), obj.get()) != 0) return fail(PendingError::fetch());
    return true;
  }

  // With exactly one target locale in the document: each unit whose targets hold a single entry
  // takes it as its primary target and status, and the entry's tag map and parts as the target
  // side of its tags; its targets become empty. A unit without tags gets tags with an empty source
  // side when the entry's tags hold anything: a target whose placeholders were projected while
  // its source had none would otherwise keep tokens that nothing resolves.
  ConvResult<bool> promote_single_targets(const DataClassTable& table) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* unit = nullptr;
    while (PyDict_Next(dict_.get(), &position, &key, &unit)) {
      PyRef hold_unit = PyRef::borrow(unit);
      PyRef targets = ZORVA_TRY(dict_attribute(unit, "targets"));
      if (PyDict_Size(targets.get()) != 1) continue;
      Py_ssize_t only = 0;
      PyObject* locale = nullptr;
      PyObject* target = nullptr;
      PyDict_Next(targets.get(), &only, &locale, &target);
      PyRef hold_target = PyRef::borrow(target);
      PyRef text = ZORVA_TRY(attribute(target, "text"));
      ZORVA_TRY(set_attribute(unit, "target", text.get()));
      PyRef status = ZORVA_TRY(attribute(target, "status"));
      ZORVA_TRY(set_attribute(unit, "status", status.get()));
      PyRef unit_tags = ZORVA_TRY(attribute(unit, "tags"));
      PyRef target_tags = ZORVA_TRY(attribute(target, "tags"));
      if (target_tags.get() != Py_None) {
        PyRef tag_map = ZORVA_TRY(attribute(target_tags.get(), "tag_map"));
        PyRef parts = ZORVA_TRY(attribute(target_tags.get(), "parts"));
        if (unit_tags.get() == Py_None) {
          bool markup = ZORVA_TRY(truth(tag_map.get()));
          if (!markup) markup = ZORVA_TRY(truth(parts.get()));
          if (markup) {
            unit_tags = ZORVA_TRY(tags_to_py(table, Tags{}));
            ZORVA_TRY(set_attribute(unit, "tags", unit_tags.get()));
          }
        }
        if (unit_tags.get() != Py_None) {
          ZORVA_TRY(set_attribute(unit_tags.get(), "target_tag_map", tag_map.get()));
          ZORVA_TRY(set_attribute(unit_tags.get(), "target_parts", parts.get()));
        }
      }
      PyRef empty = PyRef::steal(PyDict_New());
      if (!empty) return fail(creation_failure("dict"));
      ZORVA_TRY(set_attribute(unit, "targets", empty.get()));
    }
    return true;
  }

 private:
  explicit UnitsDict(PyRef dict) noexcept : dict_(std::move(dict)) {}

  static ConvResult<bool> truth(PyObject* obj) {
    const int result = PyObject_IsTrue(obj);
    if (result < 0) return fail(PendingError::fetch());
    return result != 0;
  }

  static ConvResult<bool> set_attribute(PyObject* obj, const char* name, PyObject* value) {
    if (PyObject_SetAttrString(obj, name, value) != 0) return fail(PendingError::fetch());
    return true;
  }

  // Adds the unit's targets and extensions to the stored unit `into`; the rest of the unit goes.
  // Only the two dicts are built (each target as data_to_py builds it): a whole Data object for
  // the folded unit would be thrown away at once.
  ConvResult<bool> fold(const DataClassTable& table, const std::string& into, const Data& unit,
                        const SharedTexts& shared) {
    PyRef key = ZORVA_TRY(str_to_py(into));
    PyObject* stored = PyDict_GetItemWithError(dict_.get(), key.get());  // borrowed
    if (stored == nullptr) {
      if (PyErr_Occurred()) return fail(PendingError::fetch());
      internal_fault("a registered unit is missing from the units dict");
    }
    PyRef hold = PyRef::borrow(stored);
    PyRef targets = ZORVA_TRY(new_targets_dict(table, unit));
    PyRef extensions = ZORVA_TRY(extensions_to_py(table, unit.extensions, shared, shared_strs_));
    PyRef mine = ZORVA_TRY(dict_attribute(stored, "targets"));
    if (PyDict_Update(mine.get(), targets.get()) != 0) return fail(PendingError::fetch());
    mine = ZORVA_TRY(dict_attribute(stored, "extensions"));
    if (PyDict_Update(mine.get(), extensions.get()) != 0) return fail(PendingError::fetch());
    return true;
  }

  // The unit's targets as the dict data_to_py gives a Data object.
  static ConvResult<PyRef> new_targets_dict(const DataClassTable& table, const Data& unit) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fail(creation_failure("dict"));
    for (const auto& [locale, target] : unit.targets) {
      PyRef locale_key = ZORVA_TRY(intern_py_str(table, locale));
      PyRef value = ZORVA_TRY(target_data_to_py(table, target));
      if (PyDict_SetItem(dict.get(), locale_key.get(), value.get()) != 0)
        return fail(PendingError::fetch());
    }
    return dict;
  }

  PyRef dict_;
  bool merging_ = false;
  UnitMergeIndex index_;
  // One str per shared ancestor text for the whole document.
  SharedStrCache shared_strs_;
};

// With exactly one target in `unit`: what promote_single_targets makes of the unit's Python object,
// done on the native unit before it becomes one. The target's text and status become the unit's,
// its tags the target side of the unit's tags (a unit without tags gets tags with an empty source
// side when the target's tags hold anything), and the targets become empty.
void promote_single_target(Data& unit) {
  if (unit.targets.size() != 1) return;
  TargetData& target = unit.targets.front().second;
  unit.target = std::move(target.text);
  unit.status = target.status;
  if (target.tags) {
    if (!unit.tags && (!target.tags->tag_map.empty() || !target.tags->parts.empty()))
      unit.tags.emplace();
    if (unit.tags) {
      unit.tags->target_tag_map = std::move(target.tags->tag_map);
      unit.tags->target_parts = std::move(target.tags->parts);
    }
  }
  unit.targets.clear();
}

// Opens the document (again), with the interpreter lock released.
using OpenReader = std::function<Result<InterchangeReader, InterchangeError>()>;

// Lock held on entry and return: reads the whole document from an open reader and builds the
// BaseStructure. The reader is released before this returns, whatever the outcome.
//
// With `promote_early`, an XLIFF unit read while the header names exactly one target locale is
// promoted natively (promote_single_target) instead of being built with its targets and promoted
// once the document is read: that is the same unit as long as the header still names one locale at
// the end. Should a second locale turn up after such a unit, the pass gives up (nullopt) and the
// document is read again without it. The caller allows this only when every data class is built
// without running Python code, so that nothing can tell the passes apart.
ConvResult<std::optional<PyRef>> materialize_pass(InterchangeReader reader_value,
                                                  const MaterializeOptions& options,
                                                  const DataClassTable& table,
                                                  const ProjectionOptions& projection,
                                                  bool promote_early) {
  // The reader lives on the heap for the call, so its moves cost nothing. It is given up (its
  // file, its retained context, its registry's temporary files) with the interpreter lock
  // released, on every way out.
  auto reader = std::make_unique<InterchangeReader>(std::move(reader_value));
  struct ReleaseReader {
    std::unique_ptr<InterchangeReader>& reader;
    ~ReleaseReader() {
      if (reader) without_gil([&] { reader.reset(); });
    }
  } release_reader{reader};
  reader->keep_fragments = false;
  const std::string_view domain = options.domain ? std::string_view(*options.domain) : "";

  UnitsDict units = ZORVA_TRY(UnitsDict::create());
  bool promoted_early = false;
  for (;;) {
    UnitBatch batch = without_gil([&] { return next_unit_batch(*reader, kMaterializeBatch); });
    if (batch.error) return fail(interchange_error_to_pyerr(std::move(*batch.error)));
    if (batch.units.empty()) break;
    const std::size_t locales = reader->header.target_locales.size();
    if (promoted_early && locales != 1) return std::optional<PyRef>();
    const bool promote_now = promote_early && options.is_xliff && locales == 1;
    const GcPause pause;
    if (options.is_xliff && !units.merging() && locales >= 2) ZORVA_TRY(units.start_merging());
    for (CapturedUnit& captured : batch.units) {
      SharedTexts shared;
      UnitEntry entry =
          captured_unit_into_data(std::move(captured), options.is_xliff, domain, &shared);
      auto projected = project_unit_placeholders(std::move(entry.data), projection);
      if (!projected.ok()) return fail(placeholder_error_to_pyerr(projected.error()));
      entry.data = std::move(projected).value();
      if (promote_now && entry.data.targets.size() == 1) {
        promote_single_target(entry.data);
        promoted_early = true;
      }
      ZORVA_TRY(units.put(table, std::move(entry), shared));
    }
  }
  const std::size_t locales = reader->header.target_locales.size();
  if (promoted_early && locales != 1) return std::optional<PyRef>();
  const DocumentHeader header = materialize_header(to_document_header(reader->header));
  const bool promote = options.is_xliff && locales == 1;
  without_gil([&] { reader.reset(); });
  const GcPause pause;
  if (promote) ZORVA_TRY(units.promote_single_targets(table));
  return std::optional<PyRef>(ZORVA_TRY(document_to_py(table, header, units.dict())));
}

// Lock held on entry and return: opens the document and materializes it (see materialize_pass).
PyResult materialize_document(const OpenReader& open, const MaterializeOptions& options) {
  auto opened = without_gil(open);
  if (!opened.ok()) return fail(interchange_error_to_pyerr(std::move(opened).error()));
  const DataClassTable table = ZORVA_TRY(load_data_classes());
  const ProjectionOptions projection = ZORVA_TRY(read_projection_options(
      options.syntaxes, options.runtime_placeholders, options.inline_placeholders));
  bool promote_early = options.is_xliff && ZORVA_TRY(table.builds_without_python_code());
  for (;;) {
    std::optional<PyRef> document = ZORVA_TRY(
        materialize_pass(std::move(opened).value(), options, table, projection, promote_early));
    if (document) return std::move(*document);
    promote_early = false;
    opened = without_gil(open);
    if (!opened.ok()) return fail(interchange_error_to_pyerr(std::move(opened).error()));
  }
}

}  // namespace

Result<ProjectionOptions, PendingError> read_projection_options(
    const std::optional<std::vector<std::string>>& syntaxes, bool runtime_placeholders,
    bool inline_placeholders) {
  ProjectionOptions options;
  options.placeholder = ZORVA_TRY(placeholder_options_for_syntaxes(syntaxes));
  options.runtime_placeholders = runtime_placeholders;
  options.inline_placeholders = inline_placeholders;
  options.project_targets = true;
  return options;
}

Result<bool, PendingError> interchange_format_is_xliff(std::string_view format_name) {
  if (format_name == "xliff") return true;
  if (format_name == "tmx") return false;
  return fail(value_error("format_name must be 'tmx' or 'xliff', got " + debug_quote(format_name)));
}

PyResult materialize_interchange(Args& args) {
  const std::string path = ZORVA_TRY(args.str(0));
  const MaterializeOptions options = ZORVA_TRY(convert_materialize_options(args, false));
  const std::string temp_dir = system_temp_dir();
  return materialize_document(
      [&] {
        return open_interchange_reader(path, options.is_xliff, options.source_language,
                                       options.target_language, options.mode, false, temp_dir);
      },
      options);
}

PyResult materialize_interchange_bytes(Args& args) {
  // A bytes object is read in place (the Args keep it alive for the call); a bytearray may change
  // while the lock is released, so it is copied first.
  std::optional<std::string> copied;
  std::string_view data;
  if (PyObject* given = args.get(0); given != nullptr && PyByteArray_Check(given)) {
    copied.emplace(PyByteArray_AS_STRING(given),
                   static_cast<std::size_t>(PyByteArray_GET_SIZE(given)));
  } else {
    data = ZORVA_TRY(args.bytes_view(0));
  }
  const MaterializeOptions options = ZORVA_TRY(convert_materialize_options(args, true));
  if (copied) data = *copied;
  const std::string temp_dir = system_temp_dir();
  return materialize_document(
      [&] {
        return start_interchange_reader(BudgetedByteSource::over_bytes(data), options.is_xliff,
                                        options.source_language, options.target_language,
                                        options.mode, false, temp_dir);
      },
      options);
}

}  // namespace zorva::py::interchange
