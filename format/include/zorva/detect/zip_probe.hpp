// The ZIP package probe: names an Office Open XML ("docx", "pptx", "xlsx") or IDML ("idml")
// package, or nothing, and refuses macro-enabled packages and inputs beyond its limits. It scans
// the central directory itself; only when the directory holds a "[Content_Types].xml" does it
// open the archive and read that one entry (at most 2 MiB) to look at its content types.
#pragma once

#include <cstdint>
#include <string_view>

#include "zorva/detect/zip_source.hpp"

namespace zorva {

struct ArchiveProbeOutcome {
  enum class Kind : std::uint8_t { None, Label, Refusal };
  Kind kind = Kind::None;
  std::string_view text;  // the label or the refusal's message (static text)

  static ArchiveProbeOutcome none() { return {}; }
  static ArchiveProbeOutcome label(std::string_view l) { return {Kind::Label, l}; }
  static ArchiveProbeOutcome refusal(std::string_view m) { return {Kind::Refusal, m}; }
  bool operator==(const ArchiveProbeOutcome&) const = default;
};

// `needle` occurs as a contiguous run in `haystack`.
bool contains_bytes(std::string_view haystack, std::string_view needle) noexcept;
bool contains_macroenabled(std::string_view content) noexcept;

// The probe over any source; the source is positioned again wherever needed.
ArchiveProbeOutcome probe_archive(ArchiveSource& source);
// Over a byte string, read in place.
ArchiveProbeOutcome probe_archive_bytes(std::string_view data);
// Over an open file; the file is closed before this returns, whatever the outcome.
ArchiveProbeOutcome probe_archive_path(ArchiveFileReader reader);
// Opens `path` and probes it; a file that cannot be opened or positioned gives none.
ArchiveProbeOutcome probe_archive_file(std::string_view path);

}  // namespace zorva
