// Native state of a Reader, shared by the Reader class (interchange_reader.cpp) and its row and
// Data batches (interchange_rows.cpp).
#pragma once

namespace zorva::py::interchange {

// The streaming XLIFF/TMX reader (or closed), a copy of the document header, the held-back error
// and the end-of-input flag.
struct ReaderState {};

}  // namespace zorva::py::interchange
