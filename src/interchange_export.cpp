// export_base_interchange and export_stream_interchange: Python documents written as XLIFF 1.2 or
// TMX 1.4.
//
// Both read the document header attribute by attribute with the interpreter lock held and return
// None, before any file exists, for a document the native writer cannot represent. The base export
// converts `data` in chunks (at most 256 units and about 16 MiB by estimate) with the lock held and
// resolves, checks and writes each chunk with it released; a unit it cannot represent ends it with
// None and leaves the partial file. The stream export consumes the Python items of an Office
// document one at a time and keeps the lock throughout; it raises for an item it cannot represent.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/dict_walk.hpp"
#include "bridge/from_py.hpp"
#include "bridge/placeholder_options.hpp"
#include "interchange_bodies.hpp"
#include "zorva/common/file.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/interchange/write/document_export.hpp"
#include "zorva/interchange/write/writer.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/placeholder/resolution.hpp"

namespace zorva::py::interchange {
namespace {

// ---- the document as the exports read it

// "xliff" or "tmx" exactly; true for XLIFF.
Result<bool, PendingError> parse_output_format(std::string_view format) {
  if (format == "xliff") return true;
  if (format == "tmx") return false;
  std::string message = "format_name must be 'tmx' or 'xliff', got ";
  append_debug_quoted(message, format);
  return fail(value_error(std::move(message)));
}

// A document attribute that must be a str (None refused).
ConvResult<std::string> required_text(PyObject* document, const char* name) {
  PyRef value = ZORVA_TRY(optional_attr(document, name));
  return text_from_py(value ? value.get() : Py_None);
}

// A document attribute that is a str or None.
ConvResult<OptString> optional_text(PyObject* document, const char* name) {
  PyRef value = ZORVA_TRY(optional_attr(document, name));
  if (!value) return OptString();
  return OptString(ZORVA_TRY(text_from_py(value.get())));
}

// A document attribute that is a sequence of str (a str itself refused).
ConvResult<std::vector<std::string>> text_list(PyObject* document, const char* name) {
  PyRef value = ZORVA_TRY(optional_attr(document, name));
  return to_str_list(value ? value.get() : Py_None);
}

// The header fields, read and converted one at a time in a fixed order; the first failure ends it.
ConvResult<DocumentHeader> read_document_header(PyObject* document) {
  DocumentHeader header;
  header.source_locale = ZORVA_TRY(required_text(document, "source_locale"));
  header.format_version = ZORVA_TRY(required_text(document, "format_version"));
  header.target_locale = ZORVA_TRY(optional_text(document, "target_locale"));
  header.source_language = ZORVA_TRY(optional_text(document, "source_language"));
  header.target_language = ZORVA_TRY(optional_text(document, "target_language"));
  header.target_locales = ZORVA_TRY(text_list(document, "target_locales"));
  header.target_languages = ZORVA_TRY(text_list(document, "target_languages"));
  header.export_origin = ZORVA_TRY(required_text(document, "export_origin"));
  header.export_timestamp = ZORVA_TRY(required_text(document, "export_timestamp"));
  PyRef extensions = ZORVA_TRY(optional_attr(document, "extensions"));
  header.extensions =
      ZORVA_TRY(extensions_from_py(extensions ? extensions.get() : Py_None, "extensions"));
  return header;
}

// The XLIFF data type of a base export: the extension "data_type" of the first unit in dict order,
// "plaintext" for an empty dict or a first unit without it.
ConvResult<std::string> read_document_data(PyObject* data) {
  Py_ssize_t position = 0;
  PyObject* raw_key = nullptr;
  PyObject* raw_value = nullptr;
  if (!PyDict_Next(data, &position, &raw_key, &raw_value)) return std::string(kPlainTextDataType);
  const PyRef value = PyRef::borrow(raw_value);
  PyRef extensions = ZORVA_TRY(optional_attr(value.get(), "extensions"));
  const ExtensionMap map =
      ZORVA_TRY(extensions_from_py(extensions ? extensions.get() : Py_None, "extensions"));
  const std::string* data_type = map.find("data_type");
  return data_type != nullptr ? *data_type : std::string(kPlainTextDataType);
}

// One resolved and checked item of an Office stream with its data type.
struct StreamItem {
  CapturedUnit unit;
  std::string data_type;
};

// An item of `document.items`: a (unit_id, Data) tuple, resolved, built and checked; what the
// writer cannot take is refused with ValueError.
// `names` is the table of attribute names kept across the items of one export.
ConvResult<StreamItem> office_stream_item(PyObject* item, const DocumentHeader& header, bool xliff,
                                          AttrNames& names) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2)
    return fail(value_error("Office stream items must be (unit_id, Data) tuples"));
  std::string unit_id = ZORVA_TRY(text_from_py(PyTuple_GET_ITEM(item, 0)));
  Data data;
  ZORVA_TRY(data_from_py(PyTuple_GET_ITEM(item, 1), names, data));
  auto resolved = resolve_unit_data(std::move(data));
  if (!resolved) return fail(placeholder_error_to_pyerr(resolved.error()));
  std::string data_type = unit_data_type(resolved.value());

  if (!export_unit_representable(resolved.value(), header, xliff)) {
    return fail(value_error("Office unit " + debug_quote(unit_id) +
                            " cannot be represented by the native XLIFF exporter"));
  }
  std::optional<CapturedUnit> unit =
      build_export_unit(std::move(unit_id), std::move(resolved).value(), header, xliff);
  if (!unit) internal_fault("an Office unit was declined after it was found representable");
  if (!check_unit_xml_chars(*unit)) {
    return fail(value_error("Office unit " + debug_quote(unit->unit_id) +
                            " contains a character not permitted in XML 1.0"));
  }
  return StreamItem{std::move(*unit), std::move(data_type)};
}

// ---- output

PyResult none() {
  return PyRef::borrow(Py_None);
}

PyResult count_to_py(std::uint64_t count) {
  PyRef value = PyRef::steal(PyLong_FromUnsignedLongLong(count));
  if (!value) return fail(PendingError::fetch());
  return value;
}

// Opens the target's output (whole or nothing) behind its 64 KiB buffer and writes the header.
Result<InterchangeWriter, InterchangeError> open_export(const std::string& target_path, bool xliff,
                                                        const DocumentHeader& header,
                                                        std::string_view data_type) {
  auto output = BufferedWriter::create(target_path);
  if (!output) return fail(InterchangeError::io(std::move(output).error()));
  return write_interchange_header(std::move(output).value(),
                                  xliff ? InterchangeKind::Xliff12 : InterchangeKind::Tmx14, header,
                                  data_type);
}

// The open output of a base export. A writer given up before its end is dropped with the lock
// released: dropping discards the output, so the target stays as it was (a pipe gets what was
// buffered, which can block).
class BaseExportOutput {
 public:
  explicit BaseExportOutput(InterchangeWriter writer) : writer_(std::move(writer)) {}
  BaseExportOutput(const BaseExportOutput&) = delete;
  BaseExportOutput& operator=(const BaseExportOutput&) = delete;
  ~BaseExportOutput() {
    if (writer_) without_gil([&] { writer_.reset(); });
  }

  InterchangeWriter& writer() { return *writer_; }
  InterchangeWriter take() {
    InterchangeWriter writer = std::move(*writer_);
    writer_.reset();
    return writer;
  }

 private:
  std::optional<InterchangeWriter> writer_;
};

}  // namespace

PyResult export_base_interchange(Args& args) {
  PyObject* document = args.get(0);
  const std::string target_path = ZORVA_TRY(args.str(1));
  const std::string output_format = ZORVA_TRY(args.str(2));
  const bool xliff = ZORVA_TRY(parse_output_format(output_format));

  const DocumentHeader header = ZORVA_TRY(read_document_header(document));
  if (base_export_declines(header, xliff)) return none();

  PyRef data = ZORVA_TRY(optional_attr(document, "data"));
  if (!data || !PyDict_Check(data.get())) return fail(data_not_dict_error());
  std::string data_type;
  if (xliff) data_type = ZORVA_TRY(read_document_data(data.get()));
  if (!check_header_xml_chars(header) || !is_xml_char_text(data_type)) return none();

  // Creating the target can wait (a pipe until its reader opens it, a slow mount), so it runs
  // without the lock like every write.
  auto opened = without_gil([&] { return open_export(target_path, xliff, header, data_type); });
  if (!opened) return fail(interchange_error_to_pyerr(std::move(opened).error()));
  BaseExportOutput output(std::move(opened).value());

  // The units in dict order (walk_dict), a chunk at a time.
  std::uint64_t written = 0;
  std::vector<UnitEntry> chunk;
  chunk.reserve(kExportChunkUnits);
  std::uint64_t estimate = 0;
  AttrNames names;
  const auto write_chunk = [&]() -> Result<bool, PendingError> {
    auto outcome =
        without_gil([&] { return write_base_export_units(output.writer(), chunk, header, xliff); });
    chunk.clear();
    estimate = 0;
    if (!outcome) return fail(export_error_to_pyerr(std::move(outcome).error()));
    written += outcome.value().written;
    return !outcome.value().declined;
  };

  bool declined = false;
  // Adds one unit to the chunk, writing the chunk once it is full; false ends the walk when the
  // writer declined.
  const auto add_unit = [&](PyObject* key, PyObject* value) -> Result<bool, PendingError> {
    UnitEntry& entry = chunk.emplace_back();
    entry.unit_id = ZORVA_TRY(text_from_py(key));
    ZORVA_TRY(data_from_py(value, names, entry.data));
    estimate = saturating_add(estimate, entry.unit_id.size());
    estimate = saturating_add(estimate, estimate_unit_heap_bytes(entry.data));
    estimate = saturating_add(estimate, kUnitRecordCharge);
    if (chunk.size() >= kExportChunkUnits || estimate > kExportChunkByteLimit) {
      declined = !ZORVA_TRY(write_chunk());
      return !declined;
    }
    return true;
  };
  ZORVA_TRY(walk_dict(data.get(), add_unit));
  if (declined) return none();
  if (!chunk.empty() && !ZORVA_TRY(write_chunk())) return none();

  auto finished = without_gil([&] { return finish_interchange_output(output.take()); });
  if (!finished) return fail(interchange_error_to_pyerr(std::move(finished).error()));
  return count_to_py(written);
}

PyResult export_stream_interchange(Args& args) {
  PyObject* document = args.get(0);
  const std::string target_path = ZORVA_TRY(args.str(1));
  const std::string output_format = ZORVA_TRY(args.str(2));
  const bool xliff = ZORVA_TRY(parse_output_format(output_format));

  const DocumentHeader header = ZORVA_TRY(read_document_header(document));
  if (stream_export_declines(header, xliff)) return none();

  PyRef items = PyRef::steal(PyObject_GetAttrString(document, "items"));
  if (!items) return fail(PendingError::fetch());
  PyRef iterator = PyRef::steal(PyObject_GetIter(items.get()));
  if (!iterator) return fail(PendingError::fetch());

  // The first item decides the data type of the file and is checked before the file exists.
  AttrNames names;
  std::optional<StreamItem> first;
  {
    PyRef item = PyRef::steal(PyIter_Next(iterator.get()));
    if (!item && PyErr_Occurred()) return fail(PendingError::fetch());
    if (item) first = ZORVA_TRY(office_stream_item(item.get(), header, xliff, names));
  }
  const std::string data_type = first ? first->data_type : std::string(kPlainTextDataType);
  if (!is_xml_char_text(data_type))
    return fail(value_error("Office XLIFF datatype contains a character not permitted in XML 1.0"));

  auto opened = open_export(target_path, xliff, header, data_type);
  if (!opened) return fail(interchange_error_to_pyerr(std::move(opened).error()));
  std::optional<InterchangeWriter> writer(std::move(opened).value());

  std::uint64_t written = 0;
  if (first) {
    auto status = write_interchange_unit(*writer, first->unit, true, header);
    if (!status) return fail(interchange_error_to_pyerr(std::move(status).error()));
    ++written;
    first.reset();
    for (;;) {
      PyRef item = PyRef::steal(PyIter_Next(iterator.get()));
      if (!item) {
        if (PyErr_Occurred()) return fail(PendingError::fetch());
        break;
      }
      StreamItem next = ZORVA_TRY(office_stream_item(item.get(), header, xliff, names));
      status = write_interchange_unit(*writer, next.unit, true, header);
      if (!status) return fail(interchange_error_to_pyerr(std::move(status).error()));
      ++written;
    }
  }

  InterchangeWriter finishing = std::move(*writer);
  writer.reset();
  auto finished = finish_interchange_output(std::move(finishing));
  if (!finished) return fail(interchange_error_to_pyerr(std::move(finished).error()));
  return count_to_py(written);
}

}  // namespace zorva::py::interchange
