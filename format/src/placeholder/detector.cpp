#include "zorva/placeholder/detector.hpp"

#include <stdexcept>

namespace zorva {

Result<std::vector<PlaceholderOccurrence>, PlaceholderError> detect_placeholder_occurrences(
    std::string_view text, const PlaceholderOptions& options) {
  throw std::logic_error("detect_placeholder_occurrences is not implemented yet");
}

}  // namespace zorva
