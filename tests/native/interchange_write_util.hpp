// Helpers of the tests that write XLIFF and TMX: document headers, outputs that show what a failed
// writer leaves behind, and the parts of a written document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/model/records.hpp"

namespace zorva::testing_util {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8"?>)";

inline DocumentHeader make_header(std::string source, std::optional<std::string> target) {
  DocumentHeader header(std::move(source));
  header.target_locale = std::move(target);
  return header;
}

// A direct output (no temporary file beside the target), so that a test sees the bytes a failed
// writer leaves behind.
inline BufferedWriter direct_output(const std::string& path) {
  return BufferedWriter(create_for_writing(path).value());
}

// The bytes between the XLIFF `<body>` and `</body>`, or of the whole TMX body.
inline std::string body_of(const std::string& text) {
  const auto start = text.find("<body>");
  const auto end = text.rfind("</body>");
  if (start == std::string::npos) return "<no body>";
  if (end == std::string::npos) return text.substr(start + 6);
  return text.substr(start + 6, end - start - 6);
}

}  // namespace zorva::testing_util
