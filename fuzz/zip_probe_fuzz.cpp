// Fuzzes the ZIP package probe over a byte string and over a file holding the same bytes: both
// must give the same outcome, a label or a refusal must be one of the fixed texts, and nothing may
// read out of bounds, leak or run away (the content read is bounded whatever the input declares).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/detect/zip_probe.hpp"
#include "zorva/detect/zip_scan.hpp"
#include "zorva/detect/zip_source.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool known_text(const zorva::ArchiveProbeOutcome& outcome) {
  using Kind = zorva::ArchiveProbeOutcome::Kind;
  switch (outcome.kind) {
    case Kind::None:
      return outcome.text.empty();
    case Kind::Label:
      return outcome.text == "docx" || outcome.text == "pptx" || outcome.text == "xlsx" ||
             outcome.text == "idml";
    case Kind::Refusal:
      return outcome.text == zorva::kZipEntryLimitMessage ||
             outcome.text == zorva::kZipDirectoryLimitMessage ||
             outcome.text == zorva::kZipMacroMessage ||
             outcome.text == zorva::kZipDuplicateContentTypesMessage ||
             outcome.text == zorva::kZipContentTypesSizeMessage;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorva;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const ArchiveProbeOutcome from_bytes = probe_archive_bytes(input);
  check(known_text(from_bytes));

  const int fd = memfd_create("zip-probe", MFD_CLOEXEC);
  if (fd < 0) return 0;
  FileDescriptor file(fd);
  check(write_all(fd, input).ok());
  check(lseek(fd, 0, SEEK_SET) == 0);
  const ArchiveProbeOutcome from_file = probe_archive_path(ArchiveFileReader(std::move(file), 0));
  check(from_file == from_bytes);
  return 0;
}
