#include "zorva/detect/zip_probe.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "zorva/detect/zip_archive.hpp"
#include "zorva/detect/zip_scan.hpp"

namespace zorva {

namespace {

constexpr std::size_t kContentTypesReadBound = kZipMaxContentTypesBytes + 1;
constexpr std::size_t kContentTypesFirstCapacity = 8192;

struct ContentTypesRead {
  enum class Kind : std::uint8_t { Content, None, TooLarge };
  Kind kind = Kind::None;
  std::string content;
};

// Reads the one "[Content_Types].xml" entry, at most 2097153 bytes of it.
ContentTypesRead read_content_types(ArchiveSource& source, std::string_view name) {
  ContentTypesRead none;
  if (!source.seek_to(0).ok()) return none;
  auto archive = ZipArchive::open(source);
  if (!archive.ok()) return none;
  auto found = archive->find(name);
  if (!found.ok() || !found.value()) return none;
  auto stream = archive->open_entry(*found.value());
  if (!stream.ok()) return none;
  if (stream->info().uncompressed_size >= kContentTypesReadBound)
    return {ContentTypesRead::Kind::TooLarge, {}};

  std::string content;
  content.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(stream->info().uncompressed_size, kContentTypesFirstCapacity)));
  for (;;) {
    if (content.size() == kContentTypesReadBound) break;
    if (content.size() >= std::min(content.capacity(), kContentTypesReadBound))
      content.reserve(
          std::min(std::max<std::size_t>(content.capacity() * 2, 64), kContentTypesReadBound));
    const std::size_t start = content.size();
    const std::size_t room = std::min(content.capacity(), kContentTypesReadBound) - start;
    content.resize(start + room);
    auto got = stream->read(content.data() + start, room);
    if (!got.ok()) return none;
    content.resize(start + got.value());
    if (got.value() == 0) break;
  }
  if (content.size() > kZipMaxContentTypesBytes) return {ContentTypesRead::Kind::TooLarge, {}};
  return {ContentTypesRead::Kind::Content, std::move(content)};
}

void ascii_lower_in_place(std::string& text) noexcept {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
}

ArchiveProbeOutcome by_names(const CentralDirectoryScan& scan) {
  if (!scan.office_marker.empty()) return ArchiveProbeOutcome::label(scan.office_marker);
  if (scan.has_stories) return ArchiveProbeOutcome::label("idml");
  return ArchiveProbeOutcome::none();
}

}  // namespace

bool contains_bytes(std::string_view haystack, std::string_view needle) noexcept {
  if (haystack.size() < needle.size()) return false;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool contains_macroenabled(std::string_view content) noexcept {
  return contains_bytes(content, "macroenabled");
}

ArchiveProbeOutcome probe_archive(ArchiveSource& source) {
  const ScanOutcome scanned = scan_central_directory(source);
  if (scanned.kind == ScanOutcome::Kind::Refusal)
    return ArchiveProbeOutcome::refusal(scanned.refusal);
  if (scanned.kind == ScanOutcome::Kind::None) return ArchiveProbeOutcome::none();
  const CentralDirectoryScan& scan = scanned.scan;
  if (!scan.content_types_name) return by_names(scan);

  ContentTypesRead read = read_content_types(source, *scan.content_types_name);
  if (read.kind == ContentTypesRead::Kind::None) return ArchiveProbeOutcome::none();
  if (read.kind == ContentTypesRead::Kind::TooLarge)
    return ArchiveProbeOutcome::refusal(kZipContentTypesSizeMessage);
  ascii_lower_in_place(read.content);
  // Macro content types refuse the package before any label, the one from the names included.
  if (contains_macroenabled(read.content)) return ArchiveProbeOutcome::refusal(kZipMacroMessage);
  if (!scan.office_marker.empty()) return ArchiveProbeOutcome::label(scan.office_marker);
  static constexpr std::pair<std::string_view, std::string_view> kMarkers[] = {
      {"wordprocessingml.document.main+xml", "docx"},
      {"presentationml.presentation.main+xml", "pptx"},
      {"spreadsheetml.sheet.main+xml", "xlsx"},
  };
  for (const auto& [marker, label] : kMarkers)
    if (contains_bytes(read.content, marker)) return ArchiveProbeOutcome::label(label);
  return by_names(scan);
}

ArchiveProbeOutcome probe_archive_bytes(std::string_view data) {
  ArchiveBytesSource source(data);
  return probe_archive(source);
}

ArchiveProbeOutcome probe_archive_path(ArchiveFileReader reader) {
  // `reader` is dropped, and its file closed, when this returns.
  return probe_archive(reader);
}

ArchiveProbeOutcome probe_archive_file(std::string_view path) {
  auto reader = ArchiveFileReader::open(path);
  if (!reader.ok()) return ArchiveProbeOutcome::none();
  return probe_archive_path(std::move(reader).value());
}

}  // namespace zorva
