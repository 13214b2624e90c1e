// materialize_interchange and materialize_interchange_bytes: a whole XLIFF or TMX document as a
// header and a dict of projected units.
#include "interchange_bodies.hpp"

namespace zorva::py::interchange {
namespace {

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

}  // namespace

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

}  // namespace zorva::py::interchange
