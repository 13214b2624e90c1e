#include "zorva/xml/byte_source.hpp"

#include <algorithm>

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

BudgetedByteSource BudgetedByteSource::over_bytes(std::string_view bytes, std::uint64_t budget,
                                                  std::size_t window) {
  BudgetedByteSource s;
  s.window_size_ = window == 0 ? 1 : window;
  s.memory_ = bytes;
  s.budget_ = budget;
  return s;
}

BudgetedByteSource BudgetedByteSource::over_owned_bytes(std::string bytes, std::uint64_t budget,
                                                        std::size_t window) {
  BudgetedByteSource s;
  s.window_size_ = window == 0 ? 1 : window;
  s.owned_ = std::make_unique<std::string>(std::move(bytes));
  s.memory_ = *s.owned_;
  s.budget_ = budget;
  return s;
}

Result<std::string_view, IoError> BudgetedByteSource::available() {
  if (window_pos_ == window_len_ && !ended_) {
    if (budget_ == 0)
      return fail(
          IoError::with_message(IoErrorKind::InvalidData, std::string(kXmlEventLimitMessage)));
    window_pos_ = 0;
    window_len_ = 0;
    if (from_file_) {
      if (!file_.valid()) {
        ended_ = true;
      } else {
        auto n = read_some(file_.get(), buffer_.get(), kXmlBufferSize);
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
  const std::size_t left = window_len_ - window_pos_;
  if (left == 0) return std::string_view();
  if (budget_ == 0)
    return fail(
        IoError::with_message(IoErrorKind::InvalidData, std::string(kXmlEventLimitMessage)));
  const std::size_t give = budget_ < left ? static_cast<std::size_t>(budget_) : left;
  return std::string_view(window_ + window_pos_, give);
}

void BudgetedByteSource::consume(std::size_t count) noexcept {
  window_pos_ += count;
  position_ += count;
  budget_ = budget_ > count ? budget_ - count : 0;
}

void BudgetedByteSource::close() noexcept {
  file_.reset();
  owned_.reset();
  memory_ = std::string_view();
  window_ = nullptr;
  window_pos_ = window_len_ = memory_pos_ = 0;
  ended_ = true;
}

}  // namespace zorva
