// Batches of captured units, their retained-size estimate, and closing the reader.
#include "zorva/interchange/batch.hpp"

#include <memory>

#include "zorva/interchange/reader.hpp"

namespace zorva {

void InterchangeReaderDeleter::operator()(InterchangeReader* reader) const noexcept {
  std::default_delete<InterchangeReader>{}(reader);
}

}  // namespace zorva
