// convert_interchange: PO to XLIFF or TMX, XLIFF or TMX to PO, and XLIFF or TMX among themselves.
#include "interchange_bodies.hpp"

namespace zorva::py::interchange {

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

}  // namespace zorva::py::interchange
