// XLIFF and TMX: signatures and the module table of the interchange functions. The bodies live in
// the interchange_*.cpp files named in interchange_bodies.hpp, the Reader class in
// interchange_reader.cpp.
#include "areas.hpp"
#include "interchange_bodies.hpp"

namespace zorva::py {
namespace {

// The body fetches arguments by position, so source_language here is index 4 and mode index 6;
// reordering the names would hand values to the wrong fields. The defaults for mode and
// copy_if_same are repeated in the body and must change together with this text.
constexpr ArgSpec kConvert =
    signature("",
              "convert_interchange(source_path, target_path, input_format, output_format, "
              "source_language=None, "
              "target_language=None, mode=\"full\", copy_if_same=False)\n--\n\n");
constexpr ArgSpec kExportBase =
    signature("", "export_base_interchange(document, target_path, output_format)\n--\n\n");
// Takes the same three arguments as the base export, but iterates document.items where that one
// requires document.data to be a dict.
constexpr ArgSpec kExportStream =
    signature("", "export_stream_interchange(document, target_path, output_format)\n--\n\n");
constexpr ArgSpec kMaterialize = signature(
    "",
    "materialize_interchange(path, format_name, source_language=None, target_language=None, "
    "domain=None, "
    "mode=\"full\", runtime_placeholders=False, inline_placeholders=False, syntaxes=None)\n--\n\n");
// Everything after the first parameter is converted by the helper shared with
// materialize_interchange, so both lists must keep one order. Only the two placeholder defaults
// differ, passed to that helper as true here and false there.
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
  // Static storage keeps the array alive after the return, and reader_class() first runs when this
  // function is called, not during static initialization across source files.
  static ClassBase* const classes[] = {&interchange::reader_class()};
  return {functions, classes};
}

}  // namespace zorva::py
