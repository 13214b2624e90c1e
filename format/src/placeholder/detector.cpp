/*
 * Finds placeholders in a text in one left-to-right pass and returns them as byte spans or as
 * fuller occurrences with key and text. The options are first turned into a plan that fixes which
 * syntaxes are tried at which trigger byte and in what order; a finder then jumps from one such
 * byte to the next. At each stop the scanners get their turn, and the first match is handed to a
 * callback, after which the pass resumes at the match's end. A scanner error or a passed limit
 * ends the pass, and both entry points then return only the error, not what was found so far.
 */
#include "zorva/placeholder/detector.hpp"

#include <array>
#include <cstring>

#include "placeholder/scanners.hpp"
#include "zorva/common/utf8.hpp"

namespace zorva {
namespace {

using namespace placeholder_detail;
using S = PlaceholderSyntax;
using F = PlaceholderFamily;

// Syntaxes to try at one trigger, in order, without repeats (a repeated attempt of the same syntax
// at the same position gives the same answer).
struct AttemptList {
  std::uint8_t size = 0;
  std::array<S, kPlaceholderSyntaxCount> items{};

  void add(S s) {
    for (std::uint8_t i = 0; i < size; ++i) {
      if (items[i] == s) return;
    }
    items[size++] = s;
  }
  bool empty() const { return size == 0; }
};

struct Plan {
  // One bit per syntax, indexed by enum value, so the values must stay below 64 for the shifts
  // here and in make_plan.
  std::uint64_t disabled = 0;
  bool auto_detect = false;
  AttemptList mustache;   // at "{{"
  bool message2 = false;  // at "{#", "{$", "{/"
  AttemptList brace;      // at a single "{", after message2
  AttemptList dollar;     // at "$"
  AttemptList percent;    // at "%"
  bool swift = false;     // at "\("
  AttemptList tilde;      // at "~"

  bool off(S s) const { return (disabled >> static_cast<unsigned>(s)) & 1U; }
};

// Explicitly enabled syntaxes are added before the auto-detected default beside them, and a
// disabled syntax is left out even when it is also enabled.
Plan make_plan(const PlaceholderOptions& options) {
  Plan plan;
  for (S s : options.disabled) plan.disabled |= std::uint64_t{1} << static_cast<unsigned>(s);
  plan.auto_detect = options.auto_detect;
  const auto enabled_of = [&](AttemptList& list, auto pred) {
    for (S s : options.enabled) {
      if (!plan.off(s) && pred(s)) list.add(s);
    }
  };
  const auto family = [](F f) { return [f](S s) { return family_of(s) == f; }; };
  const auto is = [](S want) { return [want](S s) { return s == want; }; };
  const auto add_auto = [&](AttemptList& list, S s) {
    if (plan.auto_detect && !plan.off(s)) list.add(s);
  };

  enabled_of(plan.mustache, family(F::Mustache));
  add_auto(plan.mustache, S::Mustache);

  for (S s : options.enabled) {
    if (s == S::UnicodeMessageFormat2 && !plan.off(s)) plan.message2 = true;
    if (s == S::SwiftInterpolation && !plan.off(s)) plan.swift = true;
  }
  // Each call appends, so this sequence is the priority at a single brace: Fluent, then the
  // Message family, then the Brace family, with the automatic PythonBrace last when nothing listed
  // it earlier.
  enabled_of(plan.brace, family(F::Fluent));
  add_auto(plan.brace, S::Fluent);
  enabled_of(plan.brace, family(F::Message));
  enabled_of(plan.brace, family(F::Brace));
  add_auto(plan.brace, S::PythonBrace);

  enabled_of(plan.dollar, is(S::EcmascriptTemplate));
  add_auto(plan.dollar, S::EcmascriptTemplate);
  // ShellParameter has no add_auto call, so it takes part only when enabled by name, and a "${" is
  // offered to EcmascriptTemplate first.
  enabled_of(plan.dollar, is(S::ShellParameter));

  enabled_of(plan.percent, family(F::Printf));
  add_auto(plan.percent, S::CPrintf);
  enabled_of(plan.percent, family(F::ObjectPascal));
  enabled_of(plan.percent, family(F::Compiler));
  enabled_of(plan.percent, family(F::Boost));
  enabled_of(plan.percent, family(F::Qt));
  add_auto(plan.percent, S::QtArg);

  enabled_of(plan.tilde, family(F::Tilde));
  return plan;
}

// Finds the next byte that can open a placeholder under this plan.
class TriggerFinder {
 public:
  explicit TriggerFinder(const Plan& plan) {
    const bool brace = !plan.mustache.empty() || plan.message2 || !plan.brace.empty();
    if (brace) add('{');
    if (!plan.dollar.empty()) add('$');
    if (!plan.percent.empty()) add('%');
    if (plan.swift) add('\\');
    if (!plan.tilde.empty()) add('~');
  }
  bool none() const { return count_ == 0; }

  // Returns the position of the first trigger byte at or after from, or the text length when none
  // is left. For 20 bytes with a trigger at 18, the block at 0 misses, i becomes 16, and the byte
  // loop finds 18 because fewer than 16 bytes remain.
  std::size_t next(std::string_view text, std::size_t from) const {
    const std::size_t n = text.size();
    const char* s = text.data();
    std::size_t i = from;
    if (count_ > 0) {
      Bytes16 needles[5];
      for (int k = 0; k < count_; ++k) needles[k] = Bytes16::splat(bytes_[k]);
      while (i + 16 <= n) {
        const Bytes16 chunk = Bytes16::load(s + i);
        Bytes16 hit = chunk.equal(needles[0]);
        for (int k = 1; k < count_; ++k) hit = hit | chunk.equal(needles[k]);
        const unsigned mask = hit.mask();
        if (mask != 0) return i + first_in_mask(mask);
        i += 16;
      }
    }
    while (i < n && !table_[static_cast<unsigned char>(s[i])]) ++i;
    return i;
  }

 private:
  // Both the byte array and the table must learn of a trigger: the block loop reads the first and
  // the tail loop the second. The array has room for five, one for each add call in the
  // constructor.
  void add(char c) {
    bytes_[count_++] = c;
    table_[static_cast<unsigned char>(c)] = true;
  }
  std::array<bool, 256> table_{};
  char bytes_[5] = {};
  int count_ = 0;
};

// The whitespace-separated word that ends at a position (empty when white space or the start of
// the text comes right before it), followed incrementally: the text is walked once however many
// percent signs ask about their word.
class WordTracker {
 public:
  // Whether the word before p looks like part of a URL or path: after its leading quotes,
  // apostrophes, "(" and "<", it begins with "/", or it contains "://", "?" or "#".
  bool looks_like_url(std::string_view text, std::size_t p) {
    // scanned_ only moves forward, so calls must come with non-decreasing p; the main loop gives
    // that, as its position never goes back.
    while (scanned_ < p) {
      const unsigned char b = static_cast<unsigned char>(text[scanned_]);
      char32_t c = b;
      std::size_t len = 1;
      if (b >= 0x80) {
        const DecodedChar d = decode_utf8(text, scanned_);
        c = d.code_point;
        len = d.length;
      }
      if (c < 0x80 ? is_ascii_ws(b) : is_white_space(c)) {
        // The word is the one the percent sign belongs to: white space right before it leaves
        // an empty word.
        in_word_ = false;
        significant_ = false;
        slash_ = false;
        marker_ = false;
      } else {
        if (!in_word_) {
          in_word_ = true;
          word_start_ = scanned_;
          marker_ = false;
          significant_ = false;
          slash_ = false;
        }
        if (!significant_ && b != '"' && b != '\'' && b != '(' && b != '<') {
          significant_ = true;
          slash_ = b == '/';
        }
        if (b == '?' || b == '#') marker_ = true;
        if (b == '/' && scanned_ >= word_start_ + 2 && text[scanned_ - 1] == '/' &&
            text[scanned_ - 2] == ':')
          marker_ = true;
      }
      scanned_ += len;
    }
    return significant_ && (slash_ || marker_);
  }

 private:
  std::size_t scanned_ = 0;
  std::size_t word_start_ = 0;
  bool in_word_ = false;
  bool significant_ = false;  // the word has a character past its leading quotes and brackets
  bool slash_ = false;
  bool marker_ = false;
};

// This set must cover every byte that TriggerFinder can register, otherwise a text with just the
// omitted byte would be answered as having no placeholder.
bool may_open_placeholder(std::string_view text) {
  for (const char c : text) {
    if (c == '{' || c == '$' || c == '%' || c == '\\' || c == '~') return true;
  }
  return false;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// The detection pass: hands every placeholder to `emit` in text order. `emit` must not fail.
template <class Emit>
Result<Done, PlaceholderError> run_detection(std::string_view text,
                                             const PlaceholderOptions& options, Emit&& emit) {
  const std::size_t n = text.size();
  if (n > options.max_input_bytes) {
    return fail(PlaceholderError::input_too_large(n, options.max_input_bytes));
  }
  // Most short texts hold no byte that could open a placeholder: answer them before any set-up.
  if (!may_open_placeholder(text)) return Done{};
  const Plan plan = make_plan(options);
  const TriggerFinder triggers(plan);
  if (triggers.none() || n == 0) return Done{};
  std::uint64_t found = 0;

  Scanners scanners(text, options);
  WordTracker words;
  std::array<std::uint64_t, kPlaceholderFamilyCount> counters{};

  std::size_t p = 0;
  while (true) {
    p = triggers.next(text, p);
    if (p >= n) break;
    const char b = text[p];
    const char next = p + 1 < n ? text[p + 1] : '\0';
    ScanOutcome r;
    S syntax = S::CPrintf;

    // Tries the syntaxes of a list with `scan`, stopping at the first match or error.
    const auto try_list = [&](const AttemptList& list, auto scan) {
      for (std::uint8_t k = 0; k < list.size; ++k) {
        r = scan(list.items[k]);
        if (r.kind != ScanOutcome::NoMatch) {
          syntax = list.items[k];
          return;
        }
      }
    };

    switch (b) {
      case '{': {
        const bool doubled = next == '{';
        // With no mustache syntax in the plan a doubled brace is passed over as a pair, so neither
        // brace of "{{x" reaches the single-brace list.
        if (doubled && plan.mustache.empty()) {
          p += 2;
          continue;
        }
        // Keeps "${x}" from being read as "{x}" when the dollar list rejected it or is empty.
        if (p > 0 && text[p - 1] == '$') {
          p += 1;
          continue;
        }
        if (doubled) {
          // Both mustache syntaxes accept the same forms: the first in the list gets it.
          r = scanners.scan_mustache(p);
          syntax = plan.mustache.items[0];
          break;
        }
        // These three openers go to the message2 scanner first; on no match the same position
        // still falls through to the brace list.
        if (plan.message2 && (next == '#' || next == '$' || next == '/')) {
          r = scanners.scan_message2(p);
          syntax = S::UnicodeMessageFormat2;
          if (r.kind != ScanOutcome::NoMatch) break;
        }
        try_list(plan.brace, [&](S s) {
          switch (family_of(s)) {
            case F::Fluent:
              return scanners.scan_fluent(p);
            case F::Message:
              return scanners.scan_message(p);
            default:
              return scanners.scan_brace(p, s);
          }
        });
        break;
      }
      case '$':
        try_list(plan.dollar, [&](S s) {
          if (s == S::ShellParameter && next != '{') return scanners.scan_shell_name(p);
          return scanners.scan_dollar_brace(p, s);
        });
        break;
      case '%':
        // Skipping both signs keeps "%%d" literal: stepping by one would start a new attempt at
        // "%d".
        if (next == '%') {
          p += 2;
          continue;
        }
        // In "/a%20data" the "%20d" could pass for a printf conversion with width 20, so a sign
        // followed by two hex digits inside a URL-like word is skipped. Only auto-detection does
        // this; with it off, the enabled syntaxes are tried here too.
        if (plan.auto_detect && p + 2 < n && is_hex(next) && is_hex(text[p + 2]) &&
            words.looks_like_url(text, p)) {
          p += 1;
          continue;
        }
        try_list(plan.percent, [&](S s) {
          switch (family_of(s)) {
            case F::Printf:
              return scanners.scan_printf(p, s);
            case F::ObjectPascal:
              return scanners.scan_object_pascal(p);
            case F::Compiler:
              return scanners.scan_compiler(p, s);
            case F::Boost:
              return scanners.scan_boost(p);
            default:
              return scanners.scan_qt_positional(p, s);
          }
        });
        break;
      case '\\':
        if (plan.swift && next == '(') {
          r = scanners.scan_swift(p);
          syntax = S::SwiftInterpolation;
        }
        break;
      case '~':
        if (next == '~') {
          p += 2;
          continue;
        }
        r = scanners.scan_tilde(p);
        syntax = plan.tilde.items[0];
        break;
      default:
        break;
    }

    switch (r.kind) {
      case ScanOutcome::NoMatch:
        p += 1;  // every trigger byte is ASCII
        continue;
      case ScanOutcome::TooLarge:
        return fail(PlaceholderError::placeholder_too_large(r.error_position,
                                                            options.max_placeholder_bytes));
      case ScanOutcome::TooDeep:
        return fail(
            PlaceholderError::nesting_limit_exceeded(r.error_position, options.max_nesting));
      case ScanOutcome::Match:
        break;
    }

    if (r.end - p > options.max_placeholder_bytes) {
      return fail(PlaceholderError::placeholder_too_large(p, options.max_placeholder_bytes));
    }
    // Checked before counting, so with a limit of 2 the third match fails the whole call.
    if (found >= options.max_occurrences) {
      return fail(PlaceholderError::occurrence_limit_exceeded(options.max_occurrences));
    }
    ++found;
    PlaceholderSpan span;
    span.start = p;
    span.end = r.end;
    span.has_key_span = r.has_key_span;
    if (r.has_key_span) {
      span.key_begin = r.key_begin;
      span.key_end = r.key_end;
    }
    // An empty key counts as no key. Numbers run separately for each family: two such matches of
    // one family get 0 and 1, and the first of another family starts at 0 again.
    if (!r.has_key_span || r.key_end == r.key_begin) {
      span.keyless = true;
      span.keyless_number = counters[static_cast<std::size_t>(family_of(syntax))]++;
    }
    span.role = r.role;
    span.value_type = r.value_type;
    span.syntax = syntax;
    emit(span);
    // Resuming at the end keeps spans from overlapping and leaves placeholders nested inside this
    // one unreported; a match must end past p, or the loop would stop advancing.
    p = r.end;
  }
  return Done{};
}

}  // namespace

Result<PlaceholderSpanList, PlaceholderError> detect_placeholder_spans(
    std::string_view text, const PlaceholderOptions& options) {
  PlaceholderSpanList found;
  auto done =
      run_detection(text, options, [&](const PlaceholderSpan& span) { found.push_back(span); });
  if (!done.ok()) return fail(std::move(done).error());
  return found;
}

Result<std::vector<PlaceholderOccurrence>, PlaceholderError> detect_placeholder_occurrences(
    std::string_view text, const PlaceholderOptions& options) {
  std::vector<PlaceholderOccurrence> found;
  auto done = run_detection(text, options, [&](const PlaceholderSpan& span) {
    if (found.empty()) found.reserve(4);
    PlaceholderOccurrence& occ = found.emplace_back();
    if (span.has_key_span) {
      occ.key_span.emplace(span.key_begin, span.key_end);
      occ.key.assign(text.substr(span.key_begin, span.key_end - span.key_begin));
    }
    // Runs after the key span is stored, so an empty key keeps its span but gets a generated name
    // such as "@0" for the family's first keyless match.
    if (span.keyless) {
      occ.key = "@";
      occ.key += std::to_string(span.keyless_number);
    }
    occ.text.assign(text.substr(span.start, span.end - span.start));
    occ.start = span.start;
    occ.end = span.end;
    occ.role = span.role;
    occ.value_type = span.value_type;
    occ.syntax = span.syntax;
  });
  if (!done.ok()) return fail(std::move(done).error());
  return found;
}

}  // namespace zorva
