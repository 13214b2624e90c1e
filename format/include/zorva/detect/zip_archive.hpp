// A small ZIP archive reader: finds an entry by its exact stored name, opens it (refusing
// encrypted entries and unknown methods) and streams its bytes decompressed, stored, raw deflate,
// bzip2 or LZMA (LZMA1 behind the ZIP header, its dictionary capped), testing the CRC-32 at the
// entry's end. The caller bounds the output by reading only as much as it wants; the decoders
// never run ahead of the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/common/result.hpp"
#include "zorva/detect/zip_scan.hpp"
#include "zorva/detect/zip_source.hpp"

namespace zorva {

// Why the archive reader gave up; a fixed text.
struct ZipError {
  std::string_view what;
  bool operator==(const ZipError&) const = default;
};

// The largest LZMA dictionary the reader sets up. Matches never reach further back than the
// output produced so far, so a cap above everything a caller reads loses nothing.
inline constexpr std::uint32_t kZipMaxLzmaDictionary = 8u << 20;

struct ZipEntryInfo {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;      // ZIP64 applied
  std::uint64_t uncompressed_size = 0;    // ZIP64 applied
  std::uint64_t local_header_offset = 0;  // as stored, ZIP64 applied
};

class ZipEntryStream;

// An archive opened over a source that outlives it.
class ZipArchive {
 public:
  static Result<ZipArchive, ZipError> open(ArchiveSource& source);

  // The entry whose stored name equals `name` byte for byte; nullopt when there is none.
  Result<std::optional<ZipEntryInfo>, ZipError> find(std::string_view name);
  // Positions the source at the entry's data: refuses encryption, a missing local header and
  // methods other than stored (0), deflate (8), bzip2 (12) and LZMA (14).
  Result<ZipEntryStream, ZipError> open_entry(const ZipEntryInfo& entry);

 private:
  ZipArchive(ArchiveSource& source, ZipEndRecords records, std::uint64_t base)
      : source_(&source), records_(records), base_(base) {}
  ArchiveSource* source_;
  ZipEndRecords records_;
  std::uint64_t base_;  // bytes before the archive: added to every stored offset
};

// The decompressed bytes of one entry.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  const ZipEntryInfo& info() const noexcept { return info_; }
  // Up to `size` decompressed bytes; 0 once the entry has ended and its CRC-32 matched. A
  // decompression error, a CRC-32 mismatch, an entry cut short and an I/O failure are errors.
  Result<std::size_t, ZipError> read(char* out, std::size_t size);

  struct Decoder;  // the method's decompressor

 private:
  friend class ZipArchive;
  ZipEntryStream(ArchiveSource& source, const ZipEntryInfo& info);
  Status<ZipError> start();
  Status<ZipError> start_lzma();
  Status<ZipError> refill();
  Result<std::size_t, ZipError> finish_or(std::size_t produced, bool ended);

  ArchiveSource* source_;
  ZipEntryInfo info_;
  std::uint64_t input_left_;  // compressed bytes not read from the source yet
  std::unique_ptr<char[]> input_;
  std::size_t input_pos_ = 0;
  std::size_t input_end_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace zorva
