// Draining an open InterchangeReader in batches of captured units, the retained-size estimate of a
// captured unit, and closing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

// Owner of a heap-held reader (the Reader class keeps it this way); releasing it closes the file.
struct InterchangeHeader;  // zorva/interchange/read/reader.hpp

struct InterchangeReaderDeleter {
  void operator()(InterchangeReader* reader) const noexcept;
};
using InterchangeReaderPtr = std::unique_ptr<InterchangeReader, InterchangeReaderDeleter>;

// Moves an opened reader to the heap.
InterchangeReaderPtr hold_interchange_reader(InterchangeReader reader);

// Largest batch a caller asks for.
inline constexpr std::size_t kMaxUnitBatch = 16384;
// A batch ends once its estimate reaches this many bytes; a unit that would take it past the bound
// is held back for the next batch unless it is the first.
inline constexpr std::uint64_t kUnitBatchByteBound = 16777216;

// Estimated memory of a captured unit: 208 for the record, the capacities of its texts, 48 per slot
// of its variant list and of its extension map plus their texts, 656 plus the converted unit's
// estimate when it has one, and 656 plus the retained charge of its subtree when its conversion is
// deferred. Saturating.
std::uint64_t captured_unit_retained_size(const CapturedUnit& unit) noexcept;

// What the caller of a batch hands out of each unit.
struct UnitBatchPlan {
  // The converted Data of complex units (row and Data batches, materialization). Without it
  // (read_batch), complex units that end during the batch keep their conversion deferred.
  bool records = true;
};

// Up to `n` finished units in document order: the queue (a unit the last batch held back first),
// then new events. Stops early at 16 MiB by the estimate, at the end of input or at the first
// error, which is carried in the batch with the units read before it. `end` is set once nothing is
// left. A plan with records converts a unit whose conversion was deferred before it is counted; its
// failure is the batch's error at that unit. Never touches Python; callers release the interpreter
// lock around it.
UnitBatch next_unit_batch(InterchangeReader& reader, std::size_t n, UnitBatchPlan plan = {});

// True when end of input was reached and no unit waits in the queue.
bool interchange_reader_drained(const InterchangeReader& reader) noexcept;

// Closes a present reader: its final header replaces `header_copy`, then the reader with its file,
// registry and every unit it still holds is released and `reader` is left empty. Nothing happens
// when no reader is present.
void close_interchange_reader(InterchangeReaderPtr& reader, InterchangeHeader& header_copy);

}  // namespace zorva
