// What materialization and the Reader's row and Data batches share on the Python side.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/errors.hpp"
#include "zorva/placeholder/options.hpp"

namespace zorva::py::interchange {

// The projection options of the XLIFF/TMX read paths: the named syntaxes (ValueError "unknown
// placeholder syntax ..." for a name not known), no gettext flags, auto-detection when no syntax is
// named, default limits, both switches as given and targets projected too.
Result<ProjectionOptions, PendingError> read_projection_options(
    const std::optional<std::vector<std::string>>& syntaxes, bool runtime_placeholders,
    bool inline_placeholders);

// ValueError "format_name must be 'tmx' or 'xliff', got {:?}" unless the name is one of the two;
// true for XLIFF.
Result<bool, PendingError> interchange_format_is_xliff(std::string_view format_name);

}  // namespace zorva::py::interchange
