// Fuzzes the conversion of complex units: random retained trees (unit elements, segments, inline
// codes, notes, props, contexts, groups with attributes and namespace declarations) are converted
// as XLIFF and as TMX in each read mode. A conversion either fails with the expanded-data budget
// error or gives a unit whose parts agree with its texts: the text parts of a segment with codes
// join to its plain text, every code part names a tag-map entry c0, c1, ... in order, and every
// code position lies within the plain text counted in Unicode scalar values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/interchange/read/unit_conversion.hpp"

namespace {

using namespace zorva;

// Entries are chosen by byte modulo the table length, here and in the tables below, so adding,
// removing or reordering one changes the tree that a stored input builds.
constexpr std::string_view kNames[] = {
    "trans-unit", "segment", "ignorable",    "tu",      "tuv",
    "seg",        "source",  "target",       "g",       "x",
    "bx",         "ex",      "bpt",          "ept",     "it",
    "ph",         "ut",      "sc",           "ec",      "sm",
    "em",         "pc",      "mrk",          "sub",     "hi",
    "note",       "notes",   "prop",         "context", "context-group",
    "prop-group", "header",  "originalData", "data",    "span",
    "x:foo",      "file",    "group",        "unit",    "alt-trans"};
constexpr std::string_view kAttributes[] = {
    "id",           "rid",     "startRef",     "xid",        "ctype",      "type",     "i",
    "pos",          "dataRef", "dataRefStart", "dataRefEnd", "state",      "xml:lang", "lang",
    "context-type", "from",    "usagecount",   "changedate", "creationid", "restype",  "z:status",
    "xmlns:z",      "xmlns:x", "x:bar",        "xmlns",      "status"};
// One pool serves every attribute, so a namespace URI can land on xmlns:z and give z:status a
// binding, and equally a language or a position can land where it makes no sense.
constexpr std::string_view kValues[] = {"1",
                                        "2",
                                        "b",
                                        "bold",
                                        "italic",
                                        "begin",
                                        "end",
                                        "d1",
                                        "d2",
                                        "en",
                                        "de",
                                        "fr",
                                        "x-po-msgctxt",
                                        "x-po-flags",
                                        "x-po-previous",
                                        "x-po-autocomment",
                                        "po-translator",
                                        "x-status",
                                        "approved",
                                        "fuzzy",
                                        "urn:zorva:provenance:1",
                                        "urn:a",
                                        "draft",
                                        "+3",
                                        ""};
// Some entries take two, three or four bytes in UTF-8, so a position counted in bytes would differ
// from one counted in scalar values.
constexpr std::string_view kTexts[] = {
    "a", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "<b>", "fuzzy", "approved", "x", "&", "\xE2\x82\xAC"};

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  // Past the end this yields 0 without advancing, so a builder cut short still completes its
  // element: name byte 0 gives trans-unit and count byte 0 gives no attributes.
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// N is deduced from the array, which keeps the index in range for any byte: with the 40 names,
// byte 45 picks entry 5, "seg".
template <std::size_t N>
std::string_view pick(const std::string_view (&table)[N], std::uint8_t b) {
  return table[b % N];
}

// Reads a name byte, a count byte, two bytes for each attribute, then one opcode per child until
// an opcode closes the element. The bytes 5, 0, 0, 200 give a seg without attributes that holds
// the text "a".
RetainedElement build(Input& in, int depth) {
  RetainedElement element;
  element.name = std::string(pick(kNames, in.next()));
  const int attributes = in.next() % 4;
  for (int i = 0; i < attributes; ++i) {
    std::string name(pick(kAttributes, in.next()));
    bool taken = false;
    for (const auto& [n, v] : element.attributes) taken |= n == name;
    // The value byte is read even for a repeated name, so the bytes that follow keep their
    // meaning. The repeat is then dropped, since XML forbids two attributes of the same name on
    // one element.
    std::string value(pick(kValues, in.next()));
    if (!taken) element.attributes.emplace_back(std::move(name), std::move(value));
  }
  while (in.more()) {
    const std::uint8_t op = in.next();
    // The opcode also selects the text: 95 is below 96 and picks entry 95 % 10 = 5, "fuzzy".
    if (op < 96) {  // text, merged with a text run before it
      std::string_view text = pick(kTexts, op);
      if (!element.children.empty() && element.children.back().is_text()) {
        element.children.back().text += text;
      } else {
        RetainedNode node;
        node.text = std::string(text);
        element.children.push_back(std::move(node));
      }
    } else if (op < 192 && depth < 12) {
      RetainedNode node;
      // The child reads from the same Input, so this element resumes at the byte after the child's
      // last one. The depth limit of 12 bounds the recursion here.
      node.element = std::make_unique<RetainedElement>(build(in, depth + 1));
      element.children.push_back(std::move(node));
    } else {
      // Opcodes from 192 up close the element, and at depth 12 so do those from 96 to 191.
      break;
    }
  }
  return element;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "a" followed by "\xC3\xA9" is
// three bytes but two scalars. The text is taken to be well-formed.
std::uint64_t scalars(std::string_view text) {
  std::uint64_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Without codes the parts must be empty too, and the plain text alone carries the segment.
void check_side(const TagMap& map, const PartList& parts, const std::string& text) {
  if (map.empty()) {
    if (!parts.empty()) std::abort();
    return;
  }
  std::string joined;
  std::size_t codes = 0;
  for (const SegmentPart& part : parts) {
    if (const auto* t = std::get_if<TextPart>(&part)) {
      joined += t->value;
    } else {
      const std::string& ref = std::get<CodePart>(part).ref;
      if (ref != "c" + std::to_string(codes) || map.find(ref) == nullptr) std::abort();
      ++codes;
    }
  }
  // The refs run c0, c1, ... without repeats, so equal counts mean that each map entry is used by
  // exactly one part.
  if (joined != text || codes != map.size()) std::abort();
  const std::uint64_t length = scalars(text);
  std::int64_t last = 0;
  std::int64_t order = 0;
  for (const auto& [key, tie] : map.entries) {
    // Positions may repeat, as for adjacent codes, but may not go back. Because last starts at 0,
    // a negative position fails before the cast to unsigned. A position equal to the length is a
    // code after the last character.
    if (tie.id != key || tie.order != order++ || tie.position < last ||
        static_cast<std::uint64_t>(tie.position) > length)
      std::abort();
    last = tie.position;
  }
}

// Entries are a sequence of pairs, so a key added twice would stay in it unnoticed. The set holds
// views into the map, which must not change meanwhile.
void check_unique(const ExtensionMap& map) {
  std::set<std::string_view> keys;
  for (const auto& [key, value] : map.entries)
    if (!keys.insert(key).second) std::abort();
}

void check_unique(const Meta& meta, const std::vector<Comment>& comments) {
  check_unique(meta.extensions);
  for (const Comment& comment : comments) {
    check_unique(comment.extensions);
    if (comment.origin) check_unique(comment.origin->extensions);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Input in{data, size};
  // The same byte gives the ancestor count (modulo 3) and the option bits, so they are not
  // independent: 41 means two ancestors, an empty target and "en".
  const std::uint8_t flags = in.next();
  std::vector<RetainedElement> ancestors;
  const int levels = flags % 3;
  // Ancestors start at depth 8, which leaves them at most four levels of children. They are read
  // before the unit, which gets the bytes that remain, possibly none.
  for (int i = 0; i < levels && in.more(); ++i) ancestors.push_back(build(in, 8));
  RetainedElement unit = build(in, 0);
  // One tree goes through all six pairings of read mode and format, so a single input exercises
  // each of them.
  for (int m = 0; m < 3; ++m) {
    for (bool xliff : {true, false}) {
      std::optional<std::string> target;
      if (flags & 8) target = (flags & 16) ? "de" : "";
      auto converted = convert_captured_unit(ancestors, unit, xliff, (flags & 32) ? "en" : "",
                                             target, static_cast<ReadMode>(m));
      if (!converted.ok()) {
        // Any other error text is a finding. The budget error only ends this pairing, and the next
        // one still runs.
        if (error_text(converted.error()) != kExpandedDataMessage) std::abort();
        continue;
      }
      const Data& out = converted.value();
      check_unique(out.extensions);
      check_unique(out.meta, out.comments);
      for (const auto& [locale, entry] : out.targets) {
        check_unique(entry.extensions);
        check_unique(entry.meta, entry.comments);
      }
      if (out.tags) {
        check_side(out.tags->source_tag_map, out.tags->source_parts, out.source);
        if (xliff && out.target)
          check_side(out.tags->target_tag_map, out.tags->target_parts, *out.target);
      }
      // An entry with codes but no text is checked against an empty string, so its text parts must
      // join to nothing.
      for (const auto& [locale, entry] : out.targets)
        if (entry.tags) check_side(entry.tags->tag_map, entry.tags->parts, entry.text.value_or(""));
    }
  }
  return 0;
}
