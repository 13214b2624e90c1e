// Resolution: the way back from projection once a unit has been translated. The projected source is
// read back to its unprojected form; each target that holds the source's tokens gets every runtime
// token replaced by the exact placeholder text it stood for and every inline token turned into a
// CodePart naming a copy of the source's inline entry, with unknown, repeated, missing and wrongly
// nested tokens refused. A target with its own tag map or parts only has its own projection undone.
//
// Pure computation on values the caller owns; nothing touches Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/projection.hpp"

namespace zorva {

// When the tag map carries any projection attribute: index_text_parts, as (literal text, retained
// tag map, items). Otherwise the three inputs copied unchanged, without any check.
Result<TextWithParts, PlaceholderError> prepare_text_parts(std::string_view text,
                                                           const PartList& parts,
                                                           const TagMap& tag_map);

// What the targets of one unit are resolved against: built from the source tag map as it was before
// resolution, which must outlive the context.
class ResolutionContext {
 public:
  // Finds the first entry with projection metadata; its token gives the probe "{NS_P". Fails on an
  // unreadable entry met on the way, an invalid token or a token whose number is not the entry's
  // sequence.
  static Result<ResolutionContext, PlaceholderError> from_source(const TagMap& source_tag_map);

  // Move-only: the token index views the tokens of its own records, which a move keeps in place and
  // a copy would not.
  ResolutionContext(ResolutionContext&&) noexcept = default;
  ResolutionContext& operator=(ResolutionContext&&) noexcept = default;
  ResolutionContext(const ResolutionContext&) = delete;
  ResolutionContext& operator=(const ResolutionContext&) = delete;

  // No value when the text holds no token of the source's namespace; otherwise the resolved text,
  // the inline entries it refers to (copies of the source's, without projection attributes) and its
  // parts. The token index is built on the first text that needs it and kept.
  Result<std::optional<TextWithParts>, PlaceholderError> resolve(std::string_view text);

  const std::optional<std::string>& probe() const noexcept { return probe_; }

 private:
  struct Record {
    std::size_t entry = 0;  // position in the source tag map
    std::string token;
    bool is_inline = false;
  };

  explicit ResolutionContext(const TagMap& source) : source_(&source) {}
  Status<PlaceholderError> build_index();

  const TagMap* source_;
  std::optional<std::string> probe_;
  std::string namespace_;
  bool indexed_ = false;
  std::vector<Record> records_;
  std::unordered_map<std::string_view, std::size_t> by_token_;  // views into records_[i].token
};

// Resolves a whole unit (taken by value; move it in). The first error returns no unit.
Result<Data, PlaceholderError> resolve_unit_data(Data unit);

}  // namespace zorva
