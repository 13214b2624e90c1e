// The Reader class: opening, read_batch, close and the header attributes. Its row and Data batches
// are in interchange_rows.cpp.
#include "interchange_reader.hpp"
#include "interchange_bodies.hpp"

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

PyResult reader_new(Args& args) {
  ZORVA_TRY(args.str(0));             // path
  ZORVA_TRY(args.str(1));             // format_name
  ZORVA_TRY(args.opt_str(2));         // source_language
  ZORVA_TRY(args.opt_str(3));         // target_language
  ZORVA_TRY(args.str_or(4, "full"));  // mode
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_batch(ReaderState&, Args& args) {
  ZORVA_TRY(args.batch_size(0));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_close(ReaderState&) {
  return fail(not_implemented("Reader.close()"));
}

template <const char* Name>
PyResult reader_attribute(const ReaderState&) {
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

ClassDef<R> reader_class_def{"zorva._interchange_native.Reader", kReaderNew.doc,
                             new_entry<kReaderNew, reader_new>, reader_methods, reader_getters};

}  // namespace

ClassBase& reader_class() {
  return reader_class_def;
}

}  // namespace zorva::py::interchange
