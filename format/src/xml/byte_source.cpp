/*
 * Hands out XML input, read from a file descriptor or held in memory, as windows of bytes, and
 * charges what is consumed to a budget. A caller alternates available() and consume(), and
 * raw_available() refills the window once the old one is used up. After start_utf16(), available()
 * serves UTF-8 transcoded from those raw windows, while positions and the budget still count input
 * bytes. peek_start() belongs before the first consume(). An empty view from available() means the
 * end of input.
 */
#include "zorva/xml/byte_source.hpp"

#include <algorithm>
#include <vector>

#include "zorva/common/unicode.hpp"

namespace zorva {

BudgetedByteSource BudgetedByteSource::over_file(FileDescriptor file, std::uint64_t budget) {
  BudgetedByteSource s;
  s.file_ = std::move(file);
  s.buffer_ = std::make_unique<char[]>(kXmlBufferSize);
  s.from_file_ = true;
  s.window_ = s.buffer_.get();
  s.budget_ = budget;
  return s;
}

// Only a view is kept, so the caller's bytes must outlive the source and the views it hands out.
BudgetedByteSource BudgetedByteSource::over_bytes(std::string_view bytes, std::uint64_t budget,
                                                  std::size_t window) {
  BudgetedByteSource s;
  // A window of 0 would give an empty view, which raw_available() takes for the end of input, so
  // the size is at least 1.
  s.window_size_ = window == 0 ? 1 : window;
  s.memory_ = bytes;
  s.budget_ = budget;
  return s;
}

BudgetedByteSource BudgetedByteSource::over_owned_bytes(std::string bytes, std::uint64_t budget,
                                                        std::size_t window) {
  BudgetedByteSource s;
  s.window_size_ = window == 0 ? 1 : window;
  // The string lives on the heap because memory_ points into it: moving the source moves only the
  // pointer, whereas a short string held directly would change address and leave the view
  // dangling.
  s.owned_ = std::make_unique<std::string>(std::move(bytes));
  s.memory_ = *s.owned_;
  s.budget_ = budget;
  return s;
}

namespace {

IoError budget_error() {
  return IoError::with_message(IoErrorKind::InvalidData, std::string(kXmlEventLimitMessage));
}

}  // namespace

struct BudgetedByteSource::Utf16State {
  bool big_endian = false;
  std::string text;                   // UTF-8 of the transcoded input not yet consumed
  std::vector<std::uint32_t> offset;  // input offset of each byte of `text`, one past the end too
  std::size_t pos = 0;
  int odd = -1;       // a byte waiting for its partner
  char32_t high = 0;  // a high surrogate waiting for its low half
  bool bad = false;   // the input goes wrong right after `text`
  bool ended = false;

  IoError error() const {
    return IoError::with_message(
        IoErrorKind::InvalidData,
        std::string("cannot decode input using ") + (big_endian ? "UTF-16BE" : "UTF-16LE"));
  }
};

// Defaulted here, after Utf16State is complete, because destroying or moving the pointer to it
// needs the full type.
BudgetedByteSource::BudgetedByteSource() = default;
BudgetedByteSource::BudgetedByteSource(BudgetedByteSource&&) noexcept = default;
BudgetedByteSource& BudgetedByteSource::operator=(BudgetedByteSource&&) noexcept = default;
BudgetedByteSource::~BudgetedByteSource() = default;

// Call this after consuming the byte order mark: from here on consume() looks up `offset`, which
// stays empty until available() has run once. Bytes left in the raw window become the first input
// to transcode.
void BudgetedByteSource::start_utf16(bool big_endian) {
  utf16_ = std::make_unique<Utf16State>();
  utf16_->big_endian = big_endian;
}

Result<std::string_view, IoError> BudgetedByteSource::raw_available() {
  // A new window is taken only when the old one is used up, so repeated calls without consume()
  // return the same bytes. For a file the refill overwrites the buffer, and earlier views lose
  // their content.
  if (window_pos_ == window_len_ && !ended_) {
    window_pos_ = 0;
    window_len_ = 0;
    if (from_file_) {
      if (!file_.valid()) {
        ended_ = true;
      } else {
        auto n = read_some(file_.get(), buffer_.get(), kXmlBufferSize);
        // A failed read leaves ended_ unset, so a later call tries to read again.
        if (!n.ok()) return fail(std::move(n).error());
        window_ = buffer_.get();
        window_len_ = n.value();
        if (window_len_ == 0) ended_ = true;
      }
    } else {
      // An in-memory input is served in windows of the same size, without copying.
      const std::size_t left = memory_.size() - memory_pos_;
      window_ = memory_.data() + memory_pos_;
      window_len_ = std::min(left, window_size_);
      memory_pos_ += window_len_;
      if (window_len_ == 0) ended_ = true;
    }
  }
  return std::string_view(window_ + window_pos_, window_len_ - window_pos_);
}

// Gathers up to `count` bytes in one window without consuming them; a shorter view means a shorter
// input. It needs an unconsumed source, since the memory branch restarts at the first byte. The
// budget is not applied here.
Result<std::string_view, IoError> BudgetedByteSource::peek_start(std::size_t count) {
  if (from_file_) {
    while (window_len_ < count && file_.valid() && !ended_) {
      auto n = read_some(file_.get(), buffer_.get() + window_len_, kXmlBufferSize - window_len_);
      if (!n.ok()) return fail(std::move(n).error());
      // ended_ is left alone: raw_available() finds the end itself once these bytes are consumed.
      if (n.value() == 0) break;
      window_ = buffer_.get();
      window_len_ += n.value();
    }
  } else if (window_len_ < count) {
    window_ = memory_.data();
    // With a window of 1 and a count of 4, the first window is widened to 4 bytes, so a byte order
    // mark is seen whole. Later windows go back to window_size_.
    window_len_ = std::min(memory_.size(), std::max(count, window_size_));
    memory_pos_ = window_len_;
  }
  return std::string_view(window_ == nullptr ? "" : window_ + window_pos_,
                          window_len_ - window_pos_);
}

Result<std::string_view, IoError> BudgetedByteSource::available() {
  if (utf16_) return utf16_available();
  // With the budget spent, this fails before another read, so the error also comes when the input
  // would have ended right there.
  if (window_pos_ == window_len_ && !ended_ && budget_ == 0) return fail(budget_error());
  const std::string_view raw = ZORVA_TRY(raw_available());
  if (raw.empty()) return raw;
  if (budget_ == 0) return fail(budget_error());
  return budget_ < raw.size() ? raw.substr(0, static_cast<std::size_t>(budget_)) : raw;
}

Result<std::string_view, IoError> BudgetedByteSource::utf16_available() {
  Utf16State& u = *utf16_;
  if (u.pos == u.text.size()) {
    // Text decoded before the fault was served by earlier calls; the error comes only once that
    // text is consumed.
    if (u.bad) return fail(u.error());
    if (!u.ended && budget_ == 0) return fail(budget_error());
    u.text.clear();
    u.offset.assign(1, 0);
    u.pos = 0;
    // Transcodes one raw window; offsets count from the first byte taken now.
    while (u.text.empty() && !u.ended && !u.bad) {
      const std::string_view raw = ZORVA_TRY(raw_available());
      if (raw.empty()) {
        u.ended = true;
        // The input ended inside a code unit or between the halves of a surrogate pair.
        if (u.odd >= 0 || u.high != 0) u.bad = true;
        break;
      }
      // Input bytes taken for the character being assembled (some may come from the window
      // before): they are charged to that character.
      std::uint32_t pending = (u.odd >= 0 ? 1u : 0u) + (u.high != 0 ? 2u : 0u);
      std::uint32_t at = u.offset.back();
      for (const char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        ++pending;
        if (u.odd < 0) {
          u.odd = b;
          continue;
        }
        const auto first = static_cast<char32_t>(u.odd);
        u.odd = -1;
        const char32_t unit = u.big_endian ? (first << 8 | b) : (char32_t{b} << 8 | first);
        char32_t c = unit;
        if (u.high != 0) {
          if (unit < 0xDC00 || unit > 0xDFFF) {
            u.bad = true;
            break;
          }
          // The units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          c = 0x10000 + ((u.high - 0xD800) << 10) + (unit - 0xDC00);
          u.high = 0;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
          u.high = unit;
          continue;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          u.bad = true;
          break;
        }
        const std::size_t before = u.text.size();
        append_utf8(u.text, c);
        // Continuation bytes repeat the offset of their character's start, and only the entry past
        // the last byte moves on. A two-byte character read from two input bytes turns the offsets
        // 0 into 0, 0, 2.
        for (std::size_t k = before + 1; k < u.text.size(); ++k) u.offset.push_back(at);
        at += pending;
        u.offset.push_back(at);
        pending = 0;
      }
      // The whole raw window is taken at once; what is unfinished stays in `odd` and `high` for
      // the next one.
      window_pos_ = window_len_;
    }
    if (u.text.empty()) {
      if (u.bad) return fail(u.error());
      return std::string_view();
    }
  }
  if (budget_ == 0) return fail(budget_error());
  // As many bytes as the budget allows, counted in input bytes.
  const std::uint32_t base = u.offset[u.pos];
  std::size_t end = u.text.size();
  if (u.offset[end] - base > budget_) {
    const auto limit = base + budget_;
    // Picks the last index whose offset is within the limit. With offsets 0, 2, 4 and a budget of
    // 3, the first offset above 3 is at index 2, so `end` is 1.
    end = static_cast<std::size_t>(
        std::upper_bound(u.offset.begin() + static_cast<std::ptrdiff_t>(u.pos), u.offset.end(),
                         limit) -
        u.offset.begin() - 1);
    // Not even the next character fits what is left of the budget.
    if (end == u.pos) return fail(budget_error());
  }
  return std::string_view(u.text.data() + u.pos, end - u.pos);
}

// `count` must not exceed the length of the last view handed out. For UTF-16 it counts UTF-8
// bytes, and the offsets turn it into input bytes.
void BudgetedByteSource::consume(std::size_t count) noexcept {
  std::uint64_t taken = count;
  if (utf16_) {
    Utf16State& u = *utf16_;
    taken = u.offset[u.pos + count] - u.offset[u.pos];
    u.pos += count;
  } else {
    window_pos_ += count;
  }
  position_ += taken;
  // Stops at 0 instead of wrapping, because bytes seen through peek_start() can exceed the budget:
  // consuming a 3-byte mark with 2 left gives 0.
  budget_ = budget_ > taken ? budget_ - taken : 0;
}

void BudgetedByteSource::close() noexcept {
  file_.reset();
  owned_.reset();
  memory_ = std::string_view();
  window_ = nullptr;
  window_pos_ = window_len_ = memory_pos_ = 0;
  // Makes later calls to available() report the end of input, even when the budget is spent.
  ended_ = true;
  utf16_.reset();
}

}  // namespace zorva
