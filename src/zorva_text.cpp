// ZorvaReader and ZorvaWriter: the native text format ("@zorva 1") from Python. The reader class
// lives in zorva_text_reader.cpp, the writer class in zorva_text_writer.cpp.
#include "areas.hpp"
#include "zorva_text_classes.hpp"

namespace zorva::py {

AreaExports zorva_text_exports() {
  static ClassBase* const classes[] = {&zorva_text::reader_class(), &zorva_text::writer_class()};
  return {{}, classes};
}

}  // namespace zorva::py
