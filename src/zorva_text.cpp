// ZorvaReader and ZorvaWriter: the native text format ("@zorva 1") read in batches and written unit
// by unit.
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

// ---- ZorvaReader

// Native state of a ZorvaReader: the document header, the text parser (or closed), the held-back
// error.
struct ZorvaReaderState {};

constexpr ArgSpec kReaderNew = signature("ZorvaReader", "ZorvaReader(path)\n--\n\n");
constexpr ArgSpec kReaderReadBatch =
    signature("ZorvaReader", "read_batch($self, batch_size=...)\n--\n\n");
constexpr ArgSpec kReaderReadTargetBatch =
    signature("ZorvaReader",
              "read_target_batch($self, locale, legacy_locale=None, include_missing=True, "
              "batch_size=...)\n--\n\n");

PyResult zorva_reader_new(Args& args) {
  ZORVA_TRY(args.str(0));  // path
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_read_batch(ZorvaReaderState& self, Args& args) {
  ZORVA_TRY(args.batch_size(0));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_read_target_batch(ZorvaReaderState& self, Args& args) {
  ZORVA_TRY(args.str(0));            // locale
  ZORVA_TRY(args.opt_str(1));        // legacy_locale
  ZORVA_TRY(args.boolean(2, true));  // include_missing
  ZORVA_TRY(args.batch_size(3));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_close(ZorvaReaderState& self) {
  return fail(not_implemented("ZorvaReader.close()"));
}

// Attributes, answered from the header (also after close()).
template <const char* Name>
PyResult reader_attribute(const ZorvaReaderState& self) {
  return fail(not_implemented(std::string("ZorvaReader.") + Name));
}

constexpr char kClosed[] = "closed";
constexpr char kSourceLocale[] = "source_locale";
constexpr char kTargetLocale[] = "target_locale";
constexpr char kTargetLocales[] = "target_locales";
constexpr char kFormatVersion[] = "format_version";
constexpr char kExportOrigin[] = "export_origin";
constexpr char kExportTimestamp[] = "export_timestamp";
constexpr char kSourceLanguage[] = "source_language";
constexpr char kTargetLanguage[] = "target_language";
constexpr char kTargetLanguages[] = "target_languages";
constexpr char kExtensions[] = "extensions";

using R = ZorvaReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kReaderReadBatch, reader_read_batch>(),
    method_def<R, kReaderReadTargetBatch, reader_read_target_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef reader_getters[] = {
    getter_def<R, reader_attribute<kClosed>>(kClosed),
    getter_def<R, reader_attribute<kSourceLocale>>(kSourceLocale),
    getter_def<R, reader_attribute<kTargetLocale>>(kTargetLocale),
    getter_def<R, reader_attribute<kTargetLocales>>(kTargetLocales),
    getter_def<R, reader_attribute<kFormatVersion>>(kFormatVersion),
    getter_def<R, reader_attribute<kExportOrigin>>(kExportOrigin),
    getter_def<R, reader_attribute<kExportTimestamp>>(kExportTimestamp),
    getter_def<R, reader_attribute<kSourceLanguage>>(kSourceLanguage),
    getter_def<R, reader_attribute<kTargetLanguage>>(kTargetLanguage),
    getter_def<R, reader_attribute<kTargetLanguages>>(kTargetLanguages),
    getter_def<R, reader_attribute<kExtensions>>(kExtensions),
    kGettersEnd,
};

ClassDef<R> zorva_reader_class{"zorva._interchange_native.ZorvaReader", kReaderNew.doc,
                               new_entry<kReaderNew, zorva_reader_new>, reader_methods,
                               reader_getters};

// ---- ZorvaWriter

// Native state of a ZorvaWriter: the text writer over the output (or absent), the output path, and
// the closed and aborted flags. Destroying an open writer deletes its output file.
struct ZorvaWriterState {};

constexpr ArgSpec kWriterNew = signature(
    "ZorvaWriter",
    "ZorvaWriter(path, source_locale, target_locale, target_locales, format_version, "
    "export_origin, "
    "export_timestamp, source_language, target_language, target_languages, extensions)\n--\n\n");
constexpr ArgSpec kWriterWrite = signature("ZorvaWriter", "write($self, unit_id, data)\n--\n\n");
constexpr ArgSpec kWriterWriteBatch =
    signature("ZorvaWriter", "write_batch($self, items, resolve_placeholders=True)\n--\n\n");

PyResult zorva_writer_new(Args& args) {
  ZORVA_TRY(args.str(0));        // path
  ZORVA_TRY(args.str(1));        // source_locale
  ZORVA_TRY(args.opt_str(2));    // target_locale
  ZORVA_TRY(args.str_list(3));   // target_locales
  ZORVA_TRY(args.str(4));        // format_version
  ZORVA_TRY(args.str(5));        // export_origin
  ZORVA_TRY(args.str(6));        // export_timestamp
  ZORVA_TRY(args.opt_str(7));    // source_language
  ZORVA_TRY(args.opt_str(8));    // target_language
  ZORVA_TRY(args.str_list(9));   // target_languages
  ZORVA_TRY(args.str_dict(10));  // extensions
  return fail(not_implemented(full_name(args.spec())));
}

PyResult writer_write(ZorvaWriterState& self, Args& args) {
  ZORVA_TRY(args.str(0));  // unit_id; data is read by attribute when it is converted
  return fail(not_implemented(full_name(args.spec())));
}

PyResult writer_write_batch(ZorvaWriterState& self, Args& args) {
  // items: a sequence of (str, Data) tuples, converted completely by the body
  ZORVA_TRY(args.boolean(1, true));  // resolve_placeholders
  return fail(not_implemented(full_name(args.spec())));
}

PyResult writer_close(ZorvaWriterState& self) {
  return fail(not_implemented("ZorvaWriter.close()"));
}
PyResult writer_abort(ZorvaWriterState& self) {
  return fail(not_implemented("ZorvaWriter.abort()"));
}
PyResult writer_closed(const ZorvaWriterState& self) {
  return fail(not_implemented("ZorvaWriter.closed"));
}

using W = ZorvaWriterState;
PyMethodDef writer_methods[] = {
    method_def<W, kWriterWrite, writer_write>(),
    method_def<W, kWriterWriteBatch, writer_write_batch>(),
    noargs_method_def<W, writer_close>("close", "close($self)\n--\n\n"),
    noargs_method_def<W, writer_abort>("abort", "abort($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef writer_getters[] = {getter_def<W, writer_closed>("closed"), kGettersEnd};

ClassDef<W> zorva_writer_class{"zorva._interchange_native.ZorvaWriter", kWriterNew.doc,
                               new_entry<kWriterNew, zorva_writer_new>, writer_methods,
                               writer_getters};

ClassBase* const classes[] = {&zorva_reader_class, &zorva_writer_class};

}  // namespace

AreaExports zorva_text_exports() {
  return {{}, classes};
}

}  // namespace zorva::py
