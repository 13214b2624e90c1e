// The labels that text detection gives a file or byte string.
#pragma once

#include <string_view>

namespace zorva {

enum class TextFormat {
  Zorva,      // "zorva": the native line-based document format
  ZorvaJson,  // "zorva_json": the package's own JSON document layout
  JsonI18n,   // "json_i18n": any other JSON
  Zip,        // "zip": a ZIP local-file header
  Xliff,      // "xliff"
  Tmx,        // "tmx"
  Html,       // "html"
  Po,         // "po" (byte strings only)
  Csv,        // "csv" (byte strings only)
};

std::string_view text_format_label(TextFormat format) noexcept;

}  // namespace zorva
