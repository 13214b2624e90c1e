/*
 * Sorts a native read error into its two cases, a failed open or a parse error; the unchecked
 * dereference of parse() relies on there being no third.
 */
#include "bridge/text_errors.hpp"

namespace zorva::py {

PendingError text_parse_error_to_pyerr(const TextParseError& error) {
  PyObject* type = error.kind == ParseErrorKind::Io ? PyExc_OSError : PyExc_ValueError;
  return PendingError::message(type, error.display());
}

PendingError reader_error_to_pyerr(const TextReadError& error) {
  if (const TextOpenFailed* open = error.open_failed())
    return io_error_to_pyerr(open->error, open->path);
  return text_parse_error_to_pyerr(*error.parse());
}

}  // namespace zorva::py
