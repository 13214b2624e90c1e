// Small helpers shared by the unit capture, outer-element and unit completion handlers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "zorva/interchange/read/retained_context.hpp"

namespace zorva::capture_detail {

// The part of a qualified name after its first ":" (how attributes and the event loop's element
// names are matched).
inline std::string_view after_first_colon(std::string_view name) noexcept {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

inline bool is_namespace_declaration(std::string_view name) noexcept {
  return name == "xmlns" || name.starts_with("xmlns:");
}

// Value of the first attribute whose local name (after the first ":") is `local`. The values were
// unescaped and checked when the element was retained.
inline const std::string* attribute_by_local_name(const RetainedElement& element,
                                                  std::string_view local) noexcept {
  for (const auto& [name, value] : element.attributes)
    if (after_first_colon(name) == local) return &value;
  return nullptr;
}

// True at the first attribute, other than a namespace declaration, whose local name is not listed.
inline bool has_unlisted_attribute(const RetainedElement& element,
                                   std::initializer_list<std::string_view> listed) noexcept {
  for (const auto& [name, value] : element.attributes) {
    if (is_namespace_declaration(name)) continue;
    const std::string_view local = after_first_colon(name);
    bool found = false;
    for (std::string_view l : listed)
      if (l == local) {
        found = true;
        break;
      }
    if (!found) return true;
  }
  return false;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace zorva::capture_detail
