// Reform adapts a stored translation to a new source text. A translation memory holds a candidate
// pair (candidate source, candidate target); the query source is a new text with the same
// placeholder structure whose placeholders may carry other keys ("{count}" where the stored source
// had "{n}"). Reform rewrites the key of each placeholder of the candidate target to the key of the
// query-source placeholder in the same slot, and leaves every other byte of the target as it is.
#pragma once

#include <string>
#include <string_view>

#include "zorva/common/result.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/options.hpp"

namespace zorva {

struct ReformResult {
  // The candidate target with some key spans replaced.
  std::string target;
  // True when at least one key was replaced by a key that differs from it.
  bool changed = false;
  // The placeholder signature shared by the candidate source and the query source.
  std::string signature;

  bool operator==(const ReformResult&) const = default;
};

// The three texts are detected with `options`, whose max_input_bytes also bounds the output.
// Fails with a detection error, SignatureMismatch when the sources' placeholders differ in
// structure, UnmappedTargetPlaceholder / IncompatibleTargetPlaceholder for a target placeholder
// that has no counterpart in the candidate source, and ReformedOutputTooLarge.
Result<ReformResult, PlaceholderError> reform_candidate_target(std::string_view candidate_source,
                                                               std::string_view candidate_target,
                                                               std::string_view query_source,
                                                               const PlaceholderOptions& options);

}  // namespace zorva
