// Differential test against GNU gettext's msgfmt --check-format: for every string that msgfmt
// accepts as a format string of a flag, the detector (with that flag's syntax enabled) must find
// exactly msgfmt's directives:
//  - a translation made only of the detected placeholder texts passes the check (nothing missed);
//  - a translation with one detected placeholder replaced by plain text fails it (nothing extra).
// All entries of all cases go into one PO file and one msgfmt run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zorva/placeholder/placeholder.hpp"

namespace zorva {
namespace {

// The detector is measured against msgfmt, which serves as the independent judge of what counts as
// a directive. Sample strings, fixed and generated, are scanned with one syntax enabled, and the
// finds are turned into PO entries: the text itself, a translation holding just the finds, and
// translations with one find removed. All entries are written to one temporary file, and errors
// are matched back to them by line number. This depends on each entry taking exactly five lines,
// so the quoting, the file layout and the line counter must change together.
struct FlagCorpus {
  const char* flag;  // gettext flag word without "-format"
  std::vector<std::string> texts;
};

// Deliberate differences from msgfmt, each with its reason; these strings are not compared.
struct Divergence {
  const char* flag;
  const char* text;
  const char* reason;
};
// A row applies when flag and text both match exactly. Editing a string in the corpus without
// editing it here puts it back into the comparison.
const Divergence kDivergences[] = {
    {"java", "'{0}' is {1}",
     "apostrophe quoting of MessageFormat is not applied outside a placeholder: the quoted {0} is "
     "still offered as a placeholder, which is the safer reading for projection"},
    {"boost", "%s and %d",
     "the boost scanner knows only the %N% form; printf-style boost directives are left to the "
     "printf syntaxes"},
    {"python", "%r and %s",
     "the printf conversions of the python syntax follow the shared printf table, which has no %r"},
    {"librep", "%s %d",
     "the librep flag selects the tilde directives of the Lisp family, while msgfmt reads librep "
     "strings as printf-style"},
    {"c", "%I64d",
     "\"I\" is skipped as the glibc locale-digits flag, so the \"64\" that follows is a width"},
};

const std::vector<FlagCorpus>& corpora() {
  // Built once, on the first call. The test copies the list before adding the generated strings,
  // so this one stays unchanged.
  static const std::vector<FlagCorpus> kCorpora = {
      {"c", {"%d items", "%5.2f%%",    "%1$s %2$d", "%*d",       "%-10s|", "%lld %zu %hhx",
             "%'d",      "%p %n",      "%c%C",      "%ls",       "%#o",    "%+.3e",
             "%%d",      "100%% done", "% d",       "%jd",       "%td",    "%Lf",
             "%a %G",    "%S",         "%.*s",      "%2$s %1$s", "%I64d",  "%hd and %hu"}},
      {"objc", {"%@ and %d", "%1$@", "%s"}},
      {"python",
       {"%(name)s", "%(a)d and %(b)s", "%s %d", "%5.2f", "%% %s", "%(x)5.1f", "%r and %s",
        "%c %o"}},
      {"python-brace",
       {"{name}", "{0} {1}", "{}", "{name!r}", "{0:>10}", "{a.b}", "{a[0]}", "{{literal}} {x}",
        "{0:{1}}"}},
      {"java",
       {"{0}", "{0,number}", "{1,date,short} {0}", "'{0}' is {1}", "{0,choice,0#no|1#one}"}},
      {"csharp", {"{0}", "{0,10}", "{0:N2}", "{{0}} {1}", "{0,-5:x}"}},
      {"javascript", {"%s %d", "%j", "%o and %x"}},
      {"sh", {"$HOME", "${HOME} and $USER", "$a$b"}},
      {"perl-brace", {"{name}", "{a} {b}"}},
      {"boost", {"%1%", "%1% %2%", "%s and %d"}},
      {"qt", {"%1", "%1 %2", "%L1", "%10 %2"}},
      {"qt-plural", {"%n items", "%Ln files"}},
      {"kde", {"%1 %2", "%1"}},
      {"object-pascal", {"%d", "%0:s", "%-10.2f", "%s %s", "%1:d %0:s"}},
      {"lisp", {"~a", "~s ~d", "~10,2F", "~a~%", "~~ ~a"}},
      {"scheme", {"~a", "~s and ~d"}},
      {"librep", {"%s %d"}},
      {"elisp", {"%s %d", "%c"}},
      {"php", {"%s %d", "%1$s %2$s"}},
      {"perl", {"%s %d", "%1$s"}},
      {"tcl", {"%s %d", "%1$s"}},
      {"lua", {"%s %d", "%q"}},
      {"awk", {"%s %d", "%5.1f"}},
      {"gcc-internal", {"%qs", "%<foo%> %d", "%d %s", "%lu", "%qD"}},
      {"gfc-internal", {"%d", "%s %L", "%C"}},
      {"ycp", {"%1 %2"}},
      {"smalltalk", {"%1 %2"}},
      {"ruby", {"%{a}", "%<n>d", "%s %d"}},
  };
  return kCorpora;
}

// Random C format strings from a small alphabet of fragments.
std::vector<std::string> generated_c_strings() {
  const char* fragments[] = {"%d",  "%s",   "%5.2f", "%%",  "%-x",  "abc", " ",
                             "%*d", "%hhd", "%zu",   "%ls", "%lc",  "%p",  "%u",
                             "%+i", "%#X",  "%e",    "%g",  "%.3s", "%%%d"};
  // A fixed seed gives the same 150 strings in every run. Repeats among them do no harm, since the
  // PO entries are told apart by context.
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (int i = 0; i < 150; ++i) {
    std::string s;
    const int parts = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < parts; ++k) s += fragments[rng() % std::size(fragments)];
    out.push_back(s);
  }
  return out;
}

// Escaping the newline does more than satisfy PO syntax: it keeps a string on one line, which the
// line counting in the test relies on. Other bytes, including UTF-8 sequences, pass through
// unchanged.
std::string po_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

struct Entry {
  std::string flag;
  std::string msgid;
  std::string msgstr;
  int line = 0;  // line of msgstr
};

// The numbers are positions in the entry list, not pointers, because that list keeps growing while
// checks are collected and may move in memory.
struct Check {
  std::string flag;
  std::string text;
  std::vector<PlaceholderOccurrence> found;
  std::size_t validity = 0;          // entry asking whether msgfmt accepts the text
  std::size_t kept = 0;              // entry whose translation is only the placeholders
  std::vector<std::size_t> dropped;  // one entry per dropped placeholder
};

bool msgfmt_available() {
  return std::system("msgfmt --version >/dev/null 2>&1") == 0;
}

TEST(PlaceholderGettext, DetectorFindsTheDirectivesMsgfmtFinds) {
  if (!msgfmt_available()) GTEST_SKIP() << "msgfmt is not installed";

  std::vector<FlagCorpus> all = corpora();
  all.push_back({"c", generated_c_strings()});

  std::vector<Entry> entries;
  std::vector<Check> checks;
  for (const FlagCorpus& corpus : all) {
    const auto syntax = syntax_from_gettext_flag(corpus.flag);
    ASSERT_TRUE(syntax.has_value()) << corpus.flag;
    // Passing false keeps auto-detection out, so the finds come from the scanner of this flag
    // alone.
    const PlaceholderOptions options = syntaxes_from_gettext_flags({*syntax}, {}, false);
    for (const std::string& text : corpus.texts) {
      bool diverges = false;
      // Both sides are C strings, so one is wrapped in std::string to compare characters instead
      // of addresses.
      for (const Divergence& d : kDivergences)
        diverges |= corpus.flag == std::string(d.flag) && text == d.text;
      if (diverges) continue;
      auto result = detect_placeholder_occurrences(text, options);
      ASSERT_TRUE(result.ok()) << text;
      Check check;
      check.flag = corpus.flag;
      check.text = text;
      check.found = result.value();
      check.validity = entries.size();
      // The msgid "x" has no directives. A valid text with directives may therefore still draw an
      // error here, which is why the evaluation looks for the words "not a valid" and not for just
      // any error.
      entries.push_back({corpus.flag, "x", text});
      // The underscore keeps the translation non-empty when nothing was found, since msgfmt treats
      // an empty msgstr as untranslated. The spaces stop neighbouring finds from running together.
      // For "%1$s %2$d" the result is "_ %1$s %2$d".
      std::string only = "_";
      for (const auto& o : check.found) only += " " + o.text;
      check.kept = entries.size();
      entries.push_back({corpus.flag, text, only});
      // Counts equal texts first, so that in "%s %s" neither copy gets an entry with a dropped
      // placeholder.
      std::multiset<std::string> texts;
      for (const auto& o : check.found) texts.insert(o.text);
      for (const auto& o : check.found) {
        if (texts.count(o.text) > 1) continue;  // a repeated argument may be dropped once
        // Markup directives (gcc-internal quotes) consume no argument, so msgfmt cannot miss them.
        if (o.role == PlaceholderRole::Markup) continue;
        std::string dropped = text;
        // Works on a fresh copy for each find, so the byte offsets still fit. "%1$s %2$d" gives "_
        // %2$d" and then "%1$s _".
        dropped.replace(o.start, o.end - o.start, "_");
        check.dropped.push_back(entries.size());
        entries.push_back({corpus.flag, text, dropped});
      }
      checks.push_back(std::move(check));
    }
  }

  char path[] = "/tmp/zorva-gettext-XXXXXX.po";
  // The 3 is the length of the ".po" suffix after the six letters that mkstemps replaces in place,
  // so the path must be a writable array.
  const int fd = mkstemps(path, 3);
  ASSERT_GE(fd, 0);
  std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  int line = 5;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    po += "#, " + e.flag + "-format\n";
    // The running number makes each context unique. Without it, the many entries with msgid "x"
    // would be duplicate definitions.
    po += "msgctxt \"e" + std::to_string(i) + "\"\n";
    po += "msgid " + po_quote(e.msgid) + "\n";
    po += "msgstr " + po_quote(e.msgstr) + "\n\n";
    e.line = line + 3;
    line += 5;
  }
  ASSERT_EQ(write(fd, po.data(), po.size()), static_cast<ssize_t>(po.size()));
  close(fd);

  // Diagnostics go to standard error, while popen reads standard output, hence the redirection.
  const std::string command = std::string("msgfmt --check-format -o /dev/null ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<int, std::string> errors;  // msgstr line -> message
  char buffer[4096];
  const std::string prefix = std::string(path) + ":";
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string message(buffer);
    // Lines that do not start with the file path, such as a closing summary, belong to no entry
    // and are dropped.
    if (message.rfind(prefix, 0) != 0) continue;
    // Conversion stops at the colon after the line number. If a line has several messages, the
    // last one is kept.
    errors[std::atoi(message.c_str() + prefix.size())] = message;
  }
  // The exit status is not consulted, because the entries with a dropped placeholder are meant to
  // make msgfmt fail.
  pclose(pipe);
  unlink(path);

  std::size_t compared = 0;
  for (const Check& c : checks) {
    const auto invalid = errors.find(entries[c.validity].line);
    if (invalid != errors.end() && invalid->second.find("not a valid") != std::string::npos)
      continue;
    ++compared;
    const auto kept = errors.find(entries[c.kept].line);
    // The streamed text is evaluated only when the expectation fails, and then the iterator does
    // point to an error, so reading its message does not touch the end of the map.
    EXPECT_TRUE(kept == errors.end())
        << c.flag << "-format «" << c.text << "»: a directive was missed: " << kept->second;
    for (std::size_t k = 0; k < c.dropped.size(); ++k) {
      EXPECT_TRUE(errors.count(entries[c.dropped[k]].line))
          << c.flag << "-format «" << c.text << "»: msgfmt does not count «"
          << entries[c.dropped[k]].msgstr << "» as missing a directive";
    }
  }
  // Rejected strings are passed over silently, so without this bound the test could succeed having
  // compared nothing. With 200 checks, at least 101 must be compared.
  EXPECT_GT(compared, checks.size() / 2);
  std::printf("compared %zu of %zu strings with msgfmt\n", compared, checks.size());
}

}  // namespace
}  // namespace zorva
