// BudgetedByteSource: the XML reader's input, a file or a byte string held in memory, read through
// a 64 KiB window, with a byte budget that bounds what one XML event (or one translation unit) may
// consume. The budget is enforced inside the input: the reader never sees more bytes than the
// budget allows, and asking for more once it is spent fails with "XML event or translation unit
// exceeds 64 MiB", so no event makes the reader hold more than 64 MiB of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

inline constexpr std::size_t kXmlBufferSize = 65536;
// Largest XML event, and largest translation unit from its start tag on.
inline constexpr std::uint64_t kXmlEventByteLimit = 67108864;
inline constexpr std::string_view kXmlEventLimitMessage =
    "XML event or translation unit exceeds 64 MiB";

class BudgetedByteSource {
 public:
  // Reads the open file sequentially (interrupted reads are retried); the source owns it.
  static BudgetedByteSource over_file(FileDescriptor file,
                                      std::uint64_t budget = kXmlEventByteLimit);
  // Reads bytes the caller keeps alive and unchanged for the source's whole life, in windows of
  // `window` bytes (tests use small windows to put events across window ends).
  static BudgetedByteSource over_bytes(std::string_view bytes,
                                       std::uint64_t budget = kXmlEventByteLimit,
                                       std::size_t window = kXmlBufferSize);
  // Reads bytes the source owns.
  static BudgetedByteSource over_owned_bytes(std::string bytes,
                                             std::uint64_t budget = kXmlEventByteLimit,
                                             std::size_t window = kXmlBufferSize);

  BudgetedByteSource(BudgetedByteSource&&) noexcept;
  BudgetedByteSource& operator=(BudgetedByteSource&&) noexcept;
  ~BudgetedByteSource();

  // The bytes that may be consumed now: the unconsumed part of the window, refilled from the
  // stream when empty, cut to the remaining budget. Empty means the input has ended. When the
  // budget is spent and more input is wanted, fails with the 64 MiB error (without reading).
  Result<std::string_view, IoError> available();
  // Before anything is consumed: the first bytes of the input, at least `count` of them when the
  // input has that many (the byte order mark is looked for this way). No budget applies.
  Result<std::string_view, IoError> peek_start(std::size_t count);
  // Takes `count` bytes (at most what available() gave) off the window and the budget.
  void consume(std::size_t count) noexcept;

  // Bytes consumed since the start of input.
  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t budget() const noexcept { return budget_; }
  void set_budget(std::uint64_t budget) noexcept { budget_ = budget; }
  // Releases the file (or the owned bytes); the source reads as ended afterwards.
  void close() noexcept;

  // From now on the input is UTF-16 (after its byte order mark): available() gives its text as
  // UTF-8, while positions and the budget keep counting input bytes. An unpaired surrogate or an
  // odd final byte fails with "cannot decode input using UTF-16LE" (or BE) once it is reached.
  void start_utf16(bool big_endian);
  bool is_utf16() const noexcept { return utf16_ != nullptr; }

 private:
  BudgetedByteSource();
  // The unconsumed part of the raw window, refilled when empty (no budget); empty at the end.
  Result<std::string_view, IoError> raw_available();
  Result<std::string_view, IoError> utf16_available();

  struct Utf16State;
  std::unique_ptr<Utf16State> utf16_;

  FileDescriptor file_;
  std::unique_ptr<char[]> buffer_;      // the window of a file source
  std::unique_ptr<std::string> owned_;  // bytes of an owned in-memory source
  std::string_view memory_;             // the whole in-memory input (empty for a file)
  bool from_file_ = false;
  bool ended_ = false;
  const char* window_ = nullptr;
  std::size_t window_pos_ = 0;
  std::size_t window_len_ = 0;
  std::size_t memory_pos_ = 0;  // start of the next window of an in-memory input
  std::size_t window_size_ = kXmlBufferSize;
  std::uint64_t position_ = 0;
  std::uint64_t budget_ = kXmlEventByteLimit;
};

}  // namespace zorva
