// convert_interchange: PO to XLIFF or TMX, XLIFF or TMX to PO, and XLIFF or TMX among themselves.
// The format words and the mode are checked with the interpreter lock held; the conversion runs
// with it released; its error or count becomes a Python value once the lock is back.
#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "interchange_bodies.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/convert/convert.hpp"

namespace zorva::py::interchange {

PyResult convert_interchange(Args& args) {
  ConvertJob job;
  job.source_path = ZORVA_TRY(args.str(0));
  job.target_path = ZORVA_TRY(args.str(1));
  const std::string input_format = ZORVA_TRY(args.str(2));
  const std::string output_format = ZORVA_TRY(args.str(3));
  job.source_language = ZORVA_TRY(args.opt_str(4));
  job.target_language = ZORVA_TRY(args.opt_str(5));
  const std::string mode = ZORVA_TRY(args.str_or(6, "full"));
  job.copy_if_same = ZORVA_TRY(args.boolean(7, false));

  auto plan = plan_conversion(input_format, output_format, mode);
  if (!plan.ok()) return fail(interchange_error_to_pyerr(std::move(plan).error()));
  if (plan->route == ConvertRoute::Decline) return PyRef::borrow(Py_None);
  job.temp_dir = system_temp_dir();

  auto converted = without_gil([&] { return convert_interchange_files(plan.value(), job); });
  if (!converted.ok()) return fail(interchange_error_to_pyerr(std::move(converted).error()));
  if (!converted.value()) return PyRef::borrow(Py_None);
  PyRef count = PyRef::steal(PyLong_FromUnsignedLongLong(*converted.value()));
  if (!count) return fail(PendingError::fetch());
  return count;
}

}  // namespace zorva::py::interchange
