// PlaceholderOptions: which syntaxes a placeholder operation looks for, which it refuses, whether
// it falls back on auto-detection, and its four safety limits. Built afresh for each request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/placeholder/syntax.hpp"

namespace zorva {

inline constexpr std::uint64_t kDefaultMaxInputBytes = 67108864;  // 64 MiB
inline constexpr std::uint64_t kDefaultMaxOccurrences = 4096;
inline constexpr std::uint64_t kDefaultMaxPlaceholderBytes = 65536;
inline constexpr std::uint64_t kDefaultMaxNesting = 64;

struct PlaceholderOptions {
  // Syntaxes to look for, tried in this order; no duplicates.
  std::vector<PlaceholderSyntax> enabled;
  // Syntaxes never tried, even when also enabled; no duplicates.
  std::vector<PlaceholderSyntax> disabled;
  std::uint64_t max_input_bytes = kDefaultMaxInputBytes;
  std::uint64_t max_occurrences = kDefaultMaxOccurrences;
  std::uint64_t max_placeholder_bytes = kDefaultMaxPlaceholderBytes;
  std::uint64_t max_nesting = kDefaultMaxNesting;
  // The effective switch: true exactly when auto-detection was requested and `enabled` is empty.
  // A default-constructed value therefore auto-detects with the default limits.
  bool auto_detect = true;

  bool operator==(const PlaceholderOptions&) const = default;
};

// Projection adds three switches on top of the placeholder options.
struct ProjectionOptions {
  PlaceholderOptions placeholder;
  bool runtime_placeholders = true;  // detect placeholders in text and project them
  bool inline_placeholders = true;   // project existing inline code parts
  bool project_targets = true;       // also project the unit's targets

  bool operator==(const ProjectionOptions&) const = default;
};

// Builds options from an explicit syntax list (repeats dropped, first kept) and gettext flags lines
// ("fuzzy, c-format", "no-python-format", "possible-c-format"), with the requested auto-detection.
// Limits take their defaults. Never fails: unknown flag words are ignored.
PlaceholderOptions syntaxes_from_gettext_flags(
    const std::vector<PlaceholderSyntax>& explicit_syntaxes,
    const std::vector<std::string>& flags_lines, bool auto_detect);

// The same for a single flags line (a unit's "flags" extension), without an explicit list.
PlaceholderOptions syntaxes_from_gettext_flags(std::string_view flags_line, bool auto_detect);

// The steps of the above, for callers that hold their names elsewhere: explicit syntaxes first (a
// repeat is dropped), then the flags lines in order; the caller sets `auto_detect` last.
void add_enabled_syntax(PlaceholderOptions& options, PlaceholderSyntax syntax);
void apply_gettext_flags_line(PlaceholderOptions& options, std::string_view flags_line);

}  // namespace zorva
