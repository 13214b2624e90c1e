/*
 * Turns gettext flag words such as "c-format" or "no-c-format" into the enabled and disabled
 * syntax lists of PlaceholderOptions. Both syntaxes_from_gettext_flags overloads and
 * apply_gettext_flags_line run each line through apply_flags_line, which edits the options in
 * place, word by word. Auto detection is settled last, because it stays on only when no syntax
 * ended up enabled.
 */
#include "zorva/placeholder/options.hpp"

#include <algorithm>

#include "zorva/common/unicode.hpp"

namespace zorva {
namespace {

bool contains(const std::vector<PlaceholderSyntax>& list, PlaceholderSyntax s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_flag_separator(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

// A flag word longer than this names no syntax (the longest is "no-possible-" plus a gettext
// word with its "-format" suffix).
constexpr std::size_t kMaxFlagWord = 64;

void apply_flags_line(PlaceholderOptions& options, std::string_view line) {
  std::size_t i = 0;
  char piece[kMaxFlagWord];
  // Running up to i == size lets the last word end without a separator; an empty line gives one
  // empty word, which is skipped.
  while (i <= line.size()) {
    std::size_t j = i;
    while (j < line.size() && !is_flag_separator(line[j])) ++j;
    const std::string_view raw = trim_white_space(line.substr(i, j - i));
    i = j + 1;
    // The length test must come before the copy, since piece holds exactly kMaxFlagWord bytes.
    if (raw.empty() || raw.size() > kMaxFlagWord) continue;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      const char c = raw[k];
      piece[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    std::string_view word(piece, raw.size());
    if (word.size() > 2 && word.substr(0, 3) == "no-") {
      const auto syntax = syntax_from_gettext_flag(word.substr(3));
      if (!syntax) continue;
      if (!contains(options.disabled, *syntax)) options.disabled.push_back(*syntax);
      // A later "no-" word takes back a syntax enabled by the caller or an earlier word.
      std::erase(options.enabled, *syntax);
      continue;
    }
    if (word.substr(0, 9) == "possible-") {
      word.remove_prefix(9);
    } else if (word.substr(0, 5) == "pass-") {
      word.remove_prefix(5);
    }
    const auto syntax = syntax_from_gettext_flag(word);
    if (syntax && !contains(options.enabled, *syntax)) options.enabled.push_back(*syntax);
  }
}

}  // namespace

PlaceholderOptions syntaxes_from_gettext_flags(
    const std::vector<PlaceholderSyntax>& explicit_syntaxes,
    const std::vector<std::string>& flags_lines, bool auto_detect) {
  PlaceholderOptions options;
  for (PlaceholderSyntax s : explicit_syntaxes) {
    if (!contains(options.enabled, s)) options.enabled.push_back(s);
  }
  for (const std::string& line : flags_lines) apply_flags_line(options, line);
  // With only "no-c-format" and no explicit syntax the enabled list is empty, so auto detection
  // stays as requested; one enabled syntax turns it off.
  options.auto_detect = auto_detect && options.enabled.empty();
  return options;
}

void add_enabled_syntax(PlaceholderOptions& options, PlaceholderSyntax syntax) {
  if (!contains(options.enabled, syntax)) options.enabled.push_back(syntax);
}

void apply_gettext_flags_line(PlaceholderOptions& options, std::string_view flags_line) {
  apply_flags_line(options, flags_line);
}

PlaceholderOptions syntaxes_from_gettext_flags(std::string_view flags_line, bool auto_detect) {
  PlaceholderOptions options;
  apply_flags_line(options, flags_line);
  options.auto_detect = auto_detect && options.enabled.empty();
  return options;
}

}  // namespace zorva
