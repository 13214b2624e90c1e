// Reader.read_row_batch and Reader.read_data_batch: rows and projected Data objects from the
// Reader's stream.
#include "interchange_bodies.hpp"
#include "interchange_reader.hpp"

namespace zorva::py::interchange {

PyResult read_data_batch(ReaderState&, Args& args) {
  ZORVA_TRY(args.batch_size(0));
  ZORVA_TRY(args.boolean(1, false));  // runtime_placeholders
  ZORVA_TRY(args.boolean(2, false));  // inline_placeholders
  ZORVA_TRY(args.opt_str_list(3));    // syntaxes
  ZORVA_TRY(args.opt_str(4));         // domain
  return fail(not_implemented(full_name(args.spec())));
}

PyResult read_row_batch(ReaderState&, Args& args) {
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

}  // namespace zorva::py::interchange
