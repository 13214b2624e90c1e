// Seekable inputs of the ZIP package probe: a byte string read in place, or an open file read
// through an 8 KiB buffer. The central-directory scan and the archive reader see both through
// ArchiveSource; every failure is an IoError, and the probe turns every one of them into "no
// package".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // Total length in bytes.
  virtual Result<std::uint64_t, IoError> total_length() = 0;
  // Absolute position; a position past the end is allowed (the next read there fails).
  virtual Status<IoError> seek_to(std::uint64_t offset) = 0;
  // Relative move; a result below 0 or above 2^64 - 1 fails and moves nothing.
  virtual Status<IoError> seek_by(std::int64_t delta) = 0;
  // Exactly `size` bytes into `out`, or a failure (fewer bytes left than asked for included).
  virtual Status<IoError> read_exact(char* out, std::size_t size) = 0;
};

// The error of a move before the start or beyond 2^64 - 1.
IoError invalid_archive_seek_error();

// A byte string with a read position; the bytes are never copied and must outlive the source.
class ArchiveBytesSource final : public ArchiveSource {
 public:
  explicit ArchiveBytesSource(std::string_view data) noexcept : data_(data) {}

  Result<std::uint64_t, IoError> total_length() override { return data_.size(); }
  Status<IoError> seek_to(std::uint64_t offset) override;
  Status<IoError> seek_by(std::int64_t delta) override;
  Status<IoError> read_exact(char* out, std::size_t size) override;

  std::uint64_t position() const noexcept { return position_; }

 private:
  std::string_view data_;
  std::uint64_t position_ = 0;
};

// Where a seek of an ArchiveFileReader goes.
struct ArchiveSeek {
  enum class From : std::uint8_t { Start, End, Current };
  From from = From::Start;
  std::uint64_t offset = 0;  // From::Start
  std::int64_t delta = 0;    // From::End and From::Current

  static ArchiveSeek start(std::uint64_t offset) { return {From::Start, offset, 0}; }
  static ArchiveSeek end(std::int64_t delta) { return {From::End, 0, delta}; }
  static ArchiveSeek current(std::int64_t delta) { return {From::Current, 0, delta}; }
};

// An open file read through an 8192-byte buffer. `logical_position` is the offset of the next byte
// delivered; the descriptor's own offset stands `buffered()` bytes ahead of it. Reads of at least
// 8192 bytes with an empty window go straight into the caller's memory; shorter ones refill the
// window with one read. Owns the descriptor and closes it when dropped.
class ArchiveFileReader final : public ArchiveSource {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // `position` is the descriptor's current offset (0 for a file just opened).
  ArchiveFileReader(FileDescriptor file, std::uint64_t position);
  // Opens `path` read-only and takes the descriptor's current offset.
  static Result<ArchiveFileReader, IoError> open(std::string_view path);

  ArchiveFileReader(ArchiveFileReader&&) noexcept = default;
  ArchiveFileReader& operator=(ArchiveFileReader&&) noexcept = default;

  // The descriptor's end offset; the window is emptied and the position set there.
  Result<std::uint64_t, IoError> total_length() override;
  Status<IoError> seek_to(std::uint64_t offset) override;
  Status<IoError> seek_by(std::int64_t delta) override;
  Status<IoError> read_exact(char* out, std::size_t size) override;

  // The new logical position, or the error; a failed seek leaves the logical position as it was.
  Result<std::uint64_t, IoError> seek(ArchiveSeek target);

  std::uint64_t logical_position() const noexcept { return position_; }
  std::size_t buffered() const noexcept { return filled_ - pos_; }
  int descriptor() const noexcept { return file_.get(); }

 private:
  Result<std::uint64_t, IoError> seek_current(std::int64_t delta);
  void empty_window() noexcept { pos_ = filled_ = 0; }

  FileDescriptor file_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t position_ = 0;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

// Moves `reader`; see ArchiveFileReader::seek.
inline Result<std::uint64_t, IoError> seek_archive_reader(ArchiveFileReader& reader,
                                                          ArchiveSeek target) {
  return reader.seek(target);
}

}  // namespace zorva
