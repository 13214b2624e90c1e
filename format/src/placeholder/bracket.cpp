/*
 * Finds the closing bracket for an opening one, skipping quoted text and backslash escapes, within
 * a byte limit and a nesting limit. Queries are first answered by direct scans; when one would
 * start inside bytes already read, a shared machine takes over and advances every open scan
 * together, one byte per step. Query positions must not decrease, because scans that started
 * before the current one are forgotten. A separate finder caches substring searches for similarly
 * advancing positions.
 */
#include <algorithm>
#include <limits>
#include <utility>

#include "placeholder/scan_support.hpp"

namespace zorva::placeholder_detail {

// Expects an opening bracket at o, so depth is at least 1 when a closing one is met. stop receives
// the position where reading ended, which scan uses to detect overlap.
BracketResult BracketMatcher::direct_scan(std::string_view text, std::size_t o, char open,
                                          char close, std::uint64_t max_bytes,
                                          std::uint64_t max_nesting, std::size_t* stop) {
  std::uint64_t depth = 0;
  char quote = 0;
  bool escaped = false;
  const std::size_t n = text.size();
  for (std::size_t i = o; i < n; ++i) {
    // With o at 5 and a limit of 10, bytes up to 15 are examined and reaching 16 gives TooLarge.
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

// The limit is clamped before it becomes signed; a huge value would otherwise turn negative and
// make each scan TooDeep at once.
BracketMatcher::BracketMatcher(std::string_view text, char open, char close,
                               std::uint64_t max_bytes, std::uint64_t max_nesting)
    : text_(text),
      open_(open),
      close_(close),
      max_bytes_(max_bytes),
      max_nesting_(static_cast<std::int64_t>(
          std::min<std::uint64_t>(max_nesting, std::numeric_limits<std::int64_t>::max()))) {}

// Ids keep growing while finished entries leave the front, so first_id converts an id into an
// index. Null means the scan is forgotten or already has its result.
BracketMatcher::Thread* BracketMatcher::thread(std::size_t id) {
  if (id < m_->first_id || id - m_->first_id >= m_->threads.size()) return nullptr;
  Thread& t = m_->threads[id - m_->first_id];
  return t.alive ? &t : nullptr;
}

// Drops the ids of finished scans from the groups once they outnumber the open scans.
void BracketMatcher::compact() {
  // With 1000 open scans, this waits until more than 6096 ids are queued, so the cost of a rebuild
  // is spread over many steps. The rebuild keeps the order of ids, which step relies on.
  if (m_->queued_ids <= 2 * m_->alive + 4096) return;
  m_->queued_ids = 0;
  for (Group& g : m_->groups) {
    std::deque<std::size_t> kept;
    for (std::size_t id : g.ids) {
      if (thread(id) != nullptr) kept.push_back(id);
    }
    g.ids.swap(kept);
    m_->queued_ids += g.ids.size();
  }
}

// Processes the byte at m_->pos for every open scan, then starts a new scan there when it is an
// opening bracket.
void BracketMatcher::step() {
  const std::size_t i = m_->pos;
  // Scans that would examine a byte past their size limit stop here, before the byte.
  m_->limit_cursor = std::max(m_->limit_cursor, m_->first_id);
  // Starts rise with the id, so the first scan still within its limit ends the loop, and the
  // cursor never needs to go back.
  while (m_->limit_cursor - m_->first_id < m_->threads.size()) {
    Thread& t = m_->threads[m_->limit_cursor - m_->first_id];
    if (i - t.o <= max_bytes_) break;
    if (t.alive) {
      t.alive = false;
      t.result = {BracketResult::TooLarge, 0};
      --m_->alive;
    }
    ++m_->limit_cursor;
  }

  const char b = text_[i];
  const bool escaped = m_->escaped;
  m_->escaped = (b == '\\' && !escaped);
  if (!escaped) {
    if (b == '\'') {
      // State 0 is outside quotes, 1 inside single and 2 inside double quotes. A single quote
      // moves group 0 into state 1 and the reverse, while scans inside double quotes ignore it.
      // Swapping indices does this for whole groups at once.
      std::swap(m_->group_of_state[0], m_->group_of_state[1]);
    } else if (b == '"') {
      std::swap(m_->group_of_state[0], m_->group_of_state[2]);
    } else if (b == open_) {
      Group& g = m_->groups[m_->group_of_state[0]];
      ++g.level;
      // A scan's depth is the group level minus its base, and the oldest scan has the lowest base,
      // so it exceeds the limit first. With a limit of 2, the third of three nested brackets gives
      // the first scan 3 - 0 = 3, hence TooDeep, and the second 3 - 1 = 2, which stays.
      while (!g.ids.empty()) {
        Thread* t = thread(g.ids.front());
        if (t != nullptr && g.level - t->base <= max_nesting_) break;
        if (t != nullptr) {
          t->alive = false;
          t->result = {BracketResult::TooDeep, 0};
          --m_->alive;
        }
        g.ids.pop_front();
        --m_->queued_ids;
      }
    } else if (b == close_) {
      Group& g = m_->groups[m_->group_of_state[0]];
      --g.level;
      // The newest scans have the highest bases and close first, so they are taken from the back.
      while (!g.ids.empty()) {
        Thread* t = thread(g.ids.back());
        if (t != nullptr && t->base < g.level) break;
        if (t != nullptr) {
          t->alive = false;
          t->result = {BracketResult::Close, i};
          --m_->alive;
        }
        g.ids.pop_back();
        --m_->queued_ids;
      }
    }
  }
  // Also runs for an escaped bracket, because a direct scan starting there would not see the
  // backslash before it. The level was not raised in that case, yet a base of level - 1 still
  // gives the new scan depth 1.
  if (b == open_) {
    Group& g = m_->groups[m_->group_of_state[0]];
    const std::size_t id = m_->first_id + m_->threads.size();
    Thread t{i, g.level - 1, {}, true};
    if (max_nesting_ < 1) {
      t.alive = false;
      t.result = {BracketResult::TooDeep, 0};
      m_->threads.push_back(t);
    } else {
      m_->threads.push_back(t);
      g.ids.push_back(id);
      ++m_->queued_ids;
      ++m_->alive;
    }
  }
  ++m_->pos;
  compact();
}

BracketResult BracketMatcher::scan(std::size_t o) {
  if (o == last_o_) return last_;
  last_o_ = o;
  if (!m_) {
    if (o >= direct_until_) {
      std::size_t stop = o;
      last_ = direct_scan(text_, o, open_, close_, max_bytes_,
                          static_cast<std::uint64_t>(max_nesting_), &stop);
      // Bytes before this position have been read once. After a scan that ran to the end of the
      // text, any later query goes to the machine, which avoids rereading the tail for each
      // unmatched bracket.
      direct_until_ = stop + 1;
      return last_;
    }
    // This scan would re-examine bytes: simulate every scan from here on at once.
    m_ = std::make_unique<Machine>();
    m_->pos = o;
  }
  while (m_->pos <= o && m_->pos < text_.size()) step();
  // Forget the scans that started before o: no query will ask for them again.
  while (!m_->threads.empty() && m_->threads.front().o < o) {
    // Ids of forgotten scans stay in their groups; thread returns null for them, and step or
    // compact removes them later.
    if (m_->threads.front().alive) --m_->alive;
    m_->threads.pop_front();
    ++m_->first_id;
  }
  if (m_->threads.empty() || m_->threads.front().o != o) {
    last_ = {BracketResult::NoMatch, 0};  // not an opening bracket
    return last_;
  }
  while (m_->threads.front().alive && m_->pos < text_.size()) step();
  if (m_->threads.front().alive) {
    last_ = {BracketResult::NoMatch, 0};  // end of text
  } else {
    last_ = m_->threads.front().result;
  }
  return last_;
}

std::size_t CachedFinder::find(std::string_view text, std::size_t from) {
  // A hit at 50 found from 10 also answers a query from 30, as nothing lies between. A query from
  // 51 searches again, while a miss covers all later positions. The text is not compared, so calls
  // must keep passing the same one.
  if (valid_ && from >= from_ && (found_ == kNpos || from <= found_)) return found_;
  valid_ = true;
  from_ = from;
  found_ = from > text.size() ? kNpos : text.find(needle_, from);
  if (found_ == std::string_view::npos) found_ = kNpos;
  return found_;
}

}  // namespace zorva::placeholder_detail
