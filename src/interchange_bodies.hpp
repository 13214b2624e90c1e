// Bodies of the XLIFF/TMX module functions and of the Reader's batch methods, each in the file that
// owns it; src/interchange.cpp holds the signatures and the module table,
// src/interchange_reader.cpp the Reader class.
#pragma once

#include "bridge/entry.hpp"

namespace zorva::py::interchange {

struct ReaderState;  // src/interchange_reader.hpp

PyResult convert_interchange(Args& args);            // src/interchange_convert.cpp
PyResult export_base_interchange(Args& args);        // src/interchange_export.cpp
PyResult export_stream_interchange(Args& args);      // src/interchange_export.cpp
PyResult materialize_interchange(Args& args);        // src/interchange_materialize.cpp
PyResult materialize_interchange_bytes(Args& args);  // src/interchange_materialize.cpp
PyResult xliff_plural(Args& args);                   // src/interchange_plural.cpp

// Reader.read_data_batch and Reader.read_row_batch: src/interchange_rows.cpp
PyResult read_data_batch(ReaderState& self, Args& args);
PyResult read_row_batch(ReaderState& self, Args& args);

// The Reader class: src/interchange_reader.cpp
ClassBase& reader_class();

}  // namespace zorva::py::interchange
