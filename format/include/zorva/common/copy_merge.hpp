// The merge of several copies of one list of texts, such as the comment lines of a PO entry that
// each unit made from the entry carries, or that one unit carries both as properties and as notes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/common/keyed_hash.hpp"

namespace zorva {

// How many times each text was counted. Up to eight texts are compared directly; past that an
// index hashes them under a random key (crafted texts cannot collide), so counting stays linear.
class TextCounts {
 public:
  std::size_t count(std::string_view text) const;
  // Counts one more `text`; gives its count after that.
  std::size_t add(std::string_view text);

 private:
  static constexpr std::size_t kDirect = 8;
  std::vector<std::pair<std::string, std::size_t>> direct_;
  std::optional<std::unordered_map<std::string, std::size_t, KeyedStringHash>> hashed_;
};

// Decides which occurrences of texts from several copies of one list go into the merged list: a
// text is kept as many times as the one copy that holds it most often, where those occurrences
// first appear. One copy gives itself back, order and repeats kept; more copies of the same list
// add nothing; a text only some copies hold is kept all the same.
class CopyMerge {
 public:
  // One more occurrence of `text` in the copy named `copy` (any bytes); true when the merged list
  // takes it, which is then counted there.
  bool take(std::string_view copy, std::string_view text);
  // How many times `text` is in the merged list.
  std::size_t count(std::string_view text) const { return merged_.count(text); }

 private:
  TextCounts merged_;
  TextCounts copies_;  // by the copy's name and the text
};

}  // namespace zorva
