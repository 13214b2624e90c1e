// Keyed updates of the interchange records.
#include "zorva/model/records.hpp"

#include <string_view>
#include <unordered_map>

namespace zorva {
namespace {

// Below this many key comparisons the plain scans of set_extension are cheaper than an index.
constexpr std::size_t kScanMergeLimit = 4096;

}  // namespace

void merge_extension_pairs(ExtensionMap& map,
                           std::vector<std::pair<std::string, std::string>> pairs) {
  const std::size_t existing = map.entries.size();
  if (pairs.empty()) return;
  // Each scan covers the entries present plus the pairs already added, so the bound counts both.
  const std::size_t final_size = existing + pairs.size();
  if (pairs.size() <= kScanMergeLimit / final_size) {
    for (auto& [k, v] : pairs) set_extension(map, std::move(k), std::move(v));
    return;
  }
  // Room for every pair up front: the index holds views of the keys stored in the entries, which
  // stay in place while nothing reallocates.
  map.entries.reserve(existing + pairs.size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(existing + pairs.size());
  for (std::size_t i = 0; i < existing; ++i) index.emplace(map.entries[i].first, i);
  for (auto& [k, v] : pairs) {
    auto found = index.find(k);
    if (found != index.end()) {
      map.entries[found->second].second = std::move(v);
      continue;
    }
    map.entries.emplace_back(std::move(k), std::move(v));
    index.emplace(map.entries.back().first, map.entries.size() - 1);
  }
}

}  // namespace zorva
