// The JSON structural probe: tells whether a JSON input is the package's own document layout, a
// root object with a string member "source_locale" and an object member "data" that is empty or
// whose first member's value is an object with a string member "source".
//
// The probe checks structure as it streams and stops as soon as the answer is settled; it keeps
// no values, does not validate scalars (any run that starts with '-', a digit, 't', 'f' or 'n' is
// one), decodes only strings of at most 256 raw bytes (quotes included; longer ones still count as
// strings but never match a member name), and allows 128 levels of nesting below the root object.
#pragma once

#include <cstddef>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/detect/text_source.hpp"

namespace zorva {

inline constexpr int kJsonProbeMaxDepth = 128;
inline constexpr std::size_t kJsonProbeStringBytes = 256;

// The failure of a probe over well-read input.
inline constexpr std::string_view kJsonProbeFailure = "Invalid JSON structural probe";

// True for the own layout; a failure is InvalidData with kJsonProbeFailure, or the read error of
// a file. Reads from the cursor's position, nothing beyond the point where the answer is settled.
Result<bool, IoError> probe_json_structure(ByteCursor& input);
Result<bool, IoError> probe_json_structure(std::string_view bytes);

}  // namespace zorva
