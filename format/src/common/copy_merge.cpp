// Merging copies of a list of texts.
#include "zorva/common/copy_merge.hpp"

namespace zorva {

std::size_t TextCounts::count(std::string_view text) const {
  if (hashed_) {
    const auto found = hashed_->find(std::string(text));
    return found == hashed_->end() ? 0 : found->second;
  }
  for (const auto& [item, n] : direct_)
    if (item == text) return n;
  return 0;
}

std::size_t TextCounts::add(std::string_view text) {
  if (!hashed_) {
    for (auto& [item, n] : direct_)
      if (item == text) return ++n;
    if (direct_.size() < kDirect) {
      direct_.emplace_back(std::string(text), 1);
      return 1;
    }
    hashed_.emplace(4 * kDirect, KeyedStringHash{random_hash_key()});
    for (auto& [item, n] : direct_) hashed_->emplace(std::move(item), n);
    direct_ = {};
  }
  return ++(*hashed_)[std::string(text)];
}

bool CopyMerge::take(std::string_view copy, std::string_view text) {
  // The copy's name goes first with its length, so no two (copy, text) pairs share a key.
  std::string key = std::to_string(copy.size());
  key += ':';
  key += copy;
  key += text;
  if (copies_.add(key) <= merged_.count(text)) return false;
  merged_.add(text);
  return true;
}

}  // namespace zorva
