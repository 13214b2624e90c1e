// XLIFF and TMX: the streaming Reader class, conversion, export of Python documents, whole-document
// materialization and xliff_plural.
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
#include "bridge/entry.hpp"

namespace zorva::py {
namespace {

// ---- module functions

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

PyResult convert_interchange(Args& args) {
  ZORVA_TRY(args.str(0));             // source_path
  ZORVA_TRY(args.str(1));             // target_path
  ZORVA_TRY(args.str(2));             // input_format
  ZORVA_TRY(args.str(3));             // output_format
  ZORVA_TRY(args.opt_str(4));         // source_language
  ZORVA_TRY(args.opt_str(5));         // target_language
  ZORVA_TRY(args.str_or(6, "full"));  // mode
  ZORVA_TRY(args.boolean(7, false));  // copy_if_same
  return fail(not_implemented(full_name(args.spec())));
}

PyResult export_base_interchange(Args& args) {
  // document: read by attribute
  ZORVA_TRY(args.str(1));  // target_path
  ZORVA_TRY(args.str(2));  // output_format
  return fail(not_implemented(full_name(args.spec())));
}

PyResult export_stream_interchange(Args& args) {
  // document: read by attribute
  ZORVA_TRY(args.str(1));  // target_path
  ZORVA_TRY(args.str(2));  // output_format
  return fail(not_implemented(full_name(args.spec())));
}

// Parameters 1.. of both materialize functions: format_name to syntaxes.
Status<PendingError> convert_materialize_options(const Args& args, bool placeholders_default) {
  ZORVA_TRY(args.str(1));                            // format_name
  ZORVA_TRY(args.opt_str(2));                        // source_language
  ZORVA_TRY(args.opt_str(3));                        // target_language
  ZORVA_TRY(args.opt_str(4));                        // domain
  ZORVA_TRY(args.str_or(5, "full"));                 // mode
  ZORVA_TRY(args.boolean(6, placeholders_default));  // runtime_placeholders
  ZORVA_TRY(args.boolean(7, placeholders_default));  // inline_placeholders
  ZORVA_TRY(args.opt_str_list(8));                   // syntaxes
  return {};
}

PyResult materialize_interchange(Args& args) {
  ZORVA_TRY(args.str(0));  // path
  ZORVA_TRY(convert_materialize_options(args, false));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult materialize_interchange_bytes(Args& args) {
  // data: bytes (read in place) or bytearray (copied first)
  ZORVA_TRY(convert_materialize_options(args, true));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult xliff_plural(Args& args) {
  // extensions: a dict of str to str
  return fail(not_implemented(full_name(args.spec())));
}

PyMethodDef functions[] = {
    function_def<kConvert, convert_interchange>(),
    function_def<kExportBase, export_base_interchange>(),
    function_def<kExportStream, export_stream_interchange>(),
    function_def<kMaterialize, materialize_interchange>(),
    function_def<kMaterializeBytes, materialize_interchange_bytes>(),
    function_def<kXliffPlural, xliff_plural>(),
};

// ---- Reader

// Native state of a Reader: the streaming XLIFF/TMX reader (or closed), a copy of the document
// header, the held-back error and the end-of-input flag.
struct ReaderState {};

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

PyResult reader_new(Args& args) {
  ZORVA_TRY(args.str(0));             // path
  ZORVA_TRY(args.str(1));             // format_name
  ZORVA_TRY(args.opt_str(2));         // source_language
  ZORVA_TRY(args.opt_str(3));         // target_language
  ZORVA_TRY(args.str_or(4, "full"));  // mode
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_batch(ReaderState& self, Args& args) {
  ZORVA_TRY(args.batch_size(0));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_data_batch(ReaderState& self, Args& args) {
  ZORVA_TRY(args.batch_size(0));
  ZORVA_TRY(args.boolean(1, false));  // runtime_placeholders
  ZORVA_TRY(args.boolean(2, false));  // inline_placeholders
  ZORVA_TRY(args.opt_str_list(3));    // syntaxes
  ZORVA_TRY(args.opt_str(4));         // domain
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_row_batch(ReaderState& self, Args& args) {
  // fields: the row fields wanted, read by the body
  ZORVA_TRY(args.str_or(1, ""));     // source_language
  ZORVA_TRY(args.str_or(2, ""));     // target_language
  ZORVA_TRY(args.str_or(3, ""));     // domain
  ZORVA_TRY(args.boolean(4, true));  // runtime_placeholders
  ZORVA_TRY(args.boolean(5, true));  // inline_placeholders
  ZORVA_TRY(args.opt_str_list(6));   // syntaxes
  ZORVA_TRY(args.batch_size(7));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_close(ReaderState& self) {
  return fail(not_implemented("Reader.close()"));
}

template <const char* Name>
PyResult reader_attribute(const ReaderState& self) {
  return fail(not_implemented(std::string("Reader.") + Name));
}

constexpr char kClosed[] = "closed";
constexpr char kVersion[] = "version";
constexpr char kSourceLocale[] = "source_locale";
constexpr char kTargetLocale[] = "target_locale";
constexpr char kSourceLanguage[] = "source_language";
constexpr char kTargetLanguage[] = "target_language";
constexpr char kTargetLocales[] = "target_locales";
constexpr char kTargetLanguages[] = "target_languages";
constexpr char kExportOrigin[] = "export_origin";
constexpr char kExportTimestamp[] = "export_timestamp";
constexpr char kExtensions[] = "extensions";

using R = ReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReadBatch, read_batch>(),
    method_def<R, kReadDataBatch, read_data_batch>(),
    method_def<R, kReadRowBatch, read_row_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef reader_getters[] = {
    getter_def<R, reader_attribute<kClosed>>(kClosed),
    getter_def<R, reader_attribute<kVersion>>(kVersion),
    getter_def<R, reader_attribute<kSourceLocale>>(kSourceLocale),
    getter_def<R, reader_attribute<kTargetLocale>>(kTargetLocale),
    getter_def<R, reader_attribute<kSourceLanguage>>(kSourceLanguage),
    getter_def<R, reader_attribute<kTargetLanguage>>(kTargetLanguage),
    getter_def<R, reader_attribute<kTargetLocales>>(kTargetLocales),
    getter_def<R, reader_attribute<kTargetLanguages>>(kTargetLanguages),
    getter_def<R, reader_attribute<kExportOrigin>>(kExportOrigin),
    getter_def<R, reader_attribute<kExportTimestamp>>(kExportTimestamp),
    getter_def<R, reader_attribute<kExtensions>>(kExtensions),
    kGettersEnd,
};

ClassDef<R> reader_class{"zorva._interchange_native.Reader", kReaderNew.doc,
                         new_entry<kReaderNew, reader_new>, reader_methods, reader_getters};

ClassBase* const classes[] = {&reader_class};

}  // namespace

AreaExports interchange_exports() {
  return {functions, classes};
}

}  // namespace zorva::py
