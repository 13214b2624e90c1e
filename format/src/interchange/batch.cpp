// Batches of captured units, their retained-size estimate, and closing the reader.
#include "zorva/interchange/batch.hpp"

#include "zorva/interchange/reader.hpp"

namespace zorva {

void InterchangeReaderDeleter::operator()(InterchangeReader* reader) const noexcept {
  // Readers cannot be opened yet (the XML layer's sources are still to come), so none is ever
  // released here; the release through std::default_delete comes with them.
  (void)reader;
}

}  // namespace zorva
