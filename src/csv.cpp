// CSV: the CsvReader class, reading rows through a caller-supplied column layout.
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

// Native state of a CsvReader: the CSV record reader and its configured layout.
struct CsvReaderState {};

constexpr ArgSpec kReaderNew = signature("CsvReader", "CsvReader(path)\n--\n\n");
constexpr ArgSpec kConfigure = signature("CsvReader", "configure($self, layout)\n--\n\n");
constexpr ArgSpec kReadBatch =
    signature("CsvReader",
              "read_batch($self, target_locale=None, runtime_placeholders=False, "
              "inline_placeholders=False, syntaxes=None, batch_size=256)\n--\n\n");
constexpr ArgSpec kReadTargetBatch =
    signature("CsvReader", "read_target_batch($self, batch_size=256)\n--\n\n");

PyResult csv_reader_new(Args& args) {
  ZORVA_TRY(args.str(0));  // path
  return fail(not_implemented(full_name(args.spec())));
}

PyResult configure(CsvReaderState& self, Args& args) {
  // layout: the column layout, read by the body
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_batch(CsvReaderState& self, Args& args) {
  ZORVA_TRY(args.opt_str(0));         // target_locale
  ZORVA_TRY(args.boolean(1, false));  // runtime_placeholders
  ZORVA_TRY(args.boolean(2, false));  // inline_placeholders
  ZORVA_TRY(args.opt_str_list(3));    // syntaxes
  ZORVA_TRY(args.batch_size(4));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_target_batch(CsvReaderState& self, Args& args) {
  ZORVA_TRY(args.batch_size(0));
  return fail(not_implemented(full_name(args.spec())));
}

PyResult reader_close(CsvReaderState& self) {
  return fail(not_implemented("CsvReader.close()"));
}
PyResult reader_first_row(const CsvReaderState& self) {
  return fail(not_implemented("CsvReader.first_row"));
}
PyResult reader_closed(const CsvReaderState& self) {
  return fail(not_implemented("CsvReader.closed"));
}

using R = CsvReaderState;
PyMethodDef reader_methods[] = {
    method_def<R, kConfigure, configure>(),
    method_def<R, kReadBatch, read_batch>(),
    method_def<R, kReadTargetBatch, read_target_batch>(),
    noargs_method_def<R, reader_close>("close", "close($self)\n--\n\n"),
    kMethodsEnd,
};

PyGetSetDef reader_getters[] = {
    getter_def<R, reader_first_row>("first_row"),
    getter_def<R, reader_closed>("closed"),
    kGettersEnd,
};

ClassDef<R> csv_reader_class{"zorva._interchange_native.CsvReader", kReaderNew.doc,
                             new_entry<kReaderNew, csv_reader_new>, reader_methods, reader_getters};

ClassBase* const classes[] = {&csv_reader_class};

}  // namespace

AreaExports csv_exports() {
  return {{}, classes};
}

}  // namespace zorva::py
