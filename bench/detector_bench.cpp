// Placeholder detection benchmark.
//
// 1. Real catalogs: the messages of the .mo files under /usr/share/locale (or the directory given
//    as the first argument), decompiled with msgunfmt at run time, detected with auto-detection and
//    with c-printf; reports the cost per message and the throughput.
// 2. Adversarial inputs of 1, 16 and 64 MiB built to make naive searches quadratic (unclosed and
//    rejected braces, quoted runs, unclosed mustache openers, named printf keys without closers,
//    URL-like percent runs); detection time must grow linearly, so the 16/1 ratio should be near 16
//    and the 64/16 ratio near 4.
//
// Build: cmake --build build --target detector_bench; run: build/detector_bench [locale-dir]
// [max-files]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "zorva/placeholder/placeholder.hpp"

namespace {

// Process CPU time, so that a busy machine does not distort the ratios.
struct Clock {
  using time_point = double;
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
  }
};

double seconds_since(double start) {
  return Clock::now() - start;
}

// Decodes the C-style escapes of a PO string literal body.
void append_unescaped(std::string& out, const std::string& line, std::size_t from) {
  const std::size_t open = line.find('"', from);
  const std::size_t close = line.rfind('"');
  if (open == std::string::npos || close <= open) return;
  for (std::size_t i = open + 1; i < close; ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < close) {
      c = line[++i];
      switch (c) {
        case 'n':
          c = '\n';
          break;
        case 't':
          c = '\t';
          break;
        case 'r':
          c = '\r';
          break;
        default:
          break;
      }
    }
    out.push_back(c);
  }
}

// The msgid and msgstr texts of one .mo file, through msgunfmt.
void read_catalog(const std::string& path, std::vector<std::string>& out) {
  const std::string command = "msgunfmt --no-wrap '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return;
  std::string line;
  std::string current;
  bool in_string = false;
  char buffer[65536];
  auto flush = [&] {
    if (in_string && !current.empty()) out.push_back(current);
    current.clear();
    in_string = false;
  };
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line.assign(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("msgid", 0) == 0 || line.rfind("msgstr", 0) == 0) {
      flush();
      in_string = true;
      append_unescaped(current, line, 0);
    } else if (in_string && !line.empty() && line[0] == '"') {
      append_unescaped(current, line, 0);
    } else {
      flush();
    }
  }
  flush();
  pclose(pipe);
}

void bench_catalogs(const std::string& root, std::size_t max_files) {
  std::vector<std::string> messages;
  std::size_t files = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator() && files < max_files;
       it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".mo") continue;
    read_catalog(it->path().string(), messages);
    ++files;
  }
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.size();
  std::printf("catalogs: %zu files, %zu messages, %.1f MiB\n", files, messages.size(),
              bytes / 1048576.0);
  if (messages.empty()) return;

  const zorva::PlaceholderOptions automatic;
  const zorva::PlaceholderOptions c_format = zorva::syntaxes_from_gettext_flags("c-format", true);
  for (const auto& [label, options] :
       {std::pair{"auto-detection", &automatic}, std::pair{"c-format", &c_format}}) {
    std::size_t found = 0;
    const int rounds = 3;
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const auto& m : messages) {
        auto result = zorva::detect_placeholder_occurrences(m, *options);
        if (result.ok()) found += result.value().size();
      }
    }
    const double s = seconds_since(start);
    std::printf("  %-15s %8.1f ns/message  %8.1f MiB/s  (%zu placeholders per pass)\n", label,
                s * 1e9 / (rounds * messages.size()), rounds * bytes / 1048576.0 / s,
                found / rounds);
  }
}

struct Adversary {
  const char* name;
  std::vector<std::string> syntaxes;  // empty: auto-detection
  std::string unit;                   // repeated to the size
};

std::string repeat_to(const std::string& unit, std::size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + unit.size() <= size) text += unit;
  text.append(size - text.size(), ' ');
  return text;
}

void bench_adversarial() {
  const Adversary adversaries[] = {
      {"plain prose", {}, "The quick brown fox jumps over the lazy dog. "},
      {"unclosed braces", {"python-brace"}, "{a"},
      {"rejected braces", {"python-brace", "icu"}, "{ "},
      {"quoted braces", {"python-brace"}, "{'a"},
      {"dollar braces", {"javascript-template", "shell"}, "${ {"},
      {"swift parens", {"swift"}, "\\(a\\("},
      {"mustache openers", {}, "{{a b "},
      {"python keys", {"python-format"}, "%(abc"},
      {"ruby keys", {"ruby-format"}, "%{abc%<abc"},
      {"url percents", {}, "/a%20"},
      {"dense matches", {"c"}, "%d "},
  };
  const std::size_t sizes[] = {1u << 20, 16u << 20, 64u << 20};
  std::printf("adversarial inputs (time at 1, 16, 64 MiB; ratios 16/1 and 64/16):\n");
  for (const Adversary& a : adversaries) {
    std::vector<zorva::PlaceholderSyntax> syntaxes;
    for (const auto& name : a.syntaxes)
      syntaxes.push_back(zorva::parse_placeholder_syntax(name).value());
    zorva::PlaceholderOptions options = zorva::syntaxes_from_gettext_flags(syntaxes, {}, true);
    // No limit may cut the work short: every opener is scanned to the end of the text.
    options.max_placeholder_bytes = std::numeric_limits<std::uint64_t>::max();
    options.max_nesting = std::numeric_limits<std::uint64_t>::max();
    options.max_occurrences = std::numeric_limits<std::uint64_t>::max();
    double times[3];
    std::size_t found = 0;
    for (int k = 0; k < 3; ++k) {
      const std::string text = repeat_to(a.unit, sizes[k]);
      const auto start = Clock::now();
      auto result = zorva::detect_placeholder_occurrences(text, options);
      times[k] = seconds_since(start);
      found = result.ok() ? result.value().size() : 0;
      if (!result.ok())
        std::printf("    error: %s\n", zorva::format_placeholder_error(result.error()).c_str());
    }
    std::printf(
        "  %-17s %8.4f s %8.4f s %8.4f s   ratios %5.1f %5.1f   %7.0f MiB/s  (%zu found at 64 "
        "MiB)\n",
        a.name, times[0], times[1], times[2], times[1] / times[0], times[2] / times[1],
        64.0 / times[2], found);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "/usr/share/locale";
  const std::size_t max_files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 400;
  bench_catalogs(root, max_files);
  bench_adversarial();
  return 0;
}
