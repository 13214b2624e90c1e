#include "zorva/detect/zip_scan.hpp"

#include <cstring>
#include <memory>
#include <vector>

namespace zorva {

namespace {

constexpr std::uint32_t kEocdSignature = 0x06054B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64RecordSignature = 0x06064B50;
constexpr std::uint32_t kFileHeaderSignature = 0x02014B50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64RecordRead = 56;
constexpr std::size_t kFileHeaderSize = 46;

ZipLocateOutcome locate_none() {
  return {};
}
ZipLocateOutcome locate_refusal(std::string_view message) {
  ZipLocateOutcome out;
  out.kind = ZipLocateOutcome::Kind::Refusal;
  out.refusal = message;
  return out;
}
ScanOutcome scan_none() {
  return {};
}
ScanOutcome scan_refusal(std::string_view message) {
  ScanOutcome out;
  out.kind = ScanOutcome::Kind::Refusal;
  out.refusal = message;
  return out;
}

unsigned char ascii_lower(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// `name` lower-cased equals `lower` (already lower-case).
bool lower_equals(std::string_view name, std::string_view lower) noexcept {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(lower[i]))
      return false;
  return true;
}

bool lower_ends_with(std::string_view name, std::string_view lower) noexcept {
  return name.size() >= lower.size() &&
         lower_equals(name.substr(name.size() - lower.size()), lower);
}

// The name rules of one header: what the name tells, or a refusal.
std::string_view apply_name_rules(std::string_view name, std::uint32_t uncompressed_size,
                                  CentralDirectoryScan& scan) {
  if (name.size() >= 8 && name.substr(0, 8) == "Stories/") scan.has_stories = true;
  if (lower_equals(name, "vbaproject.bin") ||
      (name.size() > 14 && lower_ends_with(name, "/vbaproject.bin")))
    return kZipMacroMessage;
  if (lower_equals(name, "xl/workbook.xml")) {
    if (scan.office_marker.empty()) scan.office_marker = "xlsx";
  } else if (lower_equals(name, "word/document.xml")) {
    scan.office_marker = "docx";
  } else if (lower_equals(name, "ppt/presentation.xml")) {
    if (scan.office_marker != "docx") scan.office_marker = "pptx";
  } else if (lower_equals(name, "[content_types].xml")) {
    if (scan.content_types_name) return kZipDuplicateContentTypesMessage;
    if (uncompressed_size > kZipMaxContentTypesBytes && uncompressed_size != 0xFFFFFFFFu)
      return kZipContentTypesSizeMessage;
    // The name is kept as stored, letter case included: the archive reader looks it up exactly.
    scan.content_types_name.emplace(name);
  }
  return {};
}

}  // namespace

ZipLocateOutcome locate_zip_directory(ArchiveSource& source) {
  auto length = source.total_length();
  if (!length.ok()) return locate_none();
  const std::uint64_t total = length.value();
  if (total == 0) return locate_none();
  const std::uint64_t tail_size = std::min<std::uint64_t>(total, kZipTailBytes);
  if (tail_size < kEocdSize) return locate_none();
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (!source.seek_to(total - tail_size).ok()) return locate_none();
  if (!source.read_exact(reinterpret_cast<char*>(tail.data()), tail.size()).ok())
    return locate_none();

  // The record nearest the end whose comment ends exactly at the end of the input.
  std::size_t found = tail.size();
  for (std::size_t i = tail.size() - kEocdSize + 1; i-- > 0;) {
    if (zip_u32(&tail[i]) != kEocdSignature) continue;
    if (i + kEocdSize + zip_u16(&tail[i + 20]) == tail.size()) {
      found = i;
      break;
    }
  }
  if (found == tail.size()) return locate_none();
  const unsigned char* eocd = &tail[found];
  if (zip_u16(eocd + 4) != 0 || zip_u16(eocd + 6) != 0) return locate_none();

  ZipEndRecords records;
  records.directory_end = total - tail_size + found;
  records.entries = zip_u16(eocd + 10);
  records.directory_size = zip_u32(eocd + 12);
  records.stored_offset = zip_u32(eocd + 16);

  if (records.entries == 0xFFFF || records.directory_size == 0xFFFFFFFFu ||
      records.stored_offset == 0xFFFFFFFFu) {
    const std::uint64_t eocd_at = records.directory_end;
    if (eocd_at < kLocatorSize) return locate_none();
    unsigned char locator[kLocatorSize];
    if (!source.seek_to(eocd_at - kLocatorSize).ok()) return locate_none();
    if (!source.read_exact(reinterpret_cast<char*>(locator), sizeof locator).ok())
      return locate_none();
    if (zip_u32(locator) == kZip64LocatorSignature) {
      if (zip_u32(locator + 4) != 0 || zip_u32(locator + 16) != 1) return locate_none();
      const std::uint64_t record_at = zip_u64(locator + 8);
      if (record_at > UINT64_MAX - kZip64RecordRead ||
          record_at + kZip64RecordRead > eocd_at - kLocatorSize)
        return locate_none();
      unsigned char record[kZip64RecordRead];
      if (!source.seek_to(record_at).ok()) return locate_none();
      if (!source.read_exact(reinterpret_cast<char*>(record), sizeof record).ok())
        return locate_none();
      if (zip_u32(record) != kZip64RecordSignature) return locate_none();
      if (zip_u32(record + 16) != 0 || zip_u32(record + 20) != 0) return locate_none();
      records.entries = zip_u64(record + 32);
      records.directory_size = zip_u64(record + 40);
      records.stored_offset = zip_u64(record + 48);
      records.directory_end = record_at;
      if (records.entries > kZipMaxEntries) return locate_refusal(kZipEntryLimitMessage);
    } else if (records.directory_size == 0xFFFFFFFFu || records.stored_offset == 0xFFFFFFFFu) {
      return locate_none();
    }
    // Without a locator a count of 0xFFFF stands as 65535 entries.
  }
  if (records.directory_size > kZipMaxDirectoryBytes)
    return locate_refusal(kZipDirectoryLimitMessage);
  if (records.directory_size > records.directory_end) return locate_none();
  ZipLocateOutcome out;
  out.kind = ZipLocateOutcome::Kind::Found;
  out.records = records;
  return out;
}

ScanOutcome scan_central_directory(ArchiveSource& source) {
  const ZipLocateOutcome located = locate_zip_directory(source);
  if (located.kind == ZipLocateOutcome::Kind::Refusal) return scan_refusal(located.refusal);
  if (located.kind == ZipLocateOutcome::Kind::None) return scan_none();
  const ZipEndRecords& records = located.records;
  const std::uint64_t end = records.directory_end;
  const std::uint64_t start = records.directory_start();
  if (!source.seek_to(start).ok()) return scan_none();

  ScanOutcome out;
  out.kind = ScanOutcome::Kind::Passed;
  if (records.directory_size == 0) return records.entries == 0 ? out : scan_none();
  if (records.directory_size < kFileHeaderSize) return scan_none();

  // The walk stops only at the directory's end: the declared count is checked afterwards.
  std::string name;
  std::uint64_t running_end = start;
  std::uint64_t walked = 1;
  for (;;) {
    unsigned char header[kFileHeaderSize];
    if (!source.read_exact(reinterpret_cast<char*>(header), sizeof header).ok()) return scan_none();
    if (zip_u32(header) != kFileHeaderSignature) return scan_none();
    const std::uint16_t name_size = zip_u16(header + 28);
    const std::uint16_t extra_size = zip_u16(header + 30);
    const std::uint16_t comment_size = zip_u16(header + 32);
    running_end += kFileHeaderSize + name_size + extra_size + comment_size;
    if (running_end > end) return scan_none();
    name.resize(name_size);
    if (!source.read_exact(name.data(), name.size()).ok()) return scan_none();
    const std::string_view refusal = apply_name_rules(name, zip_u32(header + 24), out.scan);
    if (!refusal.empty()) return scan_refusal(refusal);
    if (!source.seek_by(static_cast<std::int64_t>(extra_size) + comment_size).ok())
      return scan_none();
    if (running_end == end) break;
    if (walked == kZipMaxEntries) return scan_refusal(kZipEntryLimitMessage);
    ++walked;
    if (end - running_end < kFileHeaderSize) return scan_none();
  }
  if (walked != records.entries) return scan_none();
  return out;
}

}  // namespace zorva
