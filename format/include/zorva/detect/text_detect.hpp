// Text format detection: names the format of a file or of a byte string held in memory.
//
// Both variants first run the magic-line test (the first line that is neither blank nor a '#'
// comment begins with "@zorva"), then look at a window of the first 1000 bytes after a UTF-8 byte
// order mark and leading whitespace: '{' starts the JSON structural probe, the ZIP local-file
// signature gives "zip", '<' starts the XML root sniff. Only the byte variant also recognises
// HTML markers, gettext PO ("msgid") and delimited tables (TAB, ',' or ';'). Leading lines that
// start with '#' (a PO file's comments) do not count towards the window for the PO test: it also
// looks at the window after them when they end within kDetectCommentSkipBytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "zorva/detect/text_format.hpp"
#include "zorva/detect/text_source.hpp"

namespace zorva {

inline constexpr std::size_t kDetectWindowBytes = 1000;
// How far the PO test looks past leading '#' lines.
inline constexpr std::size_t kDetectCommentSkipBytes = 65536;
// The magic-line test gives up on a line longer than this.
inline constexpr std::size_t kMagicLineMaxBytes = 1048576;

// The magic-line test from the cursor's position (a leading byte order mark in the first chunk is
// skipped). True when the first significant line begins with "@zorva".
bool magic_line_test(ByteCursor& input);

// Whether "<html" occurs in the window.
bool contains_html_tag(std::string_view window) noexcept;

// Never fails: a file that cannot be opened, read or repositioned gives no label, or JsonI18n
// when `json_hint` is set.
std::optional<TextFormat> detect_text_file(std::string_view path, bool json_hint);
std::optional<TextFormat> detect_text_bytes(std::string_view data);

}  // namespace zorva
