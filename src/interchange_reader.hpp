// Native state of a Reader, shared by the Reader class (interchange_reader.cpp) and its row and
// Data batches (interchange_rows.cpp).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "bridge/pending.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/interchange/batch.hpp"
#include "zorva/interchange/capture.hpp"
#include "zorva/interchange/reader.hpp"
#include "zorva/model/records.hpp"

namespace zorva::py::interchange {

// The streaming XLIFF/TMX reader (or closed), a copy of the document header, the held-back error
// and the end-of-input flag. The three batch methods share all of it, so calls may be mixed.
struct ReaderState {
  // Absent once closed, once the input is exhausted, or after a read error. Dropping the state
  // closes a present reader (its file, its registry's temporary files).
  InterchangeReaderPtr reader;
  // Taken at construction; replaced by the reader's final header whenever the reader is closed
  // (close_interchange_reader), so getters answer from it once no reader is present.
  InterchangeHeader header;
  bool is_xliff = false;
  // An error met after some units, raised by the next batch call of any kind.
  std::optional<InterchangeError> pending_error;
  // A batch call reached the end of input (or a row/Data batch stopped at a projection error).
  bool input_exhausted = false;
  // Units read from the reader but not yet handed to Python because building their Python values
  // failed, in document order. Every batch method hands these out before reading further, and
  // raises `pending_error` or reports the end of input only once they are gone.
  PendingQueue<CapturedUnit> pending_units;
};

}  // namespace zorva::py::interchange
