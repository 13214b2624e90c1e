/*
 * Guesses a text's format from its first bytes, for a file or for bytes in memory. Both ways test
 * the magic line first, then fill a small window with the text after leading blanks and choose by
 * its first character, handing '{' to the JSON probe and '<' to the XML root sniffer. Every stage
 * consumes its input, so each one needs a fresh cursor, and a file must be rewound between stages.
 * The in-memory way goes on to weaker signs for HTML, PO and CSV; the file way gives no label
 * there.
 */
#include "zorva/detect/text_detect.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "zorva/detect/json_probe.hpp"
#include "zorva/detect/xml_root_sniff.hpp"

namespace zorva {

std::string_view text_format_label(TextFormat format) noexcept {
  switch (format) {
    case TextFormat::Zorva:
      return "zorva";
    case TextFormat::ZorvaJson:
      return "zorva_json";
    case TextFormat::JsonI18n:
      return "json_i18n";
    case TextFormat::Zip:
      return "zip";
    case TextFormat::Xliff:
      return "xliff";
    case TextFormat::Tmx:
      return "tmx";
    case TextFormat::Html:
      return "html";
    case TextFormat::Po:
      return "po";
    case TextFormat::Csv:
      return "csv";
  }
  // Reached only for a value that matches no case; the label is then empty.
  return {};
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kZipSignature = std::string_view("PK\x03\x04", 4);

// Skips a byte order mark at the start of the cursor's first chunk (for a file: its first read).
void skip_byte_order_mark(ByteCursor& input) {
  // The mark is recognised only when the first chunk holds all three of its bytes.
  if (input.chunk().starts_with(kByteOrderMark)) input.consume(kByteOrderMark.size());
}

bool is_window_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

struct Window {
  // Left uninitialised: only the first `size` bytes are meaningful, so readers go through view().
  std::array<char, kDetectWindowBytes> bytes;
  std::size_t size = 0;

  std::string_view view() const noexcept { return std::string_view(bytes.data(), size); }
};

// The window from the cursor's start; false on a read failure.
bool fill_window(ByteCursor& input, Window& window) {
  skip_byte_order_mark(input);
  for (;;) {
    const std::string_view chunk = input.chunk();
    std::size_t blank = 0;
    while (blank < chunk.size() && is_window_space(chunk[blank])) ++blank;
    // Blanks may fill whole chunks, so the loop goes on until a chunk has something else or the
    // input ends.
    input.consume(blank);
    if (blank < chunk.size() || chunk.empty()) break;
  }
  window.size = 0;
  // A chunk can be smaller than the window, so several may be joined; a short input leaves the
  // window partly filled.
  while (window.size < window.bytes.size()) {
    const std::string_view chunk = input.chunk();
    if (chunk.empty()) break;
    const std::size_t count = std::min(chunk.size(), window.bytes.size() - window.size);
    std::memcpy(window.bytes.data() + window.size, chunk.data(), count);
    input.consume(count);
    window.size += count;
  }
  // An empty chunk means either the end or a failed read, and only the cursor's error tells them
  // apart.
  return !input.error();
}

// A failed probe gets the same label as other JSON, so malformed text that starts with '{' is
// still labelled JsonI18n.
TextFormat json_label(const Result<bool, IoError>& probed) {
  return probed.ok() && probed.value() ? TextFormat::ZorvaJson : TextFormat::JsonI18n;
}

// The own JSON layout or any other JSON, from the file's current position.
TextFormat probe_file_json(DetectFile& file) {
  ByteCursor input(file);
  return json_label(probe_json_structure(input));
}

// The window must not exceed kDetectWindowBytes, the size of the local copy. Lowering the letters
// first makes both searches ignore case.
bool has_html_marker(std::string_view window) {
  std::array<char, kDetectWindowBytes> lowered;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const char c = window[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  const std::string_view lower(lowered.data(), window.size());
  return lower.find("<!doctype html") != std::string_view::npos || contains_html_tag(lower);
}

// The window after the leading blanks and '#' lines of `data`, when those end within
// kDetectCommentSkipBytes; empty otherwise.
std::string_view window_after_comment_lines(std::string_view data) noexcept {
  const std::size_t limit = std::min(data.size(), kDetectCommentSkipBytes);
  std::size_t i = 0;
  for (;;) {
    while (i < limit && is_window_space(data[i])) ++i;
    if (i == limit || data[i] != '#') break;
    const std::size_t lf = data.find('\n', i);
    // The comment line runs past the limit, so it is unknown what follows it.
    if (lf == std::string_view::npos || lf >= limit) return {};
    i = lf + 1;
  }
  // Blanks or comment lines reached the limit with data left, so the first significant line was
  // not found. The returned window itself may extend beyond the limit.
  if (i == limit && limit < data.size()) return {};
  return data.substr(i, kDetectWindowBytes);
}

}  // namespace

// Tells whether the first line that is neither blank nor a '#' comment begins with the magic word.
// The state lives outside the chunk loop, so a line may be split between chunks at any byte.
bool magic_line_test(ByteCursor& input) {
  static constexpr std::string_view kMagic = "@zorva";
  skip_byte_order_mark(input);
  // The first six bytes of the current line, leading blanks included, so an indented magic word
  // does not match.
  std::array<char, 6> held{};
  std::size_t held_count = 0;
  std::size_t line_bytes = 0;
  bool blank = true;
  bool comment = false;
  for (;;) {
    const std::string_view chunk = input.chunk();
    if (chunk.empty()) return false;  // the end of the input before a decision
    std::size_t i = 0;
    while (i < chunk.size()) {
      if (comment) {
        // The rest of a comment line only counts towards the line limit.
        const void* lf = std::memchr(chunk.data() + i, '\n', chunk.size() - i);
        const std::size_t stop =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data())
               : chunk.size();
        line_bytes += stop - i;
        if (line_bytes > kMagicLineMaxBytes) return false;
        i = stop;
        if (i == chunk.size()) break;
      }
      const char c = chunk[i++];
      if (c == '\n') {
        // A significant line that ends before six bytes cannot hold the magic word. With "ab\n"
        // the test ends here, while "\n" and "# x\n" only reset the line state.
        if (!blank && !comment) return false;  // a short significant line
        held_count = 0;
        line_bytes = 0;
        blank = true;
        comment = false;
        continue;
      }
      // The limit also covers blank and comment lines, which bounds the work on input without line
      // breaks.
      if (++line_bytes > kMagicLineMaxBytes) return false;
      if (blank) {
        if (c == '#') comment = true;
        if (c != '\t' && c != '\r' && c != ' ') blank = false;
      }
      if (held_count < held.size()) held[held_count++] = c;
      // Decides on the sixth byte without waiting for the line's end, so a text of exactly
      // "@zorva" passes. After six or more leading blanks the comparison runs at the first
      // significant byte and fails.
      if (!blank && !comment && held_count == held.size())
        return std::string_view(held.data(), held.size()) == kMagic;
    }
    input.consume(chunk.size());
  }
}

// Matches lower case only; a caller that wants to ignore case has to lower the text first.
bool contains_html_tag(std::string_view window) noexcept {
  return window.find("<html") != std::string_view::npos;
}

std::optional<TextFormat> detect_text_file(std::string_view path, bool json_hint) {
  // A hint keeps its label when the file cannot be read, while without a hint such a file gets
  // none.
  const std::optional<TextFormat> io_failure =
      json_hint ? std::optional<TextFormat>(TextFormat::JsonI18n) : std::nullopt;
  auto opened = DetectFile::open(path);
  if (!opened.ok()) return io_failure;
  DetectFile& file = opened.value();
  {
    ByteCursor input(file);
    if (magic_line_test(input)) return TextFormat::Zorva;
    if (input.error()) return io_failure;
  }
  Window window;
  // The magic test has consumed input, so the window must start again from the beginning.
  if (!file.rewind().ok()) return io_failure;
  {
    ByteCursor input(file);
    if (!fill_window(input, window)) return io_failure;
  }
  // The probe position: the start of the file, after a byte order mark.
  if (!file.rewind().ok()) return io_failure;
  // Loads the first bytes so that the mark can be looked for in the buffer. The later cursor
  // starts from what is still buffered.
  if (!file.fill().ok()) return io_failure;
  if (file.buffered().starts_with(kByteOrderMark)) file.consume(kByteOrderMark.size());

  // Comes after the magic test, so the magic word wins over the hint; the window's content is not
  // consulted.
  if (json_hint) return probe_file_json(file);
  const std::string_view w = window.view();
  if (w.empty()) return std::nullopt;
  if (w[0] == '{') return probe_file_json(file);
  if (w.starts_with(kZipSignature)) return TextFormat::Zip;
  if (w[0] == '<') return sniff_xml_root(file, XmlSniffVariant::Path);
  return std::nullopt;
}

std::optional<TextFormat> detect_text_bytes(std::string_view data) {
  {
    ByteCursor input(data);
    if (magic_line_test(input)) return TextFormat::Zorva;
  }
  Window window;
  {
    ByteCursor input(data);
    // The result can be ignored, since a cursor over memory has no file to fail on.
    fill_window(input, window);
  }
  // The mark is cut off here because window_after_comment_lines would take its first byte for the
  // start of a significant line.
  const std::string_view probe = data.starts_with(kByteOrderMark) ? data.substr(3) : data;

  const std::string_view w = window.view();
  if (w.empty()) return std::nullopt;
  if (w[0] == '{') return json_label(probe_json_structure(probe));
  if (w.starts_with(kZipSignature)) return TextFormat::Zip;
  if (w[0] == '<') {
    // Without a recognised root or HTML marker, markup still falls through to the PO and CSV
    // tests.
    if (auto label = sniff_xml_root(probe, XmlSniffVariant::Bytes)) return label;
    if (has_html_marker(w)) return TextFormat::Html;
  }
  // PO is tested before CSV, because a single comma in a PO text would otherwise make it CSV.
  if (w.find("msgid") != std::string_view::npos) return TextFormat::Po;
  // A long comment header can push the first "msgid" out of the window, so the search is repeated
  // after the '#' lines.
  if (w[0] == '#' && window_after_comment_lines(probe).find("msgid") != std::string_view::npos)
    return TextFormat::Po;
  if (w.find_first_of(std::string_view("\t,;", 3)) != std::string_view::npos)
    return TextFormat::Csv;
  return std::nullopt;
}

}  // namespace zorva
