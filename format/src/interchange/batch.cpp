// Batches of captured units, their retained-size estimate, and closing the reader.
#include "zorva/interchange/batch.hpp"

#include <memory>

#if __has_include("zorva/interchange/reader.hpp")
#include "zorva/interchange/reader.hpp"
#define ZORVA_HAVE_INTERCHANGE_READER 1
#endif

namespace zorva {

void InterchangeReaderDeleter::operator()(InterchangeReader* reader) const noexcept {
#ifdef ZORVA_HAVE_INTERCHANGE_READER
  std::default_delete<InterchangeReader>{}(reader);
#else
  // No reader can exist before the reader type does.
  (void)reader;
#endif
}

}  // namespace zorva
