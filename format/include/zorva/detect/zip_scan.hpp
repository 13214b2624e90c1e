// The bounded scan of a ZIP input's end records and central directory that comes before any entry
// is read: it finds the end-of-central-directory record among the last 65557 bytes, follows the
// ZIP64 locator and record when asked to, holds the directory to 100000 entries and 64 MiB, and
// walks the file headers reading only their fixed part and name. From the names it learns what
// the package holds and refuses macro projects and a second or oversized "[Content_Types].xml".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/detect/zip_source.hpp"

namespace zorva {

inline constexpr std::uint64_t kZipMaxEntries = 100000;
inline constexpr std::uint64_t kZipMaxDirectoryBytes = 67108864;
inline constexpr std::uint64_t kZipMaxContentTypesBytes = 2097152;
inline constexpr std::uint64_t kZipTailBytes = 65557;  // 22-byte record + longest comment

inline constexpr std::string_view kZipEntryLimitMessage =
    "ZIP input exceeds the 100000-entry format-detection limit";
inline constexpr std::string_view kZipDirectoryLimitMessage =
    "ZIP central directory exceeds the 64 MiB format-detection limit";
inline constexpr std::string_view kZipMacroMessage = "Macro-enabled Office files are not supported";
inline constexpr std::string_view kZipDuplicateContentTypesMessage =
    "Office ZIP contains duplicate [Content_Types].xml entries";
inline constexpr std::string_view kZipContentTypesSizeMessage =
    "Could not detect input format: Office [Content_Types].xml exceeds the format-detection size "
    "limit";

// Where the central directory lies, from the end records.
struct ZipEndRecords {
  std::uint64_t entries = 0;         // declared count (ZIP64 applied)
  std::uint64_t directory_size = 0;  // declared size (ZIP64 applied)
  std::uint64_t directory_end = 0;   // the EOCD's offset, or the ZIP64 record's
  std::uint64_t stored_offset = 0;   // the directory offset as written (ZIP64 applied)
  std::uint64_t directory_start() const noexcept { return directory_end - directory_size; }
};

// What locating the directory gives: the records, a refusal (one of the fixed messages), or
// nothing usable.
struct ZipLocateOutcome {
  enum class Kind : std::uint8_t { Found, None, Refusal };
  Kind kind = Kind::None;
  ZipEndRecords records;
  std::string_view refusal;
};

// Finds the end records and applies the directory limits. Over the end-of-central-directory
// record whose comment ends exactly at the end of the input, nearest the end; a ZIP64 record found
// through its locator replaces the count and size. The stored offset is never used as a position
// here: the directory is taken to end where the end records begin.
ZipLocateOutcome locate_zip_directory(ArchiveSource& source);

// The names seen by a scan that passed every test.
struct CentralDirectoryScan {
  bool has_stories = false;                       // a name begins with "Stories/"
  std::string_view office_marker;                 // "", "docx", "pptx" or "xlsx"
  std::optional<std::string> content_types_name;  // as stored
};

struct ScanOutcome {
  enum class Kind : std::uint8_t { Passed, None, Refusal };
  Kind kind = Kind::None;
  CentralDirectoryScan scan;
  std::string_view refusal;
};

// Scans from wherever `source` stands; leaves its position wherever the last step put it.
ScanOutcome scan_central_directory(ArchiveSource& source);

// Little-endian field readers over raw record bytes.
inline std::uint16_t zip_u16(const unsigned char* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t zip_u32(const unsigned char* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t zip_u64(const unsigned char* p) noexcept {
  return static_cast<std::uint64_t>(zip_u32(p)) |
         (static_cast<std::uint64_t>(zip_u32(p + 4)) << 32);
}

}  // namespace zorva
