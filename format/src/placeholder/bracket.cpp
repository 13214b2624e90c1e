#include <algorithm>
#include <limits>
#include <utility>

#include "placeholder/scan_support.hpp"

namespace zorva::placeholder_detail {

BracketResult BracketMatcher::direct_scan(std::string_view text, std::size_t o, char open,
                                          char close, std::uint64_t max_bytes,
                                          std::uint64_t max_nesting, std::size_t* stop) {
  std::uint64_t depth = 0;
  char quote = 0;
  bool escaped = false;
  const std::size_t n = text.size();
  for (std::size_t i = o; i < n; ++i) {
    if (i - o > max_bytes) {
      *stop = i;
      return {BracketResult::TooLarge, 0};
    }
    const char b = text[i];
    if (escaped) {
      escaped = false;
      continue;
    }
    if (b == '\\') {
      escaped = true;
      continue;
    }
    if (quote != 0) {
      if (b == quote) quote = 0;
      continue;
    }
    if (b == '"' || b == '\'') {
      quote = b;
    } else if (b == open) {
      if (++depth > max_nesting) {
        *stop = i;
        return {BracketResult::TooDeep, 0};
      }
    } else if (b == close) {
      if (--depth == 0) {
        *stop = i;
        return {BracketResult::Close, i};
      }
    }
  }
  *stop = n;
  return {BracketResult::NoMatch, 0};
}

BracketMatcher::BracketMatcher(std::string_view text, char open, char close,
                               std::uint64_t max_bytes, std::uint64_t max_nesting)
    : text_(text),
      open_(open),
      close_(close),
      max_bytes_(max_bytes),
      max_nesting_(static_cast<std::int64_t>(
          std::min<std::uint64_t>(max_nesting, std::numeric_limits<std::int64_t>::max()))) {}

BracketMatcher::Thread* BracketMatcher::thread(std::size_t id) {
  if (id < first_id_ || id - first_id_ >= threads_.size()) return nullptr;
  Thread& t = threads_[id - first_id_];
  return t.alive ? &t : nullptr;
}

// Drops the ids of finished scans from the groups once they outnumber the open scans.
void BracketMatcher::compact() {
  if (queued_ids_ <= 2 * alive_ + 4096) return;
  queued_ids_ = 0;
  for (Group& g : groups_) {
    std::deque<std::size_t> kept;
    for (std::size_t id : g.ids) {
      if (thread(id) != nullptr) kept.push_back(id);
    }
    g.ids.swap(kept);
    queued_ids_ += g.ids.size();
  }
}

// Processes the byte at pos_ for every open scan, then starts a new scan there when it is an
// opening bracket.
void BracketMatcher::step() {
  const std::size_t i = pos_;
  // Scans that would examine a byte past their size limit stop here, before the byte.
  limit_cursor_ = std::max(limit_cursor_, first_id_);
  while (limit_cursor_ - first_id_ < threads_.size()) {
    Thread& t = threads_[limit_cursor_ - first_id_];
    if (i - t.o <= max_bytes_) break;
    if (t.alive) {
      t.alive = false;
      t.result = {BracketResult::TooLarge, 0};
      --alive_;
    }
    ++limit_cursor_;
  }

  const char b = text_[i];
  const bool escaped = escaped_;
  escaped_ = (b == '\\' && !escaped);
  if (!escaped) {
    if (b == '\'') {
      std::swap(group_of_state_[0], group_of_state_[1]);
    } else if (b == '"') {
      std::swap(group_of_state_[0], group_of_state_[2]);
    } else if (b == open_) {
      Group& g = groups_[group_of_state_[0]];
      ++g.level;
      while (!g.ids.empty()) {
        Thread* t = thread(g.ids.front());
        if (t != nullptr && g.level - t->base <= max_nesting_) break;
        if (t != nullptr) {
          t->alive = false;
          t->result = {BracketResult::TooDeep, 0};
          --alive_;
        }
        g.ids.pop_front();
        --queued_ids_;
      }
    } else if (b == close_) {
      Group& g = groups_[group_of_state_[0]];
      --g.level;
      while (!g.ids.empty()) {
        Thread* t = thread(g.ids.back());
        if (t != nullptr && t->base < g.level) break;
        if (t != nullptr) {
          t->alive = false;
          t->result = {BracketResult::Close, i};
          --alive_;
        }
        g.ids.pop_back();
        --queued_ids_;
      }
    }
  }
  if (b == open_) {
    Group& g = groups_[group_of_state_[0]];
    const std::size_t id = first_id_ + threads_.size();
    Thread t{i, g.level - 1, {}, true};
    if (max_nesting_ < 1) {
      t.alive = false;
      t.result = {BracketResult::TooDeep, 0};
      threads_.push_back(t);
    } else {
      threads_.push_back(t);
      g.ids.push_back(id);
      ++queued_ids_;
      ++alive_;
    }
  }
  ++pos_;
  compact();
}

BracketResult BracketMatcher::scan(std::size_t o) {
  if (o == last_o_) return last_;
  last_o_ = o;
  if (!machine_) {
    if (o >= direct_until_) {
      std::size_t stop = o;
      last_ = direct_scan(text_, o, open_, close_, max_bytes_,
                          static_cast<std::uint64_t>(max_nesting_), &stop);
      direct_until_ = stop + 1;
      return last_;
    }
    // This scan would re-examine bytes: simulate every scan from here on at once.
    machine_ = true;
    pos_ = o;
    escaped_ = false;
  }
  while (pos_ <= o && pos_ < text_.size()) step();
  // Forget the scans that started before o: no query will ask for them again.
  while (!threads_.empty() && threads_.front().o < o) {
    if (threads_.front().alive) --alive_;
    threads_.pop_front();
    ++first_id_;
  }
  if (threads_.empty() || threads_.front().o != o) {
    last_ = {BracketResult::NoMatch, 0};  // not an opening bracket
    return last_;
  }
  while (threads_.front().alive && pos_ < text_.size()) step();
  if (threads_.front().alive) {
    last_ = {BracketResult::NoMatch, 0};  // end of text
  } else {
    last_ = threads_.front().result;
  }
  return last_;
}

std::size_t CachedFinder::find(std::string_view text, std::size_t from) {
  if (valid_ && from >= from_ && (found_ == kNpos || from <= found_)) return found_;
  valid_ = true;
  from_ = from;
  found_ = from > text.size() ? kNpos : text.find(needle_, from);
  if (found_ == std::string_view::npos) found_ = kNpos;
  return found_;
}

}  // namespace zorva::placeholder_detail
