// Fuzzes text detection over byte strings and over a file read through the 8192-byte buffer (an
// in-memory file). Checks that both variants agree wherever their rules are the same, that the
// JSON structural probe and the XML root sniff give the same answer however the input is
// chunked, and that json_hint only lets the magic line win over the JSON probe.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zorva/detect/json_probe.hpp"
#include "zorva/detect/text_detect.hpp"
#include "zorva/detect/xml_root_sniff.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// An anonymous in-memory file holding the input, reachable by path through /proc.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view data) : fd_(memfd_create("detect", 0)) {
    check(fd_ >= 0);
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd_, data.data() + done, data.size() - done);
      check(n > 0);
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace zorva;
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const std::string_view probe_input = data.starts_with("\xEF\xBB\xBF") ? data.substr(3) : data;

  const std::optional<TextFormat> from_bytes = detect_text_bytes(data);
  const MemoryFile file(data);
  const std::optional<TextFormat> from_path = detect_text_file(file.path(), false);
  const std::optional<TextFormat> hinted = detect_text_file(file.path(), true);

  const bool both = from_bytes && *from_bytes != TextFormat::Html &&
                    *from_bytes != TextFormat::Po && *from_bytes != TextFormat::Csv;
  if (both) {
    check(from_path == from_bytes);
  } else if (from_bytes == TextFormat::Html) {
    check(!from_path || *from_path == TextFormat::Html);
  } else {
    check(!from_path);
  }

  const Result<bool, IoError> probed = probe_json_structure(probe_input);
  if (from_bytes == TextFormat::Zorva) {
    check(hinted == TextFormat::Zorva);
  } else {
    const bool own = probed.ok() && probed.value();
    check(hinted == (own ? TextFormat::ZorvaJson : TextFormat::JsonI18n));
  }

  // The probe and the sniff through the file's buffer.
  {
    auto opened = DetectFile::open(file.path());
    check(opened.ok());
    check(opened.value().fill().ok());
    if (data.starts_with("\xEF\xBB\xBF")) opened.value().consume(3);
    ByteCursor cursor(opened.value());
    const Result<bool, IoError> through_file = probe_json_structure(cursor);
    check(through_file.ok() == probed.ok());
    if (probed.ok()) check(through_file.value() == probed.value());
    if (!probed.ok()) check(probed.error().display() == kJsonProbeFailure);
  }
  {
    auto opened = DetectFile::open(file.path());
    check(opened.ok());
    const std::optional<TextFormat> sniffed = sniff_xml_root(opened.value(), XmlSniffVariant::Path);
    check(sniffed == sniff_xml_root(data, XmlSniffVariant::Path));
    const std::optional<TextFormat> wide = sniff_xml_root(data, XmlSniffVariant::Bytes);
    if (sniffed) check(wide == sniffed);
    if (wide && !sniffed) check(*wide == TextFormat::Html);
  }
  return 0;
}
