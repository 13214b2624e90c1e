// Native state of a Reader, shared by the Reader class (interchange_reader.cpp) and its row and
// Data batches (interchange_rows.cpp).
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/pending.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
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
  // failed, or because a unit before them in the same fill could not be projected, in document
  // order. Every batch method hands these out before reading further, and raises `pending_error`
  // or reports the end of input only once they are gone.
  PendingQueue<CapturedUnit> pending_units;
  // Errors of units that could not be projected, in document order, each raised by the first batch
  // call that finds no queued unit before it: `before` counts the queued units ahead of it.
  struct UnitError {
    std::size_t before = 0;
    InterchangeError error;
  };
  std::vector<UnitError> unit_errors;

  // The error of the next unit when it is due now (no queued unit comes before it).
  std::optional<InterchangeError> take_due_unit_error();
  // Queued units into `batch`, at most `max_units` and none past a held unit error.
  void take_pending(std::vector<CapturedUnit>& batch, std::size_t max_units);
  // pending_units.hand_out, with each held unit error kept behind the units that came before it.
  template <class Build>
  auto hand_out(std::vector<CapturedUnit>& batch, Build&& build) {
    struct Keep {
      ReaderState& self;
      std::size_t queued;
      ~Keep() { self.shift_unit_errors(self.pending_units.size() - queued); }
    } keep{*this, pending_units.size()};
    return pending_units.hand_out(batch, std::forward<Build>(build));
  }
  // The units that follow a unit that could not be projected go back to the front of the queue,
  // and its error before them.
  void hold_unit_error(std::vector<CapturedUnit>& after, InterchangeError error);
  void clear_pending() noexcept;
  // Adds `count` units queued in front of the held unit errors.
  void shift_unit_errors(std::size_t count) noexcept;
};

}  // namespace zorva::py::interchange
