// The two classes of the native text format, each in its own file: ZorvaReader
// (zorva_text_reader.cpp) and ZorvaWriter (zorva_text_writer.cpp).
#pragma once

#include "bridge/classes.hpp"

namespace zorva::py::zorva_text {

ClassBase& reader_class();
ClassBase& writer_class();

}  // namespace zorva::py::zorva_text
