/*
 * Checks the round trip of placeholders in translatable text: printf-style placeholders and inline
 * markup are projected to numbered tokens such as {ZORVA_P1}, then either resolved back to what
 * they stood for or turned into literal text. Three pieces of data have to agree throughout: the
 * plain text, a list of text and code parts, and a tag map whose attributes record the projection.
 * The tests climb from namespace choice and token grammar through metadata reading and part
 * indexing to whole units with several targets. Helpers build projected entries by hand, so
 * reading and resolution are tested without projecting first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/model/records.hpp"
#include "zorva/model/vocab.hpp"
#include "zorva/placeholder/literalization.hpp"
#include "zorva/placeholder/namespace.hpp"
#include "zorva/placeholder/projection.hpp"
#include "zorva/placeholder/resolution.hpp"

namespace zorva {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// The result is unwrapped without a check here, so the name has to be one that parse_tie_type
// accepts.
TieType tie(std::string_view name) {
  return parse_tie_type(name).value();
}

// Sets four fields and leaves the rest, such as id, position and order, at their defaults. Tests
// that compare those fields therefore go through a real projection instead.
TieData entry_with(TieType type, Attrs attrs, OptString pair_id = std::nullopt,
                   OptString original = std::nullopt) {
  TieData entry;
  entry.type = type;
  entry.attributes.entries = std::move(attrs);
  entry.pair_id = std::move(pair_id);
  entry.original_text = std::move(original);
  return entry;
}

// A runtime entry as projection writes it, for `original` with sequence n in namespace ZORVA.
TieData runtime_entry(std::uint64_t n, std::string original, std::string token = "") {
  // Passing a token explicitly lets a test make it disagree with the sequence attribute:
  // runtime_entry(2, "%s", "{ZORVA_P1}") claims sequence 2 but carries token 1.
  if (token.empty()) token = projected_token("ZORVA", n);
  return entry_with(kTiePlaceholderStandalone,
                    {{"zorva.placeholder.kind", "runtime"},
                     {"zorva.placeholder.syntax", "c-printf"},
                     {"zorva.placeholder.key", "@0"},
                     {"zorva.placeholder.role", "value"},
                     {"zorva.placeholder.value_type", "string"},
                     {"zorva.placeholder.sequence", std::to_string(n)},
                     {"zorva.placeholder.token", token}},
                    std::nullopt, std::move(original));
}

// The ctype attribute is the one that does not belong to the projection, so tests can see that it
// survives when the zorva.placeholder attributes are taken off again.
TieData inline_entry(std::string_view type, std::uint64_t n, OptString pair_id = std::nullopt) {
  return entry_with(tie(type),
                    {{"ctype", "x-bold"},
                     {"zorva.placeholder.kind", "inline"},
                     {"zorva.placeholder.sequence", std::to_string(n)},
                     {"zorva.placeholder.token", projected_token("ZORVA", n)}},
                    std::move(pair_id));
}

// Assigns the entry list directly, with no check for equal keys. The duplicate-key cases depend on
// this, and so do the tests that look at entry order.
TagMap map_of(std::vector<std::pair<std::string, TieData>> entries) {
  TagMap map;
  map.entries = std::move(entries);
  return map;
}

// A missing attribute yields a marker string, so that a comparison fails with a readable value
// instead of dereferencing null.
std::string attr(const TieData& entry, std::string_view name) {
  const std::string* value = entry.attributes.find(name);
  return value ? *value : "<absent>";
}

SegmentPart text(std::string v) {
  return TextPart{std::move(v)};
}
SegmentPart code(std::string r) {
  return CodePart{std::move(r)};
}

// Comparing the formatted text checks the kind of error together with the key, token or numbers it
// carries.
std::string message(const PlaceholderError& error) {
  return format_placeholder_error(error);
}

// ---- namespace, tokens, metadata, ids

TEST(TokenNamespace, Fnv1aKnownVectors) {
  // With no bytes to mix in, the hash of the empty text is the algorithm's starting value.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(TokenNamespace, ChoiceForTexts) {
  EXPECT_EQ(choose_token_namespace(""), "ZORVA");
  // A namespace counts as occupied when the text contains its probe, here "{ZORVA_P". This text
  // has near misses, one closed too early, one without a brace and one cut off before the P, so
  // the short name stays free.
  EXPECT_EQ(choose_token_namespace("Hello {ZORVA} ZORVA_P1 {ZORVA_"), "ZORVA");
  const std::string text = "x {ZORVA_P1}";
  const std::string ns = choose_token_namespace(text);
  // Six characters for "ZORVA_" and sixteen for a 64-bit hash padded with zeros.
  ASSERT_EQ(ns.size(), 6u + 16u);
  EXPECT_EQ(ns.substr(0, 6), "ZORVA_");
  for (char c : ns.substr(6)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << ns;
  // The choice depends on the text alone. Projecting the same text twice would otherwise give
  // different tokens.
  EXPECT_EQ(ns, choose_token_namespace(text));
  // The result takes 22 characters and a terminator, so 32 bytes are enough. The cast matches the
  // argument to the llX format whatever type std::uint64_t is on the platform.
  char expected[32];
  std::snprintf(expected, sizeof expected, "ZORVA_%016llX",
                static_cast<unsigned long long>(fnv1a_64(text)));
  EXPECT_EQ(ns, expected);
}

// The rungs after the hashed base, reached with a stand-in hash so the text can hold its probes.
TEST(TokenNamespace, LadderNeverTakesAnOccupiedNamespace) {
  // Formatted as sixteen uppercase digits this is 00000000000000AB, the tail of the base below.
  const std::uint64_t hash = 0x00000000000000ABULL;
  const std::string base = "ZORVA_00000000000000AB";
  // Builds a text that occupies the short namespace and each numbered rung from `from` to `to`,
  // both included. probes(2, 5) thus blocks base_2, base_3, base_4 and base_5.
  auto probes = [&](std::uint64_t from, std::uint64_t to) {
    std::string s = "{ZORVA_P1} ";
    for (std::uint64_t i = from; i <= to; ++i) s += "{" + base + "_" + std::to_string(i) + "_P1}";
    return s;
  };
  EXPECT_EQ(choose_token_namespace_with_hash("{ZORVA_P1}", hash), base);
  // The sequence number in the text does not matter: P3 occupies the base just as P1 would.
  // Numbered rungs start at 2.
  EXPECT_EQ(choose_token_namespace_with_hash("{ZORVA_P1}{" + base + "_P3}", hash), base + "_2");
  // A bare "_P}" with no digits is not a valid token, yet it contains the probe and so blocks the
  // base. With 2 to 5 taken as well, the first free rung is 6.
  EXPECT_EQ(choose_token_namespace_with_hash("{" + base + "_P}" + probes(2, 5), hash), base + "_6");
  // A leading zero is not the numbered form.
  EXPECT_EQ(
      choose_token_namespace_with_hash("{ZORVA_P1}{" + base + "_P}{" + base + "_02_P1}", hash),
      base + "_2");

  // Once the base and rungs 2 to 1024 are taken, the next candidate is the byte length of the
  // text. Here that is 31670: 27 for the base token, 11 for the leading token and space, and 31632
  // for the numbered ones.
  std::string all = "{" + base + "_P1}" + probes(2, 1024);
  EXPECT_EQ(choose_token_namespace_with_hash(all, hash), base + "_" + std::to_string(all.size()));

  // A text that also holds the length rung: the ladder goes on instead of colliding.
  std::string crafted;
  // Looks for a text that names its own length. Appending the token changes the length, so the
  // loop repeats until the number written equals the size reached: 31670 adds 33 bytes and gives
  // 31703, and the second pass writes 31703, which has as many digits, and stops.
  for (std::size_t length = all.size();;) {
    crafted = all + "{" + base + "_" + std::to_string(length) + "_P1}";
    if (crafted.size() == length) break;
    length = crafted.size();
  }
  const std::string chosen = choose_token_namespace_with_hash(crafted, hash);
  // With the length rung occupied too, counting resumes just after the 1024 rungs already tried.
  EXPECT_EQ(chosen, base + "_1025");
  // This is the rule the whole ladder serves: the probe of the chosen namespace does not occur in
  // the text, so a token made with it can't be mistaken for text that was already there.
  EXPECT_EQ(crafted.find(token_probe(chosen)), std::string::npos);
}

TEST(ProjectedToken, Grammar) {
  // The defaults let the invalid rows leave out the namespace and number, which are not compared
  // for them.
  struct Case {
    const char* token;
    bool valid;
    const char* ns = "";
    std::uint64_t n = 0;
  };
  // A token splits at its last "_P", so "{ZORVA_P1_P2}" is number 2 in namespace ZORVA_P1. One
  // leading plus sign is accepted, while zero, leading zeros and a minus sign are not. The largest
  // 64-bit number is valid and the one after it is rejected rather than wrapped around.
  const Case cases[] = {
      {"{ZORVA_P1}", true, "ZORVA", 1},
      {"{ZORVA_P+5}", true, "ZORVA", 5},
      {"{ZORVA_P1_P2}", true, "ZORVA_P1", 2},
      {"{ZORVA_0123456789ABCDEF_2_P18446744073709551615}", true, "ZORVA_0123456789ABCDEF_2",
       UINT64_MAX},
      {"{ZORVA_P0}", false},
      {"{ZORVA_P01}", false},
      {"{ZORVA_P}", false},
      {"{ZORVA_P-1}", false},
      {"{ZORVA_P+}", false},
      {"{ZORVA_P++1}", false},
      {"{ZORVA_Px}", false},
      {"{ZORVA_P18446744073709551616}", false},
      {"{OTHER_P1}", false},
      {"ZORVA_P1", false},
      {"{ZORVA_P1", false},
      {"{}", false},
      {"{", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_projected_token(c.token);
    ASSERT_EQ(parsed.ok(), c.valid) << c.token;
    if (c.valid) {
      EXPECT_EQ(parsed->ns, c.ns);
      EXPECT_EQ(parsed->sequence, c.n);
    } else {
      // The message quotes the input whole, with its braces or without them, so a cut-off token
      // shows up as it was written.
      EXPECT_EQ(message(parsed.error()),
                std::string("invalid projected placeholder token \"") + c.token + "\"");
    }
  }
  EXPECT_EQ(projected_token("ZORVA_X_2", 17), "{ZORVA_X_2_P17}");
  // The probe stops before the digits, so a search for it finds malformed tokens as well as valid
  // ones.
  EXPECT_EQ(token_probe("ZORVA"), "{ZORVA_P");
}

TEST(ProjectionMetadata, ReadingRules) {
  // One message covers a missing, repeated or unreadable attribute; it names the entry but not the
  // attribute at fault.
  const std::string breach =
      "tag-map entry \"k\" already contains Zorva placeholder projection metadata";
  struct Case {
    Attrs attrs;
    bool ok;
    bool present = false;
    std::uint64_t sequence = 0;
  };
  // A minimal valid set. The token value is deliberately no token at all: reading the metadata
  // does not check its grammar, which index_text_parts does later.
  const Attrs full = {{"zorva.placeholder.kind", "inline"},
                      {"zorva.placeholder.sequence", "+7"},
                      {"zorva.placeholder.token", "anything"}};
  // Replaces the value of an attribute that `full` already has. With any other name the copy comes
  // back unchanged.
  auto with = [&](std::string name, std::string value) {
    Attrs a = full;
    for (auto& [n, v] : a)
      if (n == name) v = value;
    return a;
  };
  // Appends without looking for an equal name, which is how the rows with a repeated attribute are
  // made.
  auto plus = [&](std::string name, std::string value) {
    Attrs a = full;
    a.emplace_back(std::move(name), std::move(value));
    return a;
  };
  // An unknown name under the prefix, such as "other", does not count as metadata. A known one,
  // even "syntax" alone, makes kind, sequence and token all required. Kind is case-sensitive, and
  // the sequence is an unsigned 64-bit number with an optional plus sign. Zero passes here
  // although no valid token can carry it.
  const Case cases[] = {
      {{}, true, false, 0},
      {{{"zorva.placeholder.other", "x"}, {"ctype", "b"}}, true, false, 0},
      {full, true, true, 7},
      {with("zorva.placeholder.sequence", "0"), true, true, 0},
      {with("zorva.placeholder.sequence", "18446744073709551615"), true, true, UINT64_MAX},
      {plus("zorva.placeholder.syntax", "not checked"), true, true, 7},
      {{{"zorva.placeholder.kind", "inline"}}, false},
      {{{"zorva.placeholder.syntax", "c-printf"}}, false},
      {with("zorva.placeholder.kind", "Inline"), false},
      {with("zorva.placeholder.sequence", ""), false},
      {with("zorva.placeholder.sequence", "+"), false},
      {with("zorva.placeholder.sequence", "-1"), false},
      {with("zorva.placeholder.sequence", "1x"), false},
      {with("zorva.placeholder.sequence", "18446744073709551616"), false},
      {plus("zorva.placeholder.kind", "inline"), false},
      {plus("zorva.placeholder.token", "again"), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ExtensionMap attrs;
    attrs.entries = cases[i].attrs;
    auto read = read_projection_metadata("k", attrs);
    ASSERT_EQ(read.ok(), cases[i].ok) << "case " << i;
    if (!cases[i].ok) {
      EXPECT_EQ(message(read.error()), breach) << "case " << i;
      continue;
    }
    // The result has two layers: an error means broken metadata, while success with an empty
    // optional means the entry was never projected.
    ASSERT_EQ(read->has_value(), cases[i].present) << "case " << i;
    if (cases[i].present) {
      EXPECT_EQ((*read)->sequence, cases[i].sequence);
      EXPECT_EQ((*read)->kind, ProjectionKind::Inline);
      EXPECT_EQ((*read)->token, "anything");
    }
  }
}

// Identifiers are tried in a fixed order: the short form, then one with the hash of the literal
// text, then the hashed one with a counter.
TEST(CodePartIds, CollisionsFallBackToHashedIds) {
  const std::string literal = "Hi %s";
  char hashed[64];
  // The hash is written in lowercase digits here, unlike the uppercase ones of a hashed namespace.
  std::snprintf(hashed, sizeof hashed, "zorva-%016llx-ph-1",
                static_cast<unsigned long long>(fnv1a_64(literal)));

  // The hash depends on the literal text alone, so allocators for the same text can share one
  // cache.
  std::optional<std::uint64_t> cache;
  CodePartIdAllocator fresh(literal, cache);
  EXPECT_EQ(fresh.allocate(1).value(), "zorva-ph-1");
  EXPECT_FALSE(cache.has_value());  // no collision, no hashing

  // Reserving marks an identifier as already used by existing markup, and has to happen before
  // allocate for the collision to be noticed.
  CodePartIdAllocator taken(literal, cache);
  ASSERT_TRUE(taken.reserve("zorva-ph-1"));
  ASSERT_TRUE(taken.reserve("zorva-ph-2"));
  // A taken short form does not lead to the next short number. The identifier keeps sequence 1 and
  // moves to the hashed form.
  EXPECT_EQ(taken.allocate(1).value(), hashed);

  CodePartIdAllocator both(literal, cache);
  ASSERT_TRUE(both.reserve("zorva-ph-1"));
  ASSERT_TRUE(both.reserve(hashed));
  ASSERT_TRUE(both.reserve(std::string(hashed) + "-2"));
  // The counter starts at 2. With the plain hashed form and "-2" both reserved, "-3" is the first
  // one free.
  EXPECT_EQ(both.allocate(1).value(), std::string(hashed) + "-3");
}

// ---- reading parts back, projection

TEST(IndexTextParts, ErrorsInOrder) {
  const TagMap one_runtime = map_of({{"p1", runtime_entry(1, "%s")}});
  // Each row has one deliberate fault, and the exact message shows which check caught it.
  struct Case {
    std::string name;
    std::string text;
    PartList parts;
    TagMap map;
    std::string error;
  };
  // Runtime metadata belongs on the standalone placeholder type. Putting it on an opening tag
  // counts as broken metadata.
  TieData wrong_type = runtime_entry(1, "%s");
  wrong_type.type = tie("b.open");
  // Undoing a runtime placeholder puts its original text back, so an entry without one can't be
  // undone.
  TieData no_original = runtime_entry(1, "%s");
  no_original.original_text.reset();
  // Parts are read in order, and each projected one has to carry the next number, starting at 1.
  // The first token fixes the namespace, so a later {ZORVA_X_P2} is reported as invalid although
  // its grammar is fine. Token number and sequence attribute must both match. When just the
  // attribute differs, the message prints the token's number, hence "expected 1, got 1". An entry
  // that no part refers to is an error even if it was never projected.
  std::vector<Case> cases = {
      {"duplicate key",
       "x",
       {code("a")},
       map_of({{"a", entry_with(tie("b.open"), {})}, {"a", entry_with(tie("b.close"), {})}}),
       "duplicate tag-map key \"a\""},
      {"no parts", "x", {}, one_runtime, "tag-map entry \"p1\" has no code-part reference"},
      {"duplicate reference",
       "{ZORVA_P1}{ZORVA_P1}",
       {code("p1"), code("p1")},
       one_runtime,
       "duplicate code-part reference \"p1\""},
      {"missing entry",
       "x",
       {code("zz")},
       one_runtime,
       "code-part reference \"zz\" has no tag-map entry"},
      {"bad token",
       "{ZORVA_P1",
       {code("p1")},
       map_of({{"p1", runtime_entry(1, "%s", "{ZORVA_P1")}}),
       "invalid projected placeholder token \"{ZORVA_P1\""},
      {"sequence gap",
       "{ZORVA_P1}{ZORVA_P3}",
       {code("a"), code("b")},
       map_of({{"a", runtime_entry(1, "%s")}, {"b", runtime_entry(3, "%d")}}),
       "projected placeholder sequence expected 2, got 3"},
      {"sequence attribute differs",
       "{ZORVA_P1}",
       {code("a")},
       map_of({{"a", runtime_entry(2, "%s", "{ZORVA_P1}")}}),
       "projected placeholder sequence expected 1, got 1"},
      {"two namespaces",
       "{ZORVA_P1}{ZORVA_X_P2}",
       {code("a"), code("b")},
       map_of({{"a", runtime_entry(1, "%s")}, {"b", runtime_entry(2, "%d", "{ZORVA_X_P2}")}}),
       "invalid projected placeholder token \"{ZORVA_X_P2}\""},
      {"runtime of another type",
       "{ZORVA_P1}",
       {code("p1")},
       map_of({{"p1", wrong_type}}),
       "tag-map entry \"p1\" already contains Zorva placeholder projection metadata"},
      {"no original text",
       "{ZORVA_P1}",
       {code("p1")},
       map_of({{"p1", no_original}}),
       "runtime placeholder \"p1\" has no exact original text"},
      {"plain text differs",
       "Hi {ZORVA_P1}!",
       {text("Hi "), code("p1")},
       one_runtime,
       "text parts do not reproduce the associated plain text"},
      {"unreferenced entry",
       "{ZORVA_P1}",
       {code("p1")},
       map_of({{"p1", runtime_entry(1, "%s")}, {"b", entry_with(tie("b.open"), {})}}),
       "tag-map entry \"b\" has no code-part reference"},
  };
  for (const Case& c : cases) {
    auto result = index_text_parts(c.text, c.parts, c.map);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(message(result.error()), c.error) << c.name;
  }
}

// The runtime token turns back into "%s" and merges with the text on both sides, so "x ", "%s" and
// "!" become one part. Inline codes stay as separate parts and keep splitting the text.
TEST(IndexTextParts, UndoesRuntimeAndKeepsInline) {
  const TagMap map = map_of({{"b", inline_entry("b.open", 1, "1")},
                             {"p", runtime_entry(2, "%s")},
                             {"c", inline_entry("b.close", 3, "1")}});
  const PartList parts = {text("a "), code("b"), text("x "), code("p"), text("!"), code("c")};
  auto read = index_text_parts("a {ZORVA_P1}x {ZORVA_P2}!{ZORVA_P3}", parts, map);
  ASSERT_TRUE(read.ok()) << message(read.error());
  // Inline tokens vanish from the literal text, since the markup they stand for had no text there
  // before projection.
  EXPECT_EQ(read->literal_text, "a x %s!");
  EXPECT_EQ(read->items, (PartList{text("a "), code("b"), text("x %s!"), code("c")}));
  // The runtime entry is dropped, as its placeholder is plain text again. The two inline entries
  // keep their order and lose just the projection attributes.
  ASSERT_EQ(read->retained_tag_map.size(), 2u);
  EXPECT_EQ(read->retained_tag_map.entries[0].first, "b");
  EXPECT_EQ(read->retained_tag_map.entries[0].second.attributes.entries,
            (Attrs{{"ctype", "x-bold"}}));
  EXPECT_EQ(read->retained_tag_map.entries[1].first, "c");
}

TEST(ProjectParts, InlineProjection) {
  const TagMap map = map_of({{"1", entry_with(tie("b.open"), {{"ctype", "x-bold"}})}});
  const PartList parts = {text("a"), code("1"), text("b")};
  ProjectionOptions options;
  // Detection of runtime placeholders is switched off so that the numbering comes from inline
  // markup alone.
  options.runtime_placeholders = false;

  auto on = project_parts("ab", parts, map, options);
  ASSERT_TRUE(on.ok()) << message(on.error());
  EXPECT_EQ(on->text, "a{ZORVA_P1}b");
  // Inline projection changes the text and the entry but not the parts: the code part still refers
  // to key "1", and the token is recorded in that entry.
  EXPECT_EQ(on->parts, parts);
  EXPECT_EQ(on->token_namespace, "ZORVA");
  // The projection attributes are appended after the existing ones, whose order is kept.
  EXPECT_EQ(on->tag_map.entries[0].second.attributes.entries,
            (Attrs{{"ctype", "x-bold"},
                   {"zorva.placeholder.kind", "inline"},
                   {"zorva.placeholder.sequence", "1"},
                   {"zorva.placeholder.token", "{ZORVA_P1}"}}));

  // Projecting the projection again gives the same result.
  auto again = project_parts(on->text, on->parts, on->tag_map, options);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *on);

  // With inline projection off too, there is nothing to project and text, parts and map come back
  // as given.
  options.inline_placeholders = false;
  auto off = project_parts("ab", parts, map, options);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->text, "ab");
  EXPECT_EQ(off->parts, parts);
  EXPECT_EQ(off->tag_map, map);
  // Turning inline projection off undoes an earlier inline projection.
  auto undone = project_parts(on->text, on->parts, on->tag_map, options);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(*undone, *off);
}

// Here the part refers to a missing entry and entry "1" has no part. Since no entry carries
// projection metadata, the input is handed back unchanged instead of being refused.
TEST(ProjectParts, InconsistentUnprojectedMarkupComesBackAsItWas) {
  const TagMap map = map_of({{"1", entry_with(tie("b.open"), {})}});
  const PartList parts = {text("a"), code("missing")};
  auto result = project_parts("a", parts, map, ProjectionOptions{});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->text, "a");
  EXPECT_EQ(result->parts, parts);
  EXPECT_EQ(result->tag_map, map);

  // The same dangling reference is an error once an entry is projected, because the tokens in the
  // text can then no longer be matched reliably to their entries.
  const TagMap projected = map_of({{"p1", runtime_entry(1, "%s")}});
  auto refused =
      project_parts("{ZORVA_P1}", {code("p1"), code("missing")}, projected, ProjectionOptions{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(message(refused.error()), "code-part reference \"missing\" has no tag-map entry");
}

TEST(ProjectParts, RuntimeProjection) {
  // Starts from plain text without any markup, so parts and tag map are built from the detected
  // placeholders alone.
  auto projected = project_text_placeholders("Hi %s and %d", PlaceholderOptions{});
  ASSERT_TRUE(projected.ok()) << message(projected.error());
  EXPECT_EQ(projected->text, "Hi {ZORVA_P1} and {ZORVA_P2}");
  EXPECT_EQ(projected->parts,
            (PartList{text("Hi "), code("zorva-ph-1"), text(" and "), code("zorva-ph-2")}));
  ASSERT_EQ(projected->tag_map.size(), 2u);
  const TieData& first = projected->tag_map.entries[0].second;
  const TieData& second = projected->tag_map.entries[1].second;
  EXPECT_EQ(first.id, "zorva-ph-1");
  EXPECT_EQ(first.type, kTiePlaceholderStandalone);
  // The sequence counts from 1 and matches the number in the token. The key "@0" is given to a
  // placeholder that names none, and counts from 0.
  EXPECT_EQ(first.attributes.entries, (Attrs{{"zorva.placeholder.kind", "runtime"},
                                             {"zorva.placeholder.syntax", "c-printf"},
                                             {"zorva.placeholder.key", "@0"},
                                             {"zorva.placeholder.role", "value"},
                                             {"zorva.placeholder.value_type", "string"},
                                             {"zorva.placeholder.sequence", "1"},
                                             {"zorva.placeholder.token", "{ZORVA_P1}"}}));
  EXPECT_EQ(first.original_text, "%s");
  EXPECT_EQ(second.original_text, "%d");
  EXPECT_EQ(second.attributes.entries[2].second, "@1");
  // Positions refer to the literal text, not the projected one. In "Hi %s and %d" the "%d" starts
  // at 10, while its token starts at 18.
  EXPECT_EQ(first.position, 3);
  EXPECT_EQ(second.position, 10);
  EXPECT_EQ(first.order, 0);
  EXPECT_EQ(second.order, 1);

  // With runtime projection off, an earlier runtime projection is undone.
  ProjectionOptions runtime_off;
  // Inline projection stays on, but there is no inline markup here to receive a token.
  runtime_off.runtime_placeholders = false;
  auto undone = project_parts(projected->text, projected->parts, projected->tag_map, runtime_off);
  ASSERT_TRUE(undone.ok()) << message(undone.error());
  EXPECT_EQ(undone->text, "Hi %s and %d");
  // The restored placeholders merge with their neighbours into a single text part, and the map
  // ends up empty.
  EXPECT_EQ(undone->parts, (PartList{text("Hi %s and %d")}));
  EXPECT_TRUE(undone->tag_map.empty());
  // A namespace is reported even though no token was written with it.
  EXPECT_EQ(undone->token_namespace, "ZORVA");

  PlaceholderOptions one;
  // Two placeholders against a limit of one give an error, not a result with just the first one
  // projected.
  one.max_occurrences = 1;
  auto limited = project_text_placeholders("%s %d", one);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(message(limited.error()), "placeholder occurrence limit 1 exceeded");
}

TEST(ProjectParts, MixedInlineAndRuntime) {
  // Inline code "1" sits between the two printf placeholders and adds nothing to the plain text,
  // which is why the text below is "a %s%d".
  const TagMap map = map_of({{"1", entry_with(tie("custom.standalone"), {})}});
  const PartList parts = {text("a %s"), code("1"), text("%d")};
  auto projected = project_parts("a %s%d", parts, map, ProjectionOptions{});
  ASSERT_TRUE(projected.ok()) << message(projected.error());
  // Both kinds share one numbering in reading order: "%s" is 1, the inline code 2 and "%d" 3.
  EXPECT_EQ(projected->text, "a {ZORVA_P1}{ZORVA_P2}{ZORVA_P3}");
  ASSERT_EQ(projected->tag_map.size(), 3u);
  // The entry that was there keeps its place and the runtime entries follow it, so map order is
  // not token order. New identifiers use the shared sequence number, which is why there is a
  // "zorva-ph-3" but no "zorva-ph-2".
  EXPECT_EQ(projected->tag_map.entries[0].first, "1");
  EXPECT_EQ(projected->tag_map.entries[1].first, "zorva-ph-1");
  EXPECT_EQ(projected->tag_map.entries[2].first, "zorva-ph-3");
  // Counted in "a %s%d", the placeholders start at 2 and 4. The inline code between them takes up
  // no room.
  EXPECT_EQ(projected->tag_map.entries[1].second.position, 2);
  EXPECT_EQ(projected->tag_map.entries[2].second.position, 4);
  EXPECT_EQ(attr(projected->tag_map.entries[0].second, "zorva.placeholder.sequence"), "2");

  // Projecting again gives an equal result, identifiers and numbers included, so a caller may
  // repeat the step.
  auto again =
      project_parts(projected->text, projected->parts, projected->tag_map, ProjectionOptions{});
  ASSERT_TRUE(again.ok()) << message(again.error());
  EXPECT_EQ(*again, *projected);
}

// ---- resolution

Data projected_unit(std::string target) {
  // Text, parts and map have to agree, or resolution refuses the source. The target gets neither
  // parts nor map of its own, so its tokens are looked up among the source's entries.
  Data unit("Hi {ZORVA_P1} {ZORVA_P2}");
  unit.target = std::move(target);
  Tags tags;
  tags.source_tag_map =
      map_of({{"zorva-ph-1", runtime_entry(1, "%s")}, {"zorva-ph-2", runtime_entry(2, "%d")}});
  tags.source_parts = {text("Hi "), code("zorva-ph-1"), text(" "), code("zorva-ph-2")};
  unit.tags = std::move(tags);
  return unit;
}

TEST(ResolveUnit, RestoresSourceAndTargets) {
  // The target swaps the two tokens. Runtime placeholders may appear in any order, as long as each
  // is there exactly once.
  Data unit = projected_unit("Salut {ZORVA_P2} {ZORVA_P1}");
  TargetData de;
  de.text = "Hallo {ZORVA_P1} {ZORVA_P2}";
  TargetData untouched;
  untouched.text = "no tokens";
  unit.targets = {{"de", de}, {"it", untouched}};
  // Kept to show that resolution returns a new unit and leaves its argument alone.
  const Data before = unit;

  auto resolved = resolve_unit_data(unit);
  ASSERT_TRUE(resolved.ok()) << message(resolved.error());
  EXPECT_EQ(unit, before);
  EXPECT_EQ(resolved->source, "Hi %s %d");
  EXPECT_EQ(resolved->tags->source_parts, (PartList{text("Hi %s %d")}));
  EXPECT_TRUE(resolved->tags->source_tag_map.empty());
  EXPECT_EQ(resolved->target, "Salut %d %s");
  EXPECT_EQ(resolved->tags->target_parts, (PartList{text("Salut %d %s")}));
  EXPECT_EQ(resolved->targets[0].second.text, "Hallo %s %d");
  // The "de" target came without markup and now has parts, since its tokens were resolved through
  // the source's entries.
  EXPECT_EQ(resolved->targets[0].second.tags->parts, (PartList{text("Hallo %s %d")}));
  // A target that contains no token is returned as it was, without added markup.
  EXPECT_EQ(resolved->targets[1].second, untouched);
}

TEST(ResolveUnit, TargetErrors) {
  struct Case {
    std::string target;
    std::string error;
  };
  // Once a target uses the source's namespace, each source token has to occur exactly once. In the
  // second row P2 is missing as well, but the unknown P3 is what gets reported. Malformed tokens
  // with the right probe are errors too, not ordinary text.
  const Case cases[] = {
      {"{ZORVA_P1} {ZORVA_P1} {ZORVA_P2}",
       "translated target repeats projected placeholder token \"{ZORVA_P1}\""},
      {"{ZORVA_P3} {ZORVA_P1}",
       "translated target contains unknown projected placeholder token \"{ZORVA_P3}\""},
      {"{ZORVA_P2}", "translated target is missing projected placeholder token \"{ZORVA_P1}\""},
      {"Salut {ZORVA_P1", "invalid projected placeholder token \"{ZORVA_P1\""},
      {"{ZORVA_P01} x", "invalid projected placeholder token \"{ZORVA_P01}\""},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_unit_data(projected_unit(c.target));
    ASSERT_FALSE(resolved.ok()) << c.target;
    EXPECT_EQ(message(resolved.error()), c.error) << c.target;
  }
  // An unclosed token is reported with at most 128 characters from the probe on.
  auto long_tail = resolve_unit_data(projected_unit("{ZORVA_P1" + std::string(300, 'e')));
  ASSERT_FALSE(long_tail.ok());
  // "{ZORVA_P1" has 9 characters, so 119 of the 300 trailing ones fit into the 128.
  EXPECT_EQ(long_tail.error().text, "{ZORVA_P1" + std::string(119, 'e'));
  // No token of the source's namespace at all: accepted as it is.
  auto plain = resolve_unit_data(projected_unit("Salut"));
  // Missing tokens are an error just when the target has at least one. A translation that dropped
  // them all is accepted.
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->target, "Salut");
  EXPECT_TRUE(plain->tags->target_parts.empty());
}

TEST(ResolveUnit, InlinePairsKeepTheirOrder) {
  // The opening and closing codes share pair id "p", which ties their order in the target
  // together. The " %s" was left unprojected and has to pass through as ordinary text.
  auto unit_with = [](std::string target) {
    Data unit("{ZORVA_P1}bold{ZORVA_P2} %s");
    unit.target = std::move(target);
    Tags tags;
    tags.source_tag_map =
        map_of({{"b1", inline_entry("b.open", 1, "p")}, {"b2", inline_entry("b.close", 2, "p")}});
    tags.source_parts = {code("b1"), text("bold"), code("b2"), text(" %s")};
    unit.tags = std::move(tags);
    return unit;
  };
  auto good = resolve_unit_data(unit_with("x{ZORVA_P1}gras{ZORVA_P2}"));
  ASSERT_TRUE(good.ok()) << message(good.error());
  EXPECT_EQ(good->source, "bold %s");
  EXPECT_EQ(good->tags->source_parts,
            (PartList{code("b1"), text("bold"), code("b2"), text(" %s")}));
  EXPECT_EQ(good->target, "xgras");
  // Inline tokens leave the target text but live on as code parts that use the source's keys, with
  // cleaned copies of the entries in the target's own map.
  EXPECT_EQ(good->tags->target_parts, (PartList{text("x"), code("b1"), text("gras"), code("b2")}));
  ASSERT_EQ(good->tags->target_tag_map.size(), 2u);
  EXPECT_EQ(good->tags->target_tag_map.entries[0].second.attributes.entries,
            (Attrs{{"ctype", "x-bold"}}));

  // Unlike runtime placeholders, a pair can't be swapped: the closing token comes first here, and
  // the error names it.
  auto reversed = resolve_unit_data(unit_with("{ZORVA_P2}x{ZORVA_P1}"));
  ASSERT_FALSE(reversed.ok());
  EXPECT_EQ(message(reversed.error()),
            "translated target places projected inline token \"{ZORVA_P2}\" in an invalid order");
  auto unclosed = resolve_unit_data(unit_with("{ZORVA_P1}x"));
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(message(unclosed.error()),
            "translated target is missing projected placeholder token \"{ZORVA_P2}\"");
}

TEST(ResolveUnit, SegmentsWithOwnMarkupAndMissingText) {
  Data unit = projected_unit("{ZORVA_P1}{ZORVA_P2}");
  TargetData own;
  own.text = "Ciao {ZORVA_P1}";
  // Token 1 means "%x" in this target but "%s" in the source, so the expected text shows which map
  // was used.
  own.tags = TargetTags{map_of({{"q", runtime_entry(1, "%x")}}), {text("Ciao "), code("q")}};
  unit.targets = {{"it", own}};
  auto resolved = resolve_unit_data(unit);
  ASSERT_TRUE(resolved.ok()) << message(resolved.error());
  EXPECT_EQ(resolved->targets[0].second.text, "Ciao %x");  // its own entry, not the source's

  // This target has a map entry but neither text nor parts. It is refused, and with it the whole
  // unit, instead of being skipped.
  TargetData empty;
  empty.tags = TargetTags{map_of({{"q", entry_with(tie("b.open"), {})}}), {}};
  unit.targets = {{"it", empty}};
  auto refused = resolve_unit_data(unit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(message(refused.error()), "text parts do not reproduce the associated plain text");

  // Without unit tags only segments with their own markup change.
  Data bare("Hi {ZORVA_P1}");
  // Without tags on the unit there is no entry that gives this token a meaning, so it is treated
  // as ordinary text.
  bare.target = "Salut {ZORVA_P1}";
  bare.targets = {{"it", own}};
  auto untagged = resolve_unit_data(bare);
  ASSERT_TRUE(untagged.ok());
  EXPECT_EQ(untagged->source, "Hi {ZORVA_P1}");
  EXPECT_EQ(untagged->target, "Salut {ZORVA_P1}");
  EXPECT_EQ(untagged->targets[0].second.text, "Ciao %x");
}

// ---- literalization

TEST(LiteralizeUnit, TokensBecomeText) {
  // Literalization is the counterpart of resolution: the tokens stay in the text as they are, and
  // the markup that made them stand for something is removed.
  Data unit = projected_unit("Salut {ZORVA_P2} {ZORVA_P1}");
  TargetData de;
  de.text = "Hallo {ZORVA_P1}";
  de.tags = TargetTags{map_of({{"b", inline_entry("b.open", 1)}}), {text("Hallo "), code("b")}};
  unit.targets = {{"de", de}};
  auto literal = literalize_unit_data(unit);
  ASSERT_TRUE(literal.ok()) << message(literal.error());
  EXPECT_EQ(literal->source, "Hi {ZORVA_P1} {ZORVA_P2}");
  EXPECT_EQ(literal->tags->source_parts, (PartList{text("Hi {ZORVA_P1} {ZORVA_P2}")}));
  EXPECT_TRUE(literal->tags->source_tag_map.empty());
  EXPECT_EQ(literal->target, "Salut {ZORVA_P2} {ZORVA_P1}");
  EXPECT_EQ(literal->targets[0].second.text, "Hallo {ZORVA_P1}");
  // The inline code becomes text as well and its entry goes, whereas resolution would have kept it
  // as a code part.
  EXPECT_EQ(literal->targets[0].second.tags->parts, (PartList{text("Hallo {ZORVA_P1}")}));
  EXPECT_TRUE(literal->targets[0].second.tags->tag_map.empty());

  // Markup without projection attributes is left alone, consistent or not.
  const TagMap plain = map_of({{"x", entry_with(tie("b.open"), {})}});
  auto untouched = literalize_text_parts("abc", {code("nope")}, plain);
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(untouched->parts, (PartList{code("nope")}));
  EXPECT_EQ(untouched->tag_map, plain);
}

TEST(LiteralizeUnit, Errors) {
  // The original text is never put back here, so this entry is accepted by literalization although
  // index_text_parts rejects it.
  TieData no_original = runtime_entry(1, "%s");
  no_original.original_text.reset();
  struct Case {
    std::string name;
    std::string text;
    PartList parts;
    TagMap map;
    std::string error;  // empty: succeeds
  };
  // Apart from the first row these checks match the ones for reading parts back, so a text with
  // inconsistent markup is refused and not turned into literal text halfway.
  const std::vector<Case> cases = {
      {"missing original is fine", "{ZORVA_P1}", {code("a")}, map_of({{"a", no_original}}), ""},
      {"duplicate key",
       "{ZORVA_P1}",
       {code("a")},
       map_of({{"a", runtime_entry(1, "%s")}, {"a", runtime_entry(1, "%s")}}),
       "duplicate tag-map key \"a\""},
      {"no parts",
       "{ZORVA_P1}",
       {},
       map_of({{"a", runtime_entry(1, "%s")}}),
       "tag-map entry \"a\" has no code-part reference"},
      {"duplicate reference",
       "{ZORVA_P1}{ZORVA_P1}",
       {code("a"), code("a")},
       map_of({{"a", runtime_entry(1, "%s")}}),
       "duplicate code-part reference \"a\""},
      {"missing entry",
       "{ZORVA_P1}",
       {code("a"), code("b")},
       map_of({{"a", runtime_entry(1, "%s")}}),
       "code-part reference \"b\" has no tag-map entry"},
      {"metadata breach",
       "x",
       {code("a")},
       map_of({{"a", entry_with(tie("b.open"), {{"zorva.placeholder.kind", "inline"}})}}),
       "tag-map entry \"a\" already contains Zorva placeholder projection metadata"},
      {"bad token",
       "{ZORVA_P0}",
       {code("a")},
       map_of({{"a", runtime_entry(1, "%s", "{ZORVA_P0}")}}),
       "invalid projected placeholder token \"{ZORVA_P0}\""},
      {"sequence 1, 3",
       "{ZORVA_P1}{ZORVA_P3}",
       {code("a"), code("b")},
       map_of({{"a", runtime_entry(1, "%s")}, {"b", runtime_entry(3, "%d")}}),
       "projected placeholder sequence expected 2, got 3"},
      {"two namespaces",
       "{ZORVA_P1}{ZORVA_Y_P2}",
       {code("a"), code("b")},
       map_of({{"a", runtime_entry(1, "%s")}, {"b", runtime_entry(2, "%d", "{ZORVA_Y_P2}")}}),
       "invalid projected placeholder token \"{ZORVA_Y_P2}\""},
      {"plain text differs",
       "other",
       {code("a")},
       map_of({{"a", runtime_entry(1, "%s")}}),
       "text parts do not reproduce the associated plain text"},
      {"unreferenced entry",
       "{ZORVA_P1}",
       {code("a")},
       map_of({{"a", runtime_entry(1, "%s")}, {"z", entry_with(tie("b.open"), {})}}),
       "tag-map entry \"z\" has no code-part reference"},
  };
  for (const Case& c : cases) {
    auto result = literalize_text_parts(c.text, c.parts, c.map);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(message(result.error()), c.error) << c.name;
  }
}

// ---- units

TEST(ProjectUnit, KeepOrDropTags) {
  // There is no placeholder and no markup, so the unit comes back equal and gains no empty tags.
  Data plain("Hello");
  plain.target = "Bonjour";
  auto unchanged = project_unit_data(plain, ProjectionOptions{});
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(*unchanged, plain);

  Data unit("Hi %s");
  TargetData fr;
  fr.text = "Salut %s";
  // Prepared here but added to the unit further down: it has an entry but no text, the same
  // contradiction that resolution refuses.
  TargetData bare;
  bare.tags = TargetTags{map_of({{"q", entry_with(tie("b.open"), {})}}), {}};
  unit.targets = {{"fr", fr}};
  auto projected = project_unit_data(unit, ProjectionOptions{});
  ASSERT_TRUE(projected.ok()) << message(projected.error());
  EXPECT_EQ(projected->source, "Hi {ZORVA_P1}");
  ASSERT_TRUE(projected->tags);
  EXPECT_EQ(projected->tags->source_parts, (PartList{text("Hi "), code("zorva-ph-1")}));
  // Tags were created for the source. The unit has no main target, so the target parts stay empty.
  EXPECT_TRUE(projected->tags->target_parts.empty());
  EXPECT_EQ(projected->targets[0].second.text, "Salut {ZORVA_P1}");

  ProjectionOptions no_targets;
  // With targets excluded, "Salut %s" stays as it is even though the source is still projected.
  no_targets.project_targets = false;
  auto source_only = project_unit_data(unit, no_targets);
  ASSERT_TRUE(source_only.ok());
  EXPECT_EQ(source_only->targets, unit.targets);

  unit.targets.emplace_back("de", bare);
  // A single inconsistent target makes the projection of the whole unit fail, so the caller never
  // gets a partly projected unit.
  auto refused = project_unit_data(unit, ProjectionOptions{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(message(refused.error()), "text parts do not reproduce the associated plain text");
}

TEST(ProjectUnit, ReaderFormFollowsUnitFlags) {
  ProjectionOptions options;
  options.placeholder.auto_detect = false;  // nothing would be found without the flags
  Data unit("%(n)d items");
  // The flag turns the named syntax on for this unit, which makes "%(n)d" detectable although
  // auto-detection is off.
  unit.extensions.entries = {{"flags", "python-format"}};
  auto projected = project_unit_placeholders(unit, options);
  ASSERT_TRUE(projected.ok()) << message(projected.error());
  EXPECT_EQ(projected->source, "{ZORVA_P1} items");
  EXPECT_EQ(attr(projected->tags->source_tag_map.entries[0].second, "zorva.placeholder.syntax"),
            "python-percent");

  // A negated flag keeps its syntax out of auto-detection for that unit only.
  Data negated("%s and {name}");
  // Flags are a comma-separated list. "fuzzy" names no syntax and has no effect here.
  negated.extensions.entries = {{"flags", "fuzzy, no-c-format"}};
  auto kept_out = project_unit_placeholders(negated, ProjectionOptions{});
  ASSERT_TRUE(kept_out.ok()) << message(kept_out.error());
  // "%s" stays literal and takes no number, so {name} becomes token 1. With the flags cleared it
  // becomes token 2.
  EXPECT_EQ(kept_out->source, "%s and {ZORVA_P1}");
  negated.extensions.entries.clear();
  EXPECT_EQ(project_unit_placeholders(negated, ProjectionOptions{})->source,
            "{ZORVA_P1} and {ZORVA_P2}");

  // With both kinds of projection off the unit comes back equal, whatever its flags say.
  options.runtime_placeholders = false;
  options.inline_placeholders = false;
  auto untouched = project_unit_placeholders(unit, options);
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(*untouched, unit);
}

}  // namespace
}  // namespace zorva
