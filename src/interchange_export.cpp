// export_base_interchange and export_stream_interchange: Python documents written as XLIFF 1.2 or
// TMX 1.4.
#include "interchange_bodies.hpp"

namespace zorva::py::interchange {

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

}  // namespace zorva::py::interchange
