// Helpers shared by the placeholder tests: run detection and render occurrences compactly.
#pragma once

#include <string>
#include <vector>

#include "zorva/placeholder/placeholder.hpp"

namespace zorva::testing_util {

// Options that enable the named syntaxes (none: auto-detection).
inline PlaceholderOptions options_for(const std::vector<std::string>& names) {
  std::vector<PlaceholderSyntax> syntaxes;
  for (const std::string& name : names) syntaxes.push_back(parse_placeholder_syntax(name).value());
  return syntaxes_from_gettext_flags(syntaxes, {}, true);
}

// "syntax role type key start-end [ks-ke] text" per occurrence, joined by " | "; or "error: ...".
inline std::string render(const Result<std::vector<PlaceholderOccurrence>, PlaceholderError>& r) {
  if (!r.ok()) return "error: " + format_placeholder_error(r.error());
  std::string out;
  for (const PlaceholderOccurrence& o : r.value()) {
    if (!out.empty()) out += " | ";
    out += syntax_name(o.syntax);
    out += ' ';
    out += role_name(o.role);
    out += ' ';
    out += value_type_name(o.value_type);
    out += ' ';
    out += o.key;
    out += ' ';
    out += std::to_string(o.start) + "-" + std::to_string(o.end);
    if (o.key_span) {
      out +=
          " [" + std::to_string(o.key_span->first) + "-" + std::to_string(o.key_span->second) + "]";
    }
    out += ' ';
    out += o.text;
  }
  return out;
}

inline std::string detect(const std::string& text, const std::vector<std::string>& names = {}) {
  return render(detect_placeholder_occurrences(text, options_for(names)));
}

}  // namespace zorva::testing_util
