// Errors of the native text reader on their way to Python.
//
//   TextOpenFailed(path, e)  the OSError subclass of e's number with (errno, message, path); an
//                            error without a number (a NUL byte in the path) is a plain OSError
//                            with its message only
//   TextParseError           "ZRV004 at line 3, column 5: ..."; kind Io (ZRV001) as plain OSError
//                            with that text, every other kind as ValueError
//
// The mappings build lazy pending errors: they may run with the interpreter lock released.
#pragma once

#include "bridge/errors.hpp"
#include "zorva/text/parse_error.hpp"

namespace zorva::py {

PendingError text_parse_error_to_pyerr(const TextParseError& error);
PendingError reader_error_to_pyerr(const TextReadError& error);

}  // namespace zorva::py
