// The placeholder options P of the placeholder functions, read from Python arguments with the
// interpreter lock held, before any native work: syntaxes=None, gettext_flags=None,
// auto_detect=True, max_input_bytes=None, max_occurrences=None, max_placeholder_bytes=None,
// max_nesting=None, in this order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/errors.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/options.hpp"

namespace zorva::py {

// Reads the seven option arguments starting at parameter `first`. All seven are first converted
// in parameter order (TypeError or OverflowError with the note "while processing '<name>'"); then
// the syntax names are parsed in order (ValueError "unknown placeholder syntax \"...\""), the
// gettext flags applied, and an explicit zero limit refused (ValueError "<name> must be greater
// than zero", checked in the order max_input_bytes, max_occurrences, max_placeholder_bytes,
// max_nesting).
Result<PlaceholderOptions, PendingError> extract_placeholder_options(const Args& args,
                                                                     std::size_t first);

// Enables the syntax called `name` in `options` (a repeat is dropped). An unknown name is
// ValueError "unknown placeholder syntax \"...\"".
Status<PendingError> add_placeholder_syntax(PlaceholderOptions& options, std::string_view name);

// The options of a syntax-list argument: the named syntaxes enabled in order through
// add_placeholder_syntax (the first unknown name fails), auto-detection when none is named (the
// list None or empty), default limits.
Result<PlaceholderOptions, PendingError> placeholder_options_for_syntaxes(
    const std::optional<std::vector<std::string>>& names);

}  // namespace zorva::py
