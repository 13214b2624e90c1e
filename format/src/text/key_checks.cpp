// The uniqueness rules the writer checks before a unit or the document block reaches the file:
// no key repeated inside one keyed list, each reported with the path of its list.
#include <string>
#include <string_view>
#include <unordered_set>

#include "zorva/common/quote.hpp"
#include "zorva/text/writer.hpp"

namespace zorva {

namespace {

// "unit " followed by the unit id in the quoted message form.
std::string unit_path(std::string_view unit_id) {
  std::string path = "unit ";
  path += debug_quote(unit_id);
  return path;
}

// Duplicate keys inside one keyed list.

// The first key of the list that repeats an earlier one (in list order), or nothing. Small lists
// are compared pairwise; larger ones through a hash set of views into the list, whose memory is a
// small fraction of the list's own.
template <class List, class KeyOf>
const std::string* first_repeated_key(const List& list, KeyOf key_of) {
  // The result points into the list, so key_of must return a reference to the stored string and
  // the list must stay unchanged while the pointer is in use.
  const std::size_t n = list.size();
  if (n < 2) return nullptr;
  // Eight entries need at most 28 comparisons and no allocation.
  if (n <= 8) {
    // The later entry drives the outer loop, so both branches report the same key: for a, b, b, a
    // that is the second b, not the second a.
    for (std::size_t i = 1; i < n; ++i) {
      const std::string& key = key_of(list[i]);
      for (std::size_t j = 0; j < i; ++j)
        if (key_of(list[j]) == key) return &key;
    }
    return nullptr;
  }
  // The views stay valid because the list is not changed during the scan.
  std::unordered_set<std::string_view> seen;
  seen.reserve(n);
  for (const auto& entry : list) {
    const std::string& key = key_of(entry);
    // insert reports false when an equal key is already present, which makes this entry the first
    // repeat.
    if (!seen.insert(key).second) return &key;
  }
  return nullptr;
}

// This and the next two return references into their argument. The parameter type must match the
// list's element type exactly; a converting call would make a temporary pair and leave the
// reference dangling.
const std::string& pair_key(const std::pair<std::string, std::string>& p) {
  return p.first;
}
const std::string& tag_key(const std::pair<std::string, TieData>& p) {
  return p.first;
}
const std::string& target_key(const std::pair<std::string, TargetData>& p) {
  return p.first;
}

// path is a callable, not a string, so the text of the path is built only when a duplicate is
// found. The checks below pass lambdas for the same reason.
template <class PathFn>
Status<TextWriteError> check_pairs(const ExtensionMap& map, PathFn path) {
  if (const std::string* key = first_repeated_key(map.entries, pair_key))
    return fail(TextWriteError::duplicate_key(path(), *key));
  return {};
}

// Looks at the tag keys only; the attributes inside each tag are left to check_tag_attributes.
template <class PathFn>
Status<TextWriteError> check_tag_keys(const TagMap& map, PathFn path) {
  if (const std::string* key = first_repeated_key(map.entries, tag_key))
    return fail(TextWriteError::duplicate_key(path(), *key));
  return {};
}

// Each tag's attributes, under <map path>[K].attributes.
template <class PathFn>
Status<TextWriteError> check_tag_attributes(const TagMap& map, PathFn map_path) {
  // The tag key becomes part of the path, so check_unit_keys runs check_tag_keys on a map first;
  // otherwise two tags could share one path.
  for (const auto& entry : map.entries) {
    const std::string& key = entry.first;
    const TieData& tie = entry.second;
    ZORVA_TRY(check_pairs(tie.attributes,
                          [&] { return map_path() + "[" + debug_quote(key) + "].attributes"; }));
  }
  return {};
}

// A comment has no key of its own, so its path uses the index in the list, counted from 0. The
// origin is optional and has a separate extension list.
template <class PathFn>
Status<TextWriteError> check_comment_keys(const std::vector<Comment>& comments, PathFn base) {
  for (std::size_t i = 0; i < comments.size(); ++i) {
    // Captures i by reference, which is sound because the path is built, if at all, within the
    // same pass of the loop.
    auto comment_path = [&] { return base() + ".comments[" + std::to_string(i) + "]"; };
    ZORVA_TRY(check_pairs(comments[i].extensions, [&] { return comment_path() + ".extensions"; }));
    if (comments[i].origin) {
      ZORVA_TRY(check_pairs(comments[i].origin->extensions,
                            [&] { return comment_path() + ".origin.extensions"; }));
    }
  }
  return {};
}

}  // namespace

// The extensions are the one keyed list of the header checked here, so the path is a fixed string.
Status<TextWriteError> check_document_keys(const DocumentHeader& header) {
  if (const std::string* key = first_repeated_key(header.extensions.entries, pair_key))
    return fail(TextWriteError::duplicate_key("document.extensions", *key));
  return {};
}

// Stops at the first duplicate, so the order of the checks decides which one is reported when a
// unit has several.
Status<TextWriteError> check_unit_keys(std::string_view unit_id, const Data& data) {
  // Base of the paths below. It captures the view unit_id by reference and is used only during
  // this call.
  auto P = [&] { return unit_path(unit_id); };
  // Comes before the loop over targets, so that a path such as .targets["de"] names exactly one
  // target there.
  if (const std::string* key = first_repeated_key(data.targets, target_key))
    return fail(TextWriteError::duplicate_key(P() + ".targets", *key));
  ZORVA_TRY(check_pairs(data.extensions, [&] { return P() + ".extensions"; }));
  if (data.plural)
    ZORVA_TRY(check_pairs(data.plural->extensions, [&] { return P() + ".plural.extensions"; }));
  ZORVA_TRY(check_pairs(data.meta.extensions, [&] { return P() + ".meta.extensions"; }));
  ZORVA_TRY(check_comment_keys(data.comments, P));
  if (data.previous_context) {
    ZORVA_TRY(check_pairs(data.previous_context->extensions,
                          [&] { return P() + ".previous_context.extensions"; }));
  }
  if (data.next_context) {
    ZORVA_TRY(check_pairs(data.next_context->extensions,
                          [&] { return P() + ".next_context.extensions"; }));
  }
  if (data.tags) {
    auto source_path = [&] { return P() + ".tags.source_tag_map"; };
    auto target_path = [&] { return P() + ".tags.target_tag_map"; };
    // The keys of both maps are checked before the attributes of either, so a repeated tag in the
    // target map is reported ahead of a repeated attribute in the source map.
    ZORVA_TRY(check_tag_keys(data.tags->source_tag_map, source_path));
    ZORVA_TRY(check_tag_keys(data.tags->target_tag_map, target_path));
    ZORVA_TRY(check_tag_attributes(data.tags->source_tag_map, source_path));
    ZORVA_TRY(check_tag_attributes(data.tags->target_tag_map, target_path));
  }
  // Repeats the unit's checks for each target under a longer path, such as unit
  // "u".targets["de"].comments[0].extensions. A target has one tag map where the unit has two.
  for (const auto& entry : data.targets) {
    const std::string& locale = entry.first;
    const TargetData& target = entry.second;
    auto T = [&] { return P() + ".targets[" + debug_quote(locale) + "]"; };
    ZORVA_TRY(check_pairs(target.extensions, [&] { return T() + ".extensions"; }));
    ZORVA_TRY(check_pairs(target.meta.extensions, [&] { return T() + ".meta.extensions"; }));
    ZORVA_TRY(check_comment_keys(target.comments, T));
    if (target.plural)
      ZORVA_TRY(check_pairs(target.plural->extensions, [&] { return T() + ".plural.extensions"; }));
    if (target.tags) {
      auto map_path = [&] { return T() + ".tags.tag_map"; };
      ZORVA_TRY(check_tag_keys(target.tags->tag_map, map_path));
      ZORVA_TRY(check_tag_attributes(target.tags->tag_map, map_path));
    }
  }
  return {};
}

}  // namespace zorva
