// XLIFF and TMX: signatures and the module table of the interchange functions. The bodies live in
// the interchange_*.cpp files named in interchange_bodies.hpp, the Reader class in
// interchange_reader.cpp.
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
#include "interchange_bodies.hpp"

namespace zorva::py {
namespace {

constexpr ArgSpec kConvert =
    signature("",
              "convert_interchange(source_path, target_path, input_format, output_format, "
              "source_language=None, "
              "target_language=None, mode=\"full\", copy_if_same=False)\n--\n\n");
constexpr ArgSpec kExportBase =
    signature("", "export_base_interchange(document, target_path, output_format)\n--\n\n");
constexpr ArgSpec kExportStream =
    signature("", "export_stream_interchange(document, target_path, output_format)\n--\n\n");
constexpr ArgSpec kMaterialize = signature(
    "",
    "materialize_interchange(path, format_name, source_language=None, target_language=None, "
    "domain=None, "
    "mode=\"full\", runtime_placeholders=False, inline_placeholders=False, syntaxes=None)\n--\n\n");
constexpr ArgSpec kMaterializeBytes = signature(
    "",
    "materialize_interchange_bytes(data, format_name, source_language=None, target_language=None, "
    "domain=None, mode=\"full\", runtime_placeholders=True, inline_placeholders=True, "
    "syntaxes=None)\n--\n\n");
constexpr ArgSpec kXliffPlural = signature("", "xliff_plural(extensions)\n--\n\n");

PyMethodDef functions[] = {
    function_def<kConvert, interchange::convert_interchange>(),
    function_def<kExportBase, interchange::export_base_interchange>(),
    function_def<kExportStream, interchange::export_stream_interchange>(),
    function_def<kMaterialize, interchange::materialize_interchange>(),
    function_def<kMaterializeBytes, interchange::materialize_interchange_bytes>(),
    function_def<kXliffPlural, interchange::xliff_plural>(),
};

}  // namespace

AreaExports interchange_exports() {
  static ClassBase* const classes[] = {&interchange::reader_class()};
  return {functions, classes};
}

}  // namespace zorva::py
