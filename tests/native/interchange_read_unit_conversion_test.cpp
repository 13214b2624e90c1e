// Conversion of complex XLIFF / TMX units into interchange units: inline markup, TMX properties and
// notes, XLIFF notes, context groups and modules, and the gettext plural of a family unit.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interchange/read/inline_markup.hpp"
#include "interchange/read/unit_conversion_tree.hpp"
#include "zorva/interchange/read/gettext_plural.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/interchange/read/unit_conversion.hpp"
#include "zorva/xml/byte_source.hpp"

namespace zorva {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Wraps the pairs as they stand and does not merge repeated keys, which the plural test needs for
// its repeated gettext_index.
ExtensionMap ext(Pairs pairs) {
  return ExtensionMap{std::move(pairs)};
}

// The full mode reads everything, the text mode skips properties and metadata, and the third mode
// adds only the status to the text mode.
constexpr ReadMode kFull{0}, kText{1}, kTextStatus{2};

// Builds retained trees as the reader keeps them: X("source")("Hello ")(X("g", {{"id",
// "1"}})("b")).
struct X {
  // The tree built so far. It owns its children, so it can be moved but not copied.
  RetainedElement element;

  explicit X(std::string name, AttributeList attributes = {}) {
    element.name = std::move(name);
    element.attributes = std::move(attributes);
  }
  // Joins neighbouring texts into one node, as the retained context does. A tree built here
  // therefore has the same shape as one that was read.
  X&& operator()(std::string text) && {
    if (!element.children.empty() && element.children.back().is_text()) {
      element.children.back().text += text;
    } else {
      RetainedNode node;
      node.text = std::move(text);
      element.children.push_back(std::move(node));
    }
    return std::move(*this);
  }
  // Takes the child's tree over; the child is empty afterwards. The call changes this object in
  // place and returns a reference to it, so a chain has to be consumed within the same expression.
  X&& operator()(X&& child) && {
    RetainedNode node;
    node.element = std::make_unique<RetainedElement>(std::move(child.element));
    element.children.push_back(std::move(node));
    return std::move(*this);
  }
  // Lets a finished chain initialise a RetainedElement. It moves the tree out before the temporary
  // builder is destroyed.
  operator RetainedElement() && { return std::move(element); }
};

std::string tie(TieType type) {
  return std::string(tie_type_name(type));
}

// A compact picture of parts: "t:Hello |c0|t:!".
std::string parts_text(const PartList& parts) {
  // Code parts print as their reference, such as c0, which is also the key of the matching tag-map
  // entry.
  std::string out;
  for (const SegmentPart& part : parts) {
    if (!out.empty()) out += '|';
    if (const auto* text = std::get_if<TextPart>(&part))
      out += "t:" + text->value;
    else
      out += std::get<CodePart>(part).ref;
  }
  return out;
}

// A compact picture of a tag-map entry: "b.open p0 @6 g [original text]".
std::string tie_text(const TieData& t) {
  // A missing pair id or name prints as a dash. The brackets appear only when there is an original
  // text, so a missing text and an empty one look different.
  std::string out = tie(t.type);
  out += ' ';
  out += t.pair_id.value_or("-");
  out += " @" + std::to_string(t.position);
  out += ' ' + t.original_name.value_or("-");
  if (t.original_text) out += " [" + *t.original_text + "]";
  return out;
}

// Besides the picture, this checks each entry: its key must equal its id, and the id must be c
// followed by its order number. Every test that calls it gets these checks too.
std::vector<std::string> ties(const TagMap& map) {
  std::vector<std::string> out;
  for (const auto& [key, t] : map.entries) {
    EXPECT_EQ(key, t.id);
    EXPECT_EQ(key, "c" + std::to_string(t.order));
    out.push_back(tie_text(t));
  }
  return out;
}

// Starts with no inherited namespaces and a full budget, so charges do not matter to the callers.
// A failure is recorded and an empty content returned, which lets the calling test go on.
SegmentContent segment(const RetainedElement& element, InlineMode mode,
                       const unit_tree::DataRefs& refs = {}) {
  unit_tree::Scope scope;
  std::uint64_t budget = kExpandedDataBudget;
  auto content = segment_parts_from_xml(&element, mode, scope, refs, budget);
  EXPECT_TRUE(content.ok());
  return content.ok() ? std::move(content.value()) : SegmentContent{};
}

// ---- the plural of a gettext plural family unit

TEST(PluralFamilyKey, NeedsBothKeysAndCopiesTheirValues) {
  struct Case {
    Pairs extensions;
    std::optional<Plural> expected;
  };
  // The plural text becomes the variant, and the index is kept as an extension rather than a
  // number, exactly as written.
  auto plural = [](std::string variant, std::string index) {
    Plural p;
    p.variant = std::move(variant);
    p.extensions.entries.emplace_back("gettext_index", std::move(index));
    return p;
  };
  // Both keys must be present in their exact spelling, so Gettext_index does not count. Presence
  // is enough: an empty plural text and the index " two " are both copied without trimming or
  // parsing.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"gettext_index", "1"}}, std::nullopt},
      {{{"po_msgid_plural", "files"}}, std::nullopt},
      {{{"Gettext_index", "1"}, {"po_msgid_plural", "files"}}, std::nullopt},
      {{{"gettext_index", "1"}, {"po_msgid_plural", "files"}}, plural("files", "1")},
      {{{"po_msgid_plural", ""}, {"flags", "fuzzy"}, {"gettext_index", " two "}},
       plural("", " two ")},
      // a repeated key: the later value counts
      {{{"gettext_index", "1"}, {"po_msgid_plural", "a"}, {"gettext_index", "2"}},
       plural("a", "2")},
  };
  for (const Case& c : cases) {
    // The same cases run through the plain pair list and the extension map, so both overloads must
    // agree, also on repeated keys.
    EXPECT_EQ(plural_family_key(c.extensions), c.expected);
    EXPECT_EQ(plural_family_key(ext(c.extensions)), c.expected);
  }
  std::unordered_map<std::string, std::string> map{{"gettext_index", "0"},
                                                   {"po_msgid_plural", "apples"}};
  EXPECT_EQ(plural_family_key(map), plural("apples", "0"));
}

// ---- gettext finishing step

TEST(FinalizePoUnit, PluralFlagsAndExtractedCommentKeys) {
  Data unit;
  unit.status = TranslationStatus::Translated;
  // The flags carry stray blanks and a tab around the comma, so fuzzy is found only if each flag
  // is trimmed.
  unit.extensions = ext({{"po_msgid_plural", "files"},
                         {"gettext_index", "1"},
                         {"flags", "c-format ,  fuzzy\t"},
                         {"po_msgctxt", "menu"}});
  Comment extracted;
  extracted.context = "shown in the menu";
  extracted.context_key = "old";
  extracted.extensions = ext({{"po_comment_kind", "extracted"}});
  Comment translator;
  translator.context = "check";
  translator.extensions = ext({{"po_comment_kind", "translator"}});
  Comment plain;
  plain.context = "note";
  unit.comments = {extracted, translator, plain};

  // This step reads what earlier steps left in the extensions. The plural is built from two keys,
  // the fuzzy flag lowers the status from translated to draft, and the message context becomes the
  // key of extracted comments, replacing old. The translator's comment and the one without a kind
  // keep no key.
  finalize_po_unit(unit);
  ASSERT_TRUE(unit.plural);
  EXPECT_EQ(unit.plural->variant, "files");
  EXPECT_EQ(unit.plural->extensions, ext({{"gettext_index", "1"}}));
  EXPECT_EQ(unit.status, TranslationStatus::Draft);
  EXPECT_EQ(unit.comments[0].context_key, "menu");
  EXPECT_EQ(unit.comments[1].context_key, std::nullopt);
  EXPECT_EQ(unit.comments[2].context_key, std::nullopt);
}

TEST(FinalizePoUnit, FlagsWithoutFuzzyAndNoContext) {
  // Flags are split at commas and compared as whole words after trimming, so no-fuzzy and
  // fuzzy-ish do not match, and empty pieces are harmless.
  const std::pair<std::string, bool> cases[] = {
      {"c-format", false}, {"fuzzy", true},         {"no-fuzzy", false}, {"c-format,fuzzy", true},
      {" fuzzy ,", true},  {"fuzzy-ish, x", false}, {"", false},         {",,", false},
  };
  for (const auto& [flags, draft] : cases) {
    Data unit;
    unit.status = TranslationStatus::Approved;
    unit.extensions = ext({{"flags", flags}});
    Comment extracted;
    extracted.extensions = ext({{"po_comment_kind", "extracted"}});
    // Without a po_msgctxt entry there is nothing to copy, so the existing key must survive.
    extracted.context_key = "kept";
    unit.comments = {extracted};
    finalize_po_unit(unit);
    EXPECT_EQ(unit.status, draft ? TranslationStatus::Draft : TranslationStatus::Approved) << flags;
    EXPECT_EQ(unit.plural, std::nullopt);
    EXPECT_EQ(unit.comments[0].context_key, "kept");
  }
}

// ---- TMX property vocabulary

TEST(TmxVocabulary, PoPropertyKeysAndStatusRanks) {
  // The types are matched in lower case only. The two comment types give no key because they are
  // turned into comments, not extensions.
  const std::pair<std::string_view, std::optional<std::string_view>> keys[] = {
      {"x-po-msgid", "po_msgid"},
      {"x-po-msgid-plural", "po_msgid_plural"},
      {"x-po-msgctxt", "po_msgctxt"},
      {"x-po-flags", "flags"},
      {"x-po-references", "references"},
      {"x-po-previous", "po_previous"},
      {"x-po-entry-index", "po_entry_index"},
      {"x-po-plural-index", "gettext_index"},
      {"X-PO-MSGID", std::nullopt},
      {"x-po-translator-comment", std::nullopt},
      {"x-po-autocomment", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, key] : keys) EXPECT_EQ(po_property_key(type), key) << type;
  // Ranks order the statuses when a unit carries several, with the highest one winning. Zero means
  // that the word is not a status; capitals count as a different word here, so callers must
  // lower-case it first.
  const std::pair<std::string_view, unsigned> ranks[] = {
      {"new", 1},      {"rejected", 2}, {"draft", 3},   {"translated", 4},
      {"reviewed", 5}, {"approved", 6}, {"unknown", 0}, {"Approved", 0},
  };
  for (const auto& [word, rank] : ranks) EXPECT_EQ(status_rank(word), rank) << word;
}

TEST(TmxVocabulary, InsertExtensionJoinsPreviousLines) {
  ExtensionMap map;
  // The writer works on the map it was given, so the result is read from map itself.
  unit_tree::ExtensionWriter writer(map);
  writer.insert("po_previous", "a");
  writer.insert("flags", "x");
  // Only po_previous collects its values, one per line. Another key that is written twice takes
  // the later value, and both keep the place of their first insertion.
  writer.insert("po_previous", "b");
  writer.insert("flags", "y");
  EXPECT_EQ(map, ext({{"po_previous", "a\nb"}, {"flags", "y"}}));
}

TEST(TmxVocabulary, CommentDedupe) {
  Comment plain;
  plain.context = "same";
  Comment kind = plain;
  kind.extensions = ext({{"po_comment_kind", "translator"}});
  Comment other;
  other.context = "other";
  const std::unordered_set<std::string_view> none;
  // The set holds texts already present as comments of a known kind. A plain comment with the same
  // text is dropped, but one that has its own extensions survives, since dropping it would lose
  // them.
  const std::unordered_set<std::string_view> set{"same"};
  EXPECT_TRUE(comment_survives_dedupe(none, plain));
  EXPECT_FALSE(comment_survives_dedupe(set, plain));
  EXPECT_TRUE(comment_survives_dedupe(set, kind));
  EXPECT_TRUE(comment_survives_dedupe(set, other));
}

// ---- inline markup

TEST(InlineMarkup, Xliff12ContainerAndStandalone) {
  // Positions are offsets into the text without markup. Here "Hello " is 6 long, so g opens at 6,
  // its content "big" closes it at 9, and x stands at 9 too because a standalone code adds no
  // text.
  RetainedElement source = X("source")("Hello ")(X("g", {{"id", "1"}, {"ctype", "bold"}})("big"))(
      X("x", {{"id", "2"}}))("!");
  SegmentContent content = segment(source, InlineMode::Xliff);
  EXPECT_EQ(content.text, "Hello big!");
  // A container gives two codes, one on each side of its text, and numbering follows document
  // order: g is c0 and c1, x is c2.
  EXPECT_EQ(parts_text(content.parts), "t:Hello |c0|t:big|c1|c2|t:!");
  EXPECT_EQ(ties(content.tag_map), (std::vector<std::string>{"b.open p0 @6 g", "b.close p0 @9 g",
                                                             "custom.standalone p1 @9 x"}));
  const TieData& open = content.tag_map.entries[0].second;
  EXPECT_EQ(open.attributes, ext({{"id", "1"}, {"ctype", "bold"}}));
  // No namespace prefix is in use, so there is no declaration block to keep.
  EXPECT_EQ(open.attribute_data, "");
  EXPECT_EQ(content.characters, 10u);
}

// Positions count Unicode scalar values, not bytes.
TEST(InlineMarkup, PositionsInScalarValues) {
  // The first text has 7 characters in 11 bytes, so ph stands at 7. Its content {0} is kept as
  // original text and moves nothing, and the euro sign puts x at 8.
  RetainedElement source = X("source")("h\xC3\xA9llo \xF0\x9F\x98\x80")(
      X("ph", {{"id", "1"}})("{0}"))("\xE2\x82\xAC")(X("x"));
  SegmentContent content = segment(source, InlineMode::Xliff);
  EXPECT_EQ(ties(content.tag_map), (std::vector<std::string>{"custom.standalone p0 @7 ph [{0}]",
                                                             "custom.standalone - @8 x"}));
  EXPECT_EQ(content.text, "h\xC3\xA9llo \xF0\x9F\x98\x80\xE2\x82\xAC");
}

// Every inline element kind: (mode, element, expected codes).
TEST(InlineMarkup, EveryElementKind) {
  struct Case {
    InlineMode mode;
    const char* name;
    AttributeList attributes;
    // When set, the element gets the content "a", which shows whether content is walked as segment
    // text or kept as original text.
    bool with_text;
    std::vector<std::string> codes;
    std::string text;
  };
  // A container's type name comes from ctype, or from type if there is no ctype: ctype underline
  // with type b gives custom, not b. Case, a leading x- and a prefix before a colon are ignored,
  // so X-Bold gives b and fmt:italic gives i. For it, only the pos values begin and end give a
  // direction. A standalone code without a pairing attribute has no pair id, while a container
  // always gets one.
  const Case cases[] = {
      // XLIFF containers: opening and closing codes around walked content
      {InlineMode::Xliff, "g", {}, true, {"custom.open p0 @0 g", "custom.close p0 @1 g"}, "a"},
      {InlineMode::Xliff,
       "pc",
       {{"type", "fmt:italic"}},
       true,
       {"i.open p0 @0 pc", "i.close p0 @1 pc"},
       "a"},
      {InlineMode::Xliff,
       "mrk",
       {{"ctype", "X-Bold"}},
       true,
       {"b.open p0 @0 mrk", "b.close p0 @1 mrk"},
       "a"},
      {InlineMode::Xliff,
       "sub",
       {{"ctype", "emphasis"}},
       true,
       {"em.open p0 @0 sub", "em.close p0 @1 sub"},
       "a"},
      {InlineMode::Xliff,
       "g",
       {{"ctype", "fmt:strong"}},
       false,
       {"strong.open p0 @0 g", "strong.close p0 @0 g"},
       ""},
      {InlineMode::Xliff,
       "g",
       {{"ctype", "underline"}, {"type", "b"}},
       true,
       {"custom.open p0 @0 g", "custom.close p0 @1 g"},
       "a"},
      {InlineMode::Xliff, "g", {{"type", "I"}}, true, {"i.open p0 @0 g", "i.close p0 @1 g"}, "a"},
      // XLIFF standalone codes: content is their original text, not segment text
      {InlineMode::Xliff, "x", {}, false, {"custom.standalone - @0 x"}, ""},
      {InlineMode::Xliff, "bx", {{"rid", "1"}}, false, {"custom.open p0 @0 bx"}, ""},
      {InlineMode::Xliff, "ex", {{"rid", "1"}}, false, {"custom.close p0 @0 ex"}, ""},
      {InlineMode::Xliff, "bpt", {{"id", "1"}}, true, {"custom.open p0 @0 bpt [a]"}, ""},
      {InlineMode::Xliff, "ept", {{"id", "1"}}, true, {"custom.close p0 @0 ept [a]"}, ""},
      {InlineMode::Xliff, "it", {{"pos", "begin"}}, true, {"custom.open - @0 it [a]"}, ""},
      {InlineMode::Xliff, "it", {{"pos", "end"}}, true, {"custom.close - @0 it [a]"}, ""},
      {InlineMode::Xliff, "it", {{"pos", "open"}}, true, {"custom.standalone - @0 it [a]"}, ""},
      {InlineMode::Xliff, "ph", {}, true, {"custom.standalone - @0 ph [a]"}, ""},
      {InlineMode::Xliff, "ut", {}, true, {"custom.standalone - @0 ut [a]"}, ""},
      {InlineMode::Xliff, "sc", {{"id", "1"}}, false, {"custom.open p0 @0 sc"}, ""},
      {InlineMode::Xliff, "ec", {{"startRef", "1"}}, false, {"custom.close p0 @0 ec"}, ""},
      {InlineMode::Xliff, "sm", {{"id", "m"}}, false, {"custom.standalone p0 @0 sm"}, ""},
      {InlineMode::Xliff, "em", {}, false, {"custom.standalone - @0 em"}, ""},
      {InlineMode::Xliff, "cp", {{"hex", "0001"}}, false, {"custom.standalone - @0 cp"}, ""},
      // unknown XLIFF names: containers with children, standalone codes without
      {InlineMode::Xliff,
       "span",
       {},
       true,
       {"custom.open p0 @0 span", "custom.close p0 @1 span"},
       "a"},
      {InlineMode::Xliff, "span", {}, false, {"custom.standalone - @0 span"}, ""},
      // TMX: hi and sub are containers, everything else standalone (name rules as in XLIFF)
      {InlineMode::Tmx,
       "hi",
       {{"type", "bold"}},
       true,
       {"custom.open p0 @0 hi", "custom.close p0 @1 hi"},
       "a"},
      {InlineMode::Tmx, "sub", {}, true, {"custom.open p0 @0 sub", "custom.close p0 @1 sub"}, "a"},
      {InlineMode::Tmx, "bpt", {{"i", "1"}}, true, {"custom.open p0 @0 bpt [a]"}, ""},
      {InlineMode::Tmx, "ept", {{"i", "1"}}, true, {"custom.close p0 @0 ept [a]"}, ""},
      {InlineMode::Tmx, "it", {{"pos", "end"}}, true, {"custom.close - @0 it [a]"}, ""},
      {InlineMode::Tmx, "it", {{"pos", "begin"}, {"x", "1"}}, false, {"custom.open - @0 it"}, ""},
      {InlineMode::Tmx, "ph", {}, true, {"custom.standalone - @0 ph [a]"}, ""},
      {InlineMode::Tmx, "ut", {{"id", "7"}}, true, {"custom.standalone p0 @0 ut [a]"}, ""},
      {InlineMode::Tmx, "g", {{"ctype", "bold"}}, true, {"custom.standalone - @0 g [a]"}, ""},
      {InlineMode::Tmx, "x", {}, false, {"custom.standalone - @0 x"}, ""},
  };
  for (const Case& c : cases) {
    X inner = c.with_text ? X(c.name, c.attributes)("a") : X(c.name, c.attributes);
    // The element under test is wrapped in an outer element, because the element handed to the
    // conversion is the segment itself and gives no code.
    RetainedElement seg = X("seg")(std::move(inner));
    SegmentContent content = segment(seg, c.mode);
    EXPECT_EQ(ties(content.tag_map), c.codes) << c.name;
    EXPECT_EQ(content.text, c.text) << c.name;
  }
}

TEST(InlineMarkup, PairIdsFollowPairingKeys) {
  // sc id 1 and ec startRef 1 share a pair; a container without a key gets a generated one
  RetainedElement source = X("source")(X("sc", {{"id", "1"}}))("a")(X("pc")("b"))(
      X("ec", {{"startRef", "1"}}))(X("ph", {{"id", "1"}}))(X("g")("c"));
  // Pair numbers are given at first sight of a key: key 1 of sc becomes p0. The pc has no key and
  // takes p1 for itself. The ec asks for key 1 again and returns to p0, even though another pair
  // lies between, and so does ph with the same id. The last g takes p2.
  SegmentContent content = segment(source, InlineMode::Xliff);
  EXPECT_EQ(ties(content.tag_map),
            (std::vector<std::string>{"custom.open p0 @0 sc", "custom.open p1 @1 pc",
                                      "custom.close p1 @2 pc", "custom.close p0 @2 ec",
                                      "custom.standalone p0 @2 ph", "custom.open p2 @2 g",
                                      "custom.close p2 @3 g"}));
  // priority: rid over id in XLIFF; i over id in TMX
  RetainedElement xliff =
      X("source")(X("bx", {{"id", "9"}, {"rid", "r"}}))(X("ex", {{"rid", "r"}}));
  // The bx has both id 9 and rid r. If id were used, the ex, which has only rid, would end in a
  // second pair.
  EXPECT_EQ(ties(segment(xliff, InlineMode::Xliff).tag_map),
            (std::vector<std::string>{"custom.open p0 @0 bx", "custom.close p0 @0 ex"}));
  RetainedElement tmx =
      X("seg")(X("bpt", {{"id", "5"}, {"i", "1"}}))("bold")(X("ept", {{"i", "1"}}));
  // The same check for TMX: the bpt has id 5 and i 1, the ept only i 1, so they meet in p0 only if
  // i is looked at first.
  EXPECT_EQ(ties(segment(tmx, InlineMode::Tmx).tag_map),
            (std::vector<std::string>{"custom.open p0 @0 bpt", "custom.close p0 @4 ept"}));
}

TEST(InlineMarkup, TmxEscapedTagsAreOriginalTexts) {
  // The escaped tag is the content of bpt and so becomes its original text. Its type attribute
  // does not name the code: bold still gives custom, unlike on a container.
  RetainedElement seg = X("seg")(X("bpt", {{"i", "1"}, {"type", "bold"}})("<b>"))("bold")(
      X("ept", {{"i", "1"}})("</b>"));
  SegmentContent content = segment(seg, InlineMode::Tmx);
  EXPECT_EQ(content.text, "bold");
  EXPECT_EQ(ties(content.tag_map), (std::vector<std::string>{"custom.open p0 @0 bpt [<b>]",
                                                             "custom.close p0 @4 ept [</b>]"}));
  EXPECT_EQ(parts_text(content.parts), "c0|t:bold|c1");
}

TEST(InlineMarkup, OriginalDataReferencesAreChargedTwice) {
  const unit_tree::DataRefs refs{{"d1", "<b>"}, {"d2", "</b>"}, {"d3", "<br/>"}};
  // A reference that is found replaces the element's own content, so the ph holding "ignored"
  // shows <br/>. A reference that is not in the map leaves the code without original text and is
  // not an error.
  RetainedElement source =
      X("source")(X("pc", {{"id", "1"}, {"dataRefStart", "d1"}, {"dataRefEnd", "d2"}})("bold"))(
          X("ph", {{"id", "2"}, {"dataRef", "d3"}})("ignored"))(
          X("ph", {{"id", "3"}, {"dataRef", "none"}}));
  SegmentContent content = segment(source, InlineMode::Xliff, refs);
  EXPECT_EQ(ties(content.tag_map),
            (std::vector<std::string>{"custom.open p0 @0 pc [<b>]", "custom.close p0 @4 pc [</b>]",
                                      "custom.standalone p1 @4 ph [<br/>]",
                                      "custom.standalone p2 @4 ph"}));

  // The charge of a pc with two references, against the same pc without the map.
  RetainedElement pc = X("source")(X("pc", {{"dataRefStart", "d1"}, {"dataRefEnd", "d2"}})("x"));
  unit_tree::Scope scope;
  // Two equal budgets run over the same tree, once with the map and once without, so their
  // difference is the price of the references alone: twice the 3 bytes of <b> and the 4 bytes of
  // </b>, which makes 14.
  std::uint64_t with = kExpandedDataBudget, without = kExpandedDataBudget;
  ASSERT_TRUE(segment_parts_from_xml(&pc, InlineMode::Xliff, scope, refs, with).ok());
  ASSERT_TRUE(segment_parts_from_xml(&pc, InlineMode::Xliff, scope, {}, without).ok());
  EXPECT_EQ(without - with, 2u * (3 + 4));
}

TEST(InlineMarkup, ChargeOfASegment) {
  // source: ns 2*0, attrs 2*(0+6+424); text "ab" 2*2+64; g: ns 2*0, attrs 2*((2+1+48)+1+424); "c"
  // 2+64
  RetainedElement source = X("source")("ab")(X("g", {{"id", "1"}})("c"));
  unit_tree::Scope scope;
  std::uint64_t budget = kExpandedDataBudget;
  // This call only counts and builds nothing, so the price of a tree can be checked exactly. Here
  // it is 860 + 68 + 952 + 66 = 1946.
  ASSERT_TRUE(charge_retained_xml(source, {}, 0, budget).ok());
  EXPECT_EQ(kExpandedDataBudget - budget, 2u * 430 + 68 + 2u * 476 + 66);
  // the inherited scope size is charged twice on every element
  budget = kExpandedDataBudget;
  // There are two elements, source and g, and each pays twice the 100 bytes of the inherited
  // scope, which gives the extra 400.
  ASSERT_TRUE(charge_retained_xml(source, {}, 100, budget).ok());
  EXPECT_EQ(kExpandedDataBudget - budget, 2u * 430 + 68 + 2u * 476 + 66 + 400);
  // a budget one byte short fails and nothing is built
  budget = 2u * 430 + 68 + 2u * 476 + 66 - 1;
  auto content = segment_parts_from_xml(&source, InlineMode::Xliff, scope, {}, budget);
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(error_text(content.error()), "XML expanded semantic data exceeds 64 MiB");
}

TEST(InlineMarkup, NamespaceBlocks) {
  RetainedElement source = X("source", {{"xmlns:y", "urn:y"}})(
      X("x:foo", {{"xmlns:x", "urn:a"}, {"bar", "1"}}))(X("g", {{"y:k", "v"}, {"xml:lang", "de"}}));
  unit_tree::Scope scope;
  RetainedElement root = X("xliff", {{"xmlns", "urn:default"}, {"xmlns:z", "urn:z"}});
  // The scope stands for the ancestors. The declaration of y on the source itself is not collected
  // here; the conversion has to pick it up on its own.
  scope.collect(root);
  std::uint64_t budget = kExpandedDataBudget;
  auto content = segment_parts_from_xml(&source, InlineMode::Xliff, scope, {}, budget);
  ASSERT_TRUE(content.ok());
  const auto& entries = content->tag_map.entries;
  // The childless x:foo gives one standalone code, and g gives an opening and a closing one.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].second.attributes, ext({{"bar", "1"}}));
  // The block lists the prefixes the element really uses. The default namespace and z are in scope
  // but do not appear, and xmlns:x moves here instead of staying among the attributes.
  EXPECT_EQ(entries[0].second.attribute_data, "zorva:xml-namespaces\nx=urn:a");
  EXPECT_EQ(entries[0].second.original_name, "x:foo");
  // The prefix y is used by an attribute of g and declared on the source above it. The prefix xml
  // needs no declaration, so xml:lang adds no line.
  EXPECT_EQ(entries[1].second.attribute_data, "zorva:xml-namespaces\ny=urn:y");
  EXPECT_EQ(entries[1].second.attributes, ext({{"y:k", "v"}, {"xml:lang", "de"}}));
}

TEST(InlineMarkup, SegmentsWithoutCodes) {
  RetainedElement plain = X("source")("just ")("text");
  SegmentContent none = segment(plain, InlineMode::Xliff);
  EXPECT_EQ(none.text, "just text");
  // Parts are filled only when the segment has at least one code. Plain text leaves them empty,
  // and the text field alone carries the content.
  EXPECT_TRUE(none.parts.empty());
  EXPECT_TRUE(none.tag_map.empty());
  EXPECT_EQ(tags_from_segments(none, none), std::nullopt);
  EXPECT_EQ(target_tags_from_segment(none), std::nullopt);

  RetainedElement coded = X("target")("a")(X("x"));
  SegmentContent some = segment(coded, InlineMode::Xliff);
  // One side with codes is enough to make tags. The other side stays empty, although it has text.
  auto tags = tags_from_segments(none, some);
  ASSERT_TRUE(tags);
  EXPECT_TRUE(tags->source_parts.empty());
  EXPECT_TRUE(tags->source_tag_map.empty());
  EXPECT_EQ(parts_text(tags->target_parts), "t:a|c0");
  auto target_tags = target_tags_from_segment(some);
  ASSERT_TRUE(target_tags);
  EXPECT_EQ(target_tags->tag_map, some.tag_map);

  unit_tree::Scope scope;
  // A missing element is an empty segment. It costs nothing, so even a budget of zero succeeds.
  std::uint64_t budget = 0;
  auto missing = segment_parts_from_xml(nullptr, InlineMode::Tmx, scope, {}, budget);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->text, "");
}

// ---- TMX properties and notes

X prop(std::string type, std::string text) {
  return X("prop", {{"type", std::move(type)}})(std::move(text));
}

// Runs only the step that reads the fields of a tu, on a fresh unit; segments are not converted
// here.
Data tmx_fields(const RetainedElement& element, ReadMode mode) {
  Data unit;
  read_tmx_unit_fields(element, unit, mode);
  return unit;
}

TEST(TmxProps, StatusPropsByRank) {
  struct Case {
    std::vector<std::string> texts;
    ReadMode mode;
    TranslationStatus expected;
  };
  // The best rank wins whatever the order, so reviewed beats the later new. Words are trimmed and
  // lower-cased before the comparison. A word without a rank, such as final or nonsense, neither
  // counts nor hides a valid one, and the text mode reads no status at all.
  const Case cases[] = {
      {{"translated", "reviewed", "new"}, kFull, TranslationStatus::Reviewed},
      {{"approved", "final"}, kFull, TranslationStatus::Approved},
      {{" Translated\n"}, kTextStatus, TranslationStatus::Translated},
      {{"no such word"}, kFull, TranslationStatus::Unknown},
      {{"draft", "nonsense"}, kFull, TranslationStatus::Draft},
      {{"approved"}, kText, TranslationStatus::Unknown},
  };
  for (const Case& c : cases) {
    X tu("tu");
    // The call adds the property to tu in place, so the returned reference can be dropped and tu
    // stays usable.
    for (const std::string& text : c.texts) std::move(tu)(prop("X-Review-Status", text));
    Data unit = tmx_fields(tu.element, c.mode);
    EXPECT_EQ(unit.status, c.expected) << c.texts.front();
  }
}

TEST(TmxProps, ModesLimitWhatIsRead) {
  RetainedElement tu = X("tu", {{"usagecount", "3"}, {"creationtool", "t"}})(X("note")("n"))(
      prop("x-domain", "legal"))(prop("status", "approved"));
  Data full = tmx_fields(tu, kFull);
  EXPECT_EQ(full.status, TranslationStatus::Approved);
  EXPECT_EQ(full.meta.usage_count, 3);
  // An attribute without a field of its own goes into the metadata's extensions, while the
  // property x-domain becomes the unit's domain entry.
  EXPECT_EQ(full.meta.extensions, ext({{"creationtool", "t"}}));
  ASSERT_EQ(full.comments.size(), 1u);
  EXPECT_EQ(full.extensions, ext({{"domain", "legal"}}));

  Data status_only = tmx_fields(tu, kTextStatus);
  EXPECT_EQ(status_only.status, TranslationStatus::Approved);
  EXPECT_TRUE(status_only.meta.is_default());
  EXPECT_TRUE(status_only.comments.empty());
  EXPECT_TRUE(status_only.extensions.empty());

  Data text = tmx_fields(tu, kText);
  // The text mode must leave the unit equal to a new one, although the tree holds every kind of
  // metadata.
  EXPECT_EQ(text, Data{});
}

TEST(TmxProps, UsageData) {
  // The whole text must be a number that is not negative and fits 64 bits. A plus sign is allowed
  // and -0 counts as 0, but a leading blank, trailing letters or a value one above the maximum
  // leave the count unset.
  const std::pair<std::string, std::optional<std::int64_t>> counts[] = {
      {"+12", 12},
      {"-3", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, expected] : counts) {
    RetainedElement tu = X("tu", {{"usagecount", text}});
    EXPECT_EQ(tmx_fields(tu, kFull).meta.usage_count, expected) << text;
  }
  RetainedElement tu = X("tu", {{"tuid", "1"},
                                {"xmlns:x", "urn:x"},
                                {"lastusagedate", "20240101T000000Z"},
                                {"creationdate", "20230101T000000Z"},
                                {"changedate", "20230202T000000Z"},
                                {"creationid", "ann"},
                                {"o-tmf", "abc"},
                                {"SegType", "sentence"},
                                {"xml:lang", "en"}});
  Meta meta = tmx_fields(tu, kFull).meta;
  EXPECT_EQ(meta.last_used, "20240101T000000Z");
  EXPECT_EQ(meta.created, "20230101T000000Z");
  EXPECT_EQ(meta.updated, "20230202T000000Z");
  EXPECT_EQ(meta.first_used, std::nullopt);
  // Three dates have fields of their own. The identifier tuid, the namespace declaration and
  // xml:lang are left out, and the remaining names are lower-cased, as SegType shows.
  EXPECT_EQ(meta.extensions,
            ext({{"creationid", "ann"}, {"o-tmf", "abc"}, {"segtype", "sentence"}}));
}

TEST(TmxProps, CommentsOriginsAndContexts) {
  // The properties that name the system, project and context come after the notes. They can reach
  // every comment only if they are applied once the whole tu has been read. Of the two projects
  // the later one, p2, counts.
  RetainedElement tu = X("tu", {{"creationid", "ann"}, {"changedate", "D"}})(
      X("note", {{"xml:lang", "en"}, {"changedate", "N"}})("first"))(X("note")("second"))(
      prop("x-comment", "third"))(prop("x-system", "sys"))(prop("x-project", "p1"))(
      prop("x-project", "p2"))(prop("x-context", "ctx"))(prop("x-previous-id", "u0"))(
      prop("x-next-source-text", "after"))(prop("x-next-target", "danach"));
  Data unit = tmx_fields(tu, kFull);
  ASSERT_EQ(unit.comments.size(), 3u);
  Origin origin;
  origin.system = "sys";
  origin.project = "p2";
  origin.creator_id = "ann";
  EXPECT_EQ(unit.comments[0].context, "first");
  EXPECT_EQ(unit.comments[0].extensions,
            ext({{"tmx.note.xml:lang", "en"}, {"tmx.note.changedate", "N"}}));
  // The note's own change date wins; a comment without one, as the next two, takes the date of the
  // tu.
  EXPECT_EQ(unit.comments[0].timestamp, "N");
  EXPECT_EQ(unit.comments[1].timestamp, "D");
  EXPECT_EQ(unit.comments[2].context, "third");
  EXPECT_EQ(unit.comments[2].timestamp, "D");
  for (const Comment& comment : unit.comments) {
    EXPECT_EQ(comment.origin, origin);
    EXPECT_EQ(comment.context_key, "ctx");
  }
  ASSERT_TRUE(unit.previous_context);
  // The neighbours are set piece by piece, and a part without a property stays unset instead of
  // becoming an empty text.
  EXPECT_EQ(unit.previous_context->unit_id, "u0");
  EXPECT_EQ(unit.previous_context->source, std::nullopt);
  ASSERT_TRUE(unit.next_context);
  EXPECT_EQ(unit.next_context->source, "after");
  EXPECT_EQ(unit.next_context->target, "danach");
}

TEST(TmxProps, CreatorAloneGivesOneEmptyComment) {
  // The creator is stored in a comment's origin, so a unit without comments gets one empty comment
  // to hold it. This happens in all three modes.
  for (ReadMode mode : {kFull, kText, kTextStatus}) {
    RetainedElement tu = X("tu", {{"creationid", "bob"}});
    Data unit = tmx_fields(tu, mode);
    ASSERT_EQ(unit.comments.size(), 1u);
    EXPECT_EQ(unit.comments[0].context, "");
    ASSERT_TRUE(unit.comments[0].origin);
    EXPECT_EQ(unit.comments[0].origin->creator_id, "bob");
    EXPECT_EQ(unit.comments[0].origin->system, std::nullopt);
    EXPECT_EQ(unit.comments[0].context_key, std::nullopt);
  }
}

TEST(TmxProps, PoPropertiesAndDedupe) {
  // The plain note "same" comes first but has the same text as the translator comment, so it is
  // dropped and the comment with a kind stays. The order of the rest follows the document.
  RetainedElement tu = X("tu")(X("note")("same"))(prop("x-po-translator-comment", "same"))(
      prop("X-PO-Extracted-Comment", "auto"))(X("note")("other"))(prop("x-po-previous", "a"))(
      prop("x-po-previous", "b"))(prop("x-po-msgctxt", "menu"))(X("prop")("untyped"))(
      prop("Custom Type", "v"))(prop("A--b  c", "w"));
  Data unit = tmx_fields(tu, kFull);
  ASSERT_EQ(unit.comments.size(), 3u);
  EXPECT_EQ(unit.comments[0].context, "same");
  EXPECT_EQ(unit.comments[0].extensions, ext({{"po_comment_kind", "translator"}}));
  EXPECT_EQ(unit.comments[1].extensions, ext({{"po_comment_kind", "extracted"}}));
  EXPECT_EQ(unit.comments[2].context, "other");
  // Gettext properties are kept twice, under their short key and under property. plus the type.
  // The joining applies only to the short key: po_previous has both lines, while
  // property.x-po-previous has just the later b. In types without a special meaning each blank
  // becomes a hyphen, so two blanks give two, and a property without a type ends in an empty name.
  EXPECT_EQ(unit.extensions, ext({{"po_previous", "a\nb"},
                                  {"property.x-po-previous", "b"},
                                  {"po_msgctxt", "menu"},
                                  {"property.x-po-msgctxt", "menu"},
                                  {"property.", "untyped"},
                                  {"property.custom-type", "v"},
                                  {"property.a--b--c", "w"}}));
}

// ---- XLIFF notes, context groups and modules

TEST(XliffNotes, NotesContextsAndModules) {
  RetainedElement group = X(
      "context-group", {{"name", "po"}})(X("context", {{"context-type", "x-po-msgctxt"}})("menu"))(
      X("context", {{"context-type", "x-po-flags"}})("c-format"))(
      X("context", {{"context-type", "x-po-previous"}})("p1"))(
      X("context", {{"context-type", "x-po-previous"}})("p2"))(
      X("context", {{"context-type", "database"}})("db"))(
      X("context", {{"context-type", "X-PO-MSGCTXT"}})("upper"))(
      X("context", {{"context-type", "x-po-autocomment"}})("auto"));
  Data unit;
  // The entry that is already there shifts the numbers of the context keys below.
  unit.extensions = ext({{"xliff.file.original", "a.po"}});
  std::uint64_t budget = kExpandedDataBudget;
  ASSERT_TRUE(read_xliff_notes(group, unit, budget).ok());
  // A context of a type without a key is kept as markup, and the number in its name is the count
  // of entries at that moment. The file entry, po_msgctxt, flags and po_previous make four, hence
  // .4 and then .5. The match is by exact case, so X-PO-MSGCTXT is kept as markup and does not
  // replace menu.
  EXPECT_EQ(unit.extensions,
            ext({{"xliff.file.original", "a.po"},
                 {"po_msgctxt", "menu"},
                 {"flags", "c-format"},
                 {"po_previous", "p1\np2"},
                 {"xliff.context.4", "<context context-type=\"database\">db</context>"},
                 {"xliff.context.5", "<context context-type=\"X-PO-MSGCTXT\">upper</context>"}}));
  ASSERT_EQ(unit.comments.size(), 1u);
  EXPECT_EQ(unit.comments[0].context, "auto");
  EXPECT_EQ(unit.comments[0].extensions, ext({{"po_comment_kind", "extracted"}}));
  // Only the two contexts kept as markup are charged, each with its serialised length.
  EXPECT_EQ(kExpandedDataBudget - budget,
            unit.extensions.entries[4].second.size() + unit.extensions.entries[5].second.size());
}

TEST(XliffNotes, NoteKindsAndNotesContainers) {
  // A notes element is only a wrapper whose notes are read one by one. A note from po-translator
  // is a translator comment and the others are extracted ones, also when no author is named. Text
  // inside nested elements is joined, which gives "d more".
  RetainedElement notes = X("notes")(X("note", {{"from", "po-translator"}, {"priority", "1"}})(
      "t"))(X("note", {{"from", "developer"}})("d")(X("b")(" more")))(X("note")("plain"));
  Data unit;
  std::uint64_t budget = kExpandedDataBudget;
  ASSERT_TRUE(read_xliff_notes(notes, unit, budget).ok());
  ASSERT_EQ(unit.comments.size(), 3u);
  EXPECT_EQ(unit.comments[0].extensions, ext({{"xliff.note.from", "po-translator"},
                                              {"xliff.note.priority", "1"},
                                              {"po_comment_kind", "translator"}}));
  EXPECT_EQ(unit.comments[1].context, "d more");
  EXPECT_EQ(unit.comments[1].extensions,
            ext({{"xliff.note.from", "developer"}, {"po_comment_kind", "extracted"}}));
  EXPECT_EQ(unit.comments[2].extensions, ext({{"po_comment_kind", "extracted"}}));
  EXPECT_TRUE(unit.extensions.empty());
  EXPECT_EQ(budget, kExpandedDataBudget);
}

TEST(XliffNotes, ModulesAreSerialisedWithinTheBudget) {
  RetainedElement header = X("header")(X("tool", {{"tool-id", "z"}, {"note", "a<'b'>&\"c\""}}));
  Data unit;
  // One entry is present before the call, so the module is stored under number 1.
  unit.extensions = ext({{"k", "v"}});
  std::uint64_t budget = kExpandedDataBudget;
  ASSERT_TRUE(read_xliff_notes(header, unit, budget).ok());
  const std::string xml =
      "<header><tool tool-id=\"z\" note=\"a&lt;&apos;b&apos;&gt;&amp;&quot;c&quot;\"/></header>";
  EXPECT_EQ(unit.extensions, ext({{"k", "v"}, {"xliff.module.header.1", xml}}));
  EXPECT_EQ(kExpandedDataBudget - budget, xml.size());

  // With one byte too few, neither the budget nor the unit may change.
  std::uint64_t small = xml.size() - 1;
  Data other;
  auto failed = read_xliff_notes(header, other, small);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(error_text(failed.error()), "XML expanded semantic data exceeds 64 MiB");
  EXPECT_EQ(small, xml.size() - 1);
  EXPECT_TRUE(other.extensions.empty());
}

// ---- whole units

template <class... Xs>
std::vector<RetainedElement> elements(Xs&&... xs) {
  // Retained elements cannot be copied, which an initialiser list would need, so the trees are
  // moved in one at a time.
  std::vector<RetainedElement> out;
  (out.push_back(std::move(xs.element)), ...);
  return out;
}

// Ancestors are given from the outermost to the direct parent. Without a target language an XLIFF
// translation lands in target, and with one it lands in targets. A failure is reported with its
// message and an empty unit is returned.
Data convert(const std::vector<RetainedElement>& ancestors, const RetainedElement& unit, bool xliff,
             std::string_view source_language = "",
             std::optional<std::string> target_language = std::nullopt, ReadMode mode = kFull) {
  auto converted =
      convert_captured_unit(ancestors, unit, xliff, source_language, target_language, mode);
  EXPECT_TRUE(converted.ok()) << (converted.ok() ? "" : error_text(converted.error()));
  return converted.ok() ? std::move(converted.value()) : Data{};
}

TEST(ConvertXliff, StatusOfEachVersion) {
  struct Case {
    const char* unit_name;
    AttributeList unit_attributes;
    std::optional<AttributeList> target;  // none: no target element
    TranslationStatus expected;
  };
  // The names segment and ignorable take the state from the unit element, and a missing state
  // means new. A trans-unit reads the state of its target, ignoring case, and stays unknown if
  // there is none.
  const Case cases[] = {
      {"segment", {}, AttributeList{}, TranslationStatus::New},
      {"segment", {{"state", "final"}}, std::nullopt, TranslationStatus::Approved},
      {"ignorable", {{"state", "reviewed"}}, AttributeList{}, TranslationStatus::Reviewed},
      {"trans-unit", {}, std::nullopt, TranslationStatus::Unknown},
      {"trans-unit", {}, AttributeList{}, TranslationStatus::Unknown},
      {"trans-unit",
       {},
       AttributeList{{"state", "Needs-Review-L10N"}},
       TranslationStatus::Reviewed},
      {"trans-unit",
       {{"state", "final"}},
       AttributeList{{"state", "signed-off"}},
       TranslationStatus::Approved},
  };
  for (const Case& c : cases) {
    // The unit is a named builder, so children are added through std::move, which changes it in
    // place and does not empty it.
    X unit(c.unit_name, c.unit_attributes);
    std::move(unit)(X("source")("s"));
    if (c.target) std::move(unit)(X("target", *c.target)("t"));
    Data data = convert({}, unit.element, true);
    EXPECT_EQ(data.status, c.expected) << c.unit_name;
    EXPECT_EQ(data.source, "s");
    EXPECT_EQ(data.target, c.target ? OptString("t") : std::nullopt);
  }
}

TEST(ConvertXliff, ProvenanceStatusOverridesState) {
  // The prefixes are declared on an ancestor only, so the status is found just when the ancestors'
  // declarations are in scope for the unit.
  auto ancestors =
      elements(X("xliff", {{"xmlns:z", "urn:zorva:provenance:1"}, {"xmlns:o", "urn:other"}}));
  struct Case {
    AttributeList unit_attributes;
    AttributeList target_attributes;
    TranslationStatus expected;
  };
  // An attribute in the provenance namespace wins over state, first on the target and then on the
  // unit. The prefix o belongs to another namespace and an unprefixed status to none, so both are
  // ignored and state decides.
  const Case cases[] = {
      {{}, {{"state", "final"}, {"z:status", "draft"}}, TranslationStatus::Draft},
      {{}, {{"state", "final"}, {"o:status", "draft"}}, TranslationStatus::Approved},
      {{}, {{"status", "draft"}, {"state", "translated"}}, TranslationStatus::Translated},
      {{{"z:status", "rejected"}}, {{"state", "final"}}, TranslationStatus::Rejected},
      // a value that does not parse changes nothing, and the unit element is not consulted then
      {{{"z:status", "rejected"}},
       {{"state", "final"}, {"z:status", "Draft"}},
       TranslationStatus::Approved},
      // declared on the target itself
      {{}, {{"xmlns:p", "urn:zorva:provenance:1"}, {"p:status", "new"}}, TranslationStatus::New},
  };
  for (const Case& c : cases) {
    RetainedElement unit =
        X("trans-unit", c.unit_attributes)(X("source")("s"))(X("target", c.target_attributes)("t"));
    // With a target language given, the unit and its target entry must show the same status.
    Data data = convert(ancestors, unit, true, "", "de");
    EXPECT_EQ(data.status, c.expected);
    ASSERT_EQ(data.targets.size(), 1u);
    EXPECT_EQ(data.targets[0].second.status, c.expected);
  }
  // a provenance status on the unit counts only when there is a target
  RetainedElement untranslated = X("trans-unit", {{"z:status", "approved"}})(X("source")("s"));
  EXPECT_EQ(convert(ancestors, untranslated, true).status, TranslationStatus::Unknown);
}

TEST(ConvertXliff, AncestorsUnitAndSegmentExtensions) {
  // Two nested groups, a header and attributes on several levels, so that the expected list fixes
  // both the order and the naming of the extensions.
  auto ancestors = elements(
      X("xliff", {{"version", "1.2"}, {"xmlns", "urn:oasis:names:tc:xliff:document:1.2"}}),
      X("file", {{"original", "a.po"}, {"source-language", "en"}, {"target-language", "de"}})(
          X("header")(X("tool", {{"tool-id", "t"}}))),
      X("body"), X("group", {{"id", "a"}, {"restype", "x-outer"}}),
      X("group", {{"id", "b"}})(X("note")("group note")));
  RetainedElement unit =
      X("trans-unit", {{"id", "1"}, {"resname", "greeting"}, {"restype", "x-text"}})(
          X("source", {{"xml:lang", "en"}})("Hello"))(
          X("target", {{"state", "translated"}})("Hallo"))(X("alt-trans")(X("target")("Servus")));
  Data data = convert(ancestors, unit, true, "", "de");
  const std::string header = "<header><tool tool-id=\"t\"/></header>";
  // Each group is stored twice, under its depth and under the plain name. The plain name is
  // written from the outside in, so id ends as b while restype stays x-outer, which the inner
  // group does not set. Module numbers are the count of entries before them: three file attributes
  // give header.3, and thirteen entries give alt-trans.13. The attributes of xliff itself are not
  // recorded.
  EXPECT_EQ(data.extensions,
            ext({{"xliff.file.original", "a.po"},
                 {"xliff.file.source-language", "en"},
                 {"xliff.file.target-language", "de"},
                 {"xliff.module.header.3", header},
                 {"xliff.group.0.id", "a"},
                 {"xliff.group.0.restype", "x-outer"},
                 {"xliff.group.id", "b"},
                 {"xliff.group.restype", "x-outer"},
                 {"xliff.group.1.id", "b"},
                 {"xliff.trans-unit.id", "1"},
                 {"xliff.trans-unit.resname", "greeting"},
                 {"xliff.trans-unit.restype", "x-text"},
                 {"xliff_restype", "x-text"},
                 {"xliff.module.alt-trans.13", "<alt-trans><target>Servus</target></alt-trans>"},
                 {"xliff.source.xml:lang", "en"},
                 {"xliff.target.state", "translated"}}));
  ASSERT_EQ(data.comments.size(), 1u);
  EXPECT_EQ(data.comments[0].context, "group note");
  EXPECT_EQ(data.source, "Hello");
  EXPECT_EQ(data.target, std::nullopt);
  ASSERT_EQ(data.targets.size(), 1u);
  EXPECT_EQ(data.targets[0].first, "de");
  // The target inside alt-trans is kept only as markup and must not replace the unit's own Hallo.
  EXPECT_EQ(data.targets[0].second.text, "Hallo");
  EXPECT_EQ(data.targets[0].second.status, TranslationStatus::Translated);
  EXPECT_EQ(data.tags, std::nullopt);
}

TEST(ConvertXliff, TargetLanguageDecidesTargetOrTargets) {
  // The target element is present but empty, which gives an empty text in both calls and not a
  // missing one.
  RetainedElement unit = X("trans-unit")(X("source")("a")(X("x", {{"id", "1"}})))(X("target"));
  Data with = convert({}, unit, true, "", "pt_br");
  EXPECT_EQ(with.target, std::nullopt);
  ASSERT_EQ(with.targets.size(), 1u);
  // The language is normalised before it is stored: pt_br becomes pt-BR.
  EXPECT_EQ(with.targets[0].first, "pt-BR");
  EXPECT_EQ(with.targets[0].second.text, "");
  // The entry has no tags because the target has no codes, while the unit still has tags from the
  // codes of its source.
  EXPECT_EQ(with.targets[0].second.tags, std::nullopt);
  ASSERT_TRUE(with.tags);
  EXPECT_EQ(parts_text(with.tags->source_parts), "t:a|c0");
  EXPECT_TRUE(with.tags->target_parts.empty());

  Data without = convert({}, unit, true);
  EXPECT_EQ(without.target, "");
  EXPECT_TRUE(without.targets.empty());
}

TEST(ConvertXliff, Xliff2OriginalDataIgnorableAndUnitNotes) {
  // The notes and the original data belong to the enclosing unit element, so they reach the
  // segment only through the ancestors. The data element without an id cannot be referred to and
  // is skipped.
  auto ancestors = elements(X("xliff", {{"version", "2.0"}}), X("file", {{"id", "f1"}}),
                            X("unit", {{"id", "u1"}, {"name", "n"}})(
                                X("notes")(X("note", {{"category", "c"}})("unit note")))(
                                X("originalData")(X("data", {{"id", "d1"}})("<b>"))(
                                    X("data", {{"id", "d2"}})("</b>"))(X("data")("skipped"))));
  RetainedElement unit = X("ignorable", {{"id", "s1"}})(
      X("source")(X("pc", {{"id", "1"}, {"dataRefStart", "d1"}, {"dataRefEnd", "d2"}})("bold")))(
      X("target")(X("pc", {{"id", "1"}, {"dataRefStart", "d1"}, {"dataRefEnd", "d2"}})("fett")));
  Data data = convert(ancestors, unit, true, "", "de");
  EXPECT_EQ(data.status, TranslationStatus::New);
  // The name of the unit element is part of its key, as in xliff.ignorable.id, and a separate
  // entry marks the unit as ignorable.
  EXPECT_EQ(data.extensions, ext({{"xliff.file.id", "f1"},
                                  {"xliff.unit.id", "u1"},
                                  {"xliff.unit.name", "n"},
                                  {"xliff.originalData.d1", "<b>"},
                                  {"xliff.originalData.d2", "</b>"},
                                  {"xliff.ignorable.id", "s1"},
                                  {"xliff.ignorable", "true"}}));
  ASSERT_EQ(data.comments.size(), 1u);
  EXPECT_EQ(data.comments[0].extensions,
            ext({{"xliff.note.category", "c"}, {"po_comment_kind", "extracted"}}));
  ASSERT_TRUE(data.tags);
  EXPECT_EQ(
      ties(data.tags->source_tag_map),
      (std::vector<std::string>{"custom.open p0 @0 pc [<b>]", "custom.close p0 @4 pc [</b>]"}));
  ASSERT_EQ(data.targets.size(), 1u);
  ASSERT_TRUE(data.targets[0].second.tags);
  // Code numbers start again at c0 in the target, as each segment has its own tag map.
  EXPECT_EQ(parts_text(data.targets[0].second.tags->parts), "c0|t:fett|c1");
}

TEST(ConvertXliff, GettextUnitIsFinalised) {
  // The gettext data follows the target in the document, so the plural, the fuzzy flag and the
  // comment's key can be settled only after all children are read. The translated state of the
  // target ends as draft.
  RetainedElement unit = X("trans-unit", {{"id", "1[1]"}})(X("source")("files"))(
      X("target", {{"state", "translated"}})("Dateien"))(
      X("context-group")(X("context", {{"context-type", "x-po-msgid-plural"}})("files"))(
          X("context", {{"context-type", "x-po-plural-index"}})("1"))(
          X("context", {{"context-type", "x-po-flags"}})("c-format, fuzzy"))(
          X("context", {{"context-type", "x-po-msgctxt"}})("ctx"))(
          X("context", {{"context-type", "x-po-autocomment"}})("extracted note")));
  Data data = convert({}, unit, true);
  EXPECT_EQ(data.status, TranslationStatus::Draft);
  ASSERT_TRUE(data.plural);
  EXPECT_EQ(data.plural->variant, "files");
  EXPECT_EQ(data.plural->extensions, ext({{"gettext_index", "1"}}));
  ASSERT_EQ(data.comments.size(), 1u);
  EXPECT_EQ(data.comments[0].context_key, "ctx");
}

TEST(ConvertXliff, BudgetFailureLosesTheUnit) {
  // A text of half the budget already costs the whole budget plus 64, so it cannot fit even before
  // the elements are counted.
  std::string big(kExpandedDataBudget / 2, 'a');
  RetainedElement unit = X("trans-unit")(X("source")(big));
  auto converted = convert_captured_unit({}, unit, true, "", std::nullopt, kFull);
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(error_text(converted.error()), "XML expanded semantic data exceeds 64 MiB");
  // half of it fits: a text is charged twice its length plus 64
  RetainedElement fits = X("trans-unit")(X("source")(std::string(kExpandedDataBudget / 4, 'b')));
  EXPECT_TRUE(convert_captured_unit({}, fits, true, "", std::nullopt, kFull).ok());
}

// The language comes first in the attribute list, followed by the extra attributes in the given
// order.
X tuv(std::string lang, std::string text, AttributeList more = {}) {
  AttributeList attributes{{"xml:lang", std::move(lang)}};
  for (auto& a : more) attributes.push_back(std::move(a));
  return X("tuv", std::move(attributes))(X("seg")(std::move(text)));
}

TEST(ConvertTmx, TargetsWithoutRequestedLanguage) {
  // Without a requested language each other language becomes an entry in document order. The two
  // fr elements stay separate, the one without a language is skipped, and en-us still matches
  // en-US as the source.
  RetainedElement tu = X("tu", {{"tuid", "1"}})(prop("x-status", "translated"))(
      tuv("en-US", "Hello"))(tuv("de_de", "Hallo"))(tuv("fr", "Bonjour", {{"changedate", "D"}}))(
      tuv("fr", ""))(X("tuv")(X("seg")("no language")));
  Data data = convert({}, tu, false, "en-us");
  EXPECT_EQ(data.source, "Hello");
  EXPECT_EQ(data.target, std::nullopt);
  EXPECT_EQ(data.status, TranslationStatus::Translated);
  ASSERT_EQ(data.targets.size(), 3u);
  EXPECT_EQ(data.targets[0].first, "de-DE");
  EXPECT_EQ(data.targets[0].second.text, "Hallo");
  // The status stands on the tu, yet the entries carry it too, as they have none of their own.
  EXPECT_EQ(data.targets[0].second.status, TranslationStatus::Translated);
  EXPECT_EQ(data.targets[1].first, "fr");
  EXPECT_EQ(data.targets[1].second.meta.updated, "D");
  EXPECT_EQ(data.targets[2].first, "fr");
  // In TMX an empty segment gives an entry without text, whereas an empty XLIFF target gives an
  // empty text.
  EXPECT_EQ(data.targets[2].second.text, std::nullopt);
  EXPECT_EQ(data.tags, std::nullopt);
}

TEST(ConvertTmx, RequestedTargetLanguage) {
  RetainedElement plain = X("tu")(tuv("en", "Hello"))(tuv("fr", "Bonjour"))(tuv("DE-de", "Hallo"));
  // When a language is requested only that one is read, and French is left out. A translation
  // without data of its own goes to target alone.
  Data data = convert({}, plain, false, "en", "de-DE");
  EXPECT_EQ(data.target, "Hallo");
  EXPECT_TRUE(data.targets.empty());

  RetainedElement rich = X("tu")(tuv("en", "Hello"))(X("tuv", {{"xml:lang", "de-DE"}})(
      prop("x-status", "approved"))(X("seg")("Hallo ")(X("ph", {{"x", "1"}})("%s"))));
  Data with_own = convert({}, rich, false, "en", "de-DE");
  EXPECT_EQ(with_own.target, "Hallo ");
  // Here the translation has a status and a code of its own, so it is stored in target and as an
  // entry as well. Its status stays with the entry; the unit remains unknown.
  ASSERT_EQ(with_own.targets.size(), 1u);
  EXPECT_EQ(with_own.targets[0].second.status, TranslationStatus::Approved);
  EXPECT_EQ(with_own.status, TranslationStatus::Unknown);
  ASSERT_TRUE(with_own.tags);
  EXPECT_TRUE(with_own.tags->source_tag_map.empty());
  // The code follows "Hallo ", hence position 6. The attribute x is no pairing key, so there is no
  // pair id.
  EXPECT_EQ(ties(with_own.tags->target_tag_map),
            (std::vector<std::string>{"custom.standalone - @6 ph [%s]"}));
  ASSERT_TRUE(with_own.targets[0].second.tags);
}

TEST(ConvertTmx, SourceTuvMetadataInFullModeOnly) {
  RetainedElement tu =
      X("tu", {{"creationid", "ann"}})(X("tuv", {{"xml:lang", "en"}, {"creationdate", "C"}})(
          X("note")("source note"))(prop("x-a", "1"))(X("seg")("Hello")))(tuv("de", "Hallo"));
  Data full = convert({}, tu, false, "en");
  // Notes and properties of the source tuv are kept as markup. Their number counts these elements
  // only, starting at 0, even though another extension precedes them; this differs from the XLIFF
  // module keys.
  EXPECT_EQ(full.extensions, ext({{"tmx.source.creationdate", "C"},
                                  {"tmx.source.metadata.0", "<note>source note</note>"},
                                  {"tmx.source.metadata.1", "<prop type=\"x-a\">1</prop>"}}));
  ASSERT_EQ(full.comments.size(), 1u);  // the creator's, not the source tuv's note
  EXPECT_EQ(full.comments[0].context, "");
  Data text = convert({}, tu, false, "en", std::nullopt, kText);
  // The text mode drops the source metadata but still converts the segments and lists the
  // translations.
  EXPECT_TRUE(text.extensions.empty());
  EXPECT_EQ(text.source, "Hello");
  ASSERT_EQ(text.targets.size(), 1u);
}

TEST(ConvertTmx, PoPropertiesFinalise) {
  // The properties alone make a gettext unit: the fuzzy flag turns an unknown status into draft,
  // and the text with its index gives the plural. No translation is needed for that.
  RetainedElement tu = X("tu")(prop("x-po-flags", "fuzzy"))(prop("x-po-msgid-plural", "files"))(
      prop("x-po-plural-index", "1"))(tuv("en", "files"));
  Data data = convert({}, tu, false, "en");
  EXPECT_EQ(data.status, TranslationStatus::Draft);
  ASSERT_TRUE(data.plural);
  EXPECT_EQ(data.plural->variant, "files");
}

// Keys a file may give twice (an originalData id repeated) stay unique in the unit's extensions:
// the first entry keeps its place and takes the later value. A second tuv in the source language
// is a translation in that language, so its attributes stay its own.
TEST(ConvertUnits, RepeatedKeysKeepOneEntry) {
  auto ancestors = elements(X("xliff", {{"version", "2.0"}}),
                            X("unit", {{"id", "u"}})(X("originalData")(X(
                                "data", {{"id", "d1"}})("<b>"))(X("data", {{"id", "d1"}})("<i>"))));
  RetainedElement segment = X("segment")(X("source")(X("ph", {{"id", "1"}, {"dataRef", "d1"}})));
  Data xliff = convert(ancestors, segment, true);
  // The identifier d1 comes twice, so its one entry takes the later value, and the code below is
  // resolved to the same <i>.
  EXPECT_EQ(xliff.extensions, ext({{"xliff.unit.id", "u"}, {"xliff.originalData.d1", "<i>"}}));
  ASSERT_TRUE(xliff.tags);
  EXPECT_EQ(ties(xliff.tags->source_tag_map),
            (std::vector<std::string>{"custom.standalone p0 @0 ph [<i>]"}));

  RetainedElement tu = X("tu")(
      X("tuv", {{"xml:lang", "en"}, {"creationid", "a"}})(prop("x-a", "1"))(X("seg")("first")))(
      X("tuv", {{"xml:lang", "en"}, {"creationid", "b"}})(prop("x-b", "2"))(X("seg")("second")));
  Data tmx = convert({}, tu, false, "en");
  EXPECT_EQ(tmx.source, "first");
  // Only the first tuv in the source language gives tmx.source entries. If the second one wrote
  // there too, creationid would become b.
  EXPECT_EQ(tmx.extensions, ext({{"tmx.source.creationid", "a"},
                                 {"tmx.source.metadata.0", "<prop type=\"x-a\">1</prop>"}}));
  ASSERT_EQ(tmx.targets.size(), 1u);
  EXPECT_EQ(tmx.targets[0].first, "en");
  EXPECT_EQ(tmx.targets[0].second.text, "second");
}

// Many attributes and namespace declarations stay linear: every upsert goes through an index.
TEST(ConvertXliff, ManyAttributesAndDeclarations) {
  AttributeList many;
  // Each element gets 50000 ordinary attributes and as many declarations. At this size, a search
  // through the whole list on every insertion would make the test very slow.
  for (int i = 0; i < 50000; ++i) {
    many.emplace_back("a" + std::to_string(i), "v");
    many.emplace_back("xmlns:p" + std::to_string(i), "urn:" + std::to_string(i));
  }
  auto ancestors = elements(X("xliff", many), X("file", many), X("group", many));
  RetainedElement unit = X("trans-unit", many)(X("source")("s"));
  Data data = convert(ancestors, unit, true);
  // The four sets come from the file, the group under its depth, the group under its plain name,
  // and the unit. The root's attributes and all declarations are left out.
  EXPECT_EQ(data.extensions.size(), 4u * 50000);
  EXPECT_EQ(*data.extensions.find("xliff.group.a7"), "v");
}

// ---- through the streaming reader: what unit completion hands over

std::vector<CapturedUnit> read_units(std::string doc, bool xliff, OptString target = std::nullopt,
                                     ReadMode mode = kFull) {
  std::vector<CapturedUnit> units;
  auto opened =
      start_interchange_reader(BudgetedByteSource::over_owned_bytes(std::move(doc)), xliff,
                               std::nullopt, std::move(target), mode, false, "/tmp");
  if (!opened.ok()) {
    ADD_FAILURE() << error_text(opened.error());
    return units;
  }
  InterchangeReaderPtr reader = hold_interchange_reader(std::move(opened).value());
  for (;;) {
    UnitBatch batch = next_unit_batch(*reader, kMaxUnitBatch);
    // Units are taken before the error is looked at, so those delivered together with an error are
    // still returned.
    for (CapturedUnit& unit : batch.units) units.push_back(std::move(unit));
    if (batch.error) ADD_FAILURE() << error_text(*batch.error);
    // An empty batch also ends the loop, so a reader that delivers nothing cannot keep the test
    // running forever.
    if (batch.error || batch.end || batch.units.empty()) break;
  }
  InterchangeHeader header;
  close_interchange_reader(reader, header);
  return units;
}

TEST(ConvertThroughReader, Xliff12) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" "
      "xmlns:z=\"urn:zorva:provenance:1\">\n"
      " <file original=\"m.po\" source-language=\"en\" target-language=\"de\" datatype=\"po\">\n"
      "  <header><tool tool-id=\"t\" tool-name=\"a&amp;b\"/></header>\n"
      "  <body>\n"
      "   <group id=\"g1\" restype=\"x-gettext-domain\">\n"
      "    <trans-unit id=\"1\" resname=\"hi\">\n"
      "     <source>Hello <g id=\"1\" ctype=\"bold\">b&lt;ig</g><x id=\"2\"/>!</source>\n"
      "     <target state=\"final\" z:status=\"draft\">Hallo <g id=\"1\" "
      "ctype=\"bold\">gro&#223;</g>"
      "<x id=\"2\"/>!</target>\n"
      "     <note from=\"po-translator\">check</note>\n"
      "     <context-group><context context-type=\"x-po-msgctxt\">menu</context></context-group>\n"
      "    </trans-unit>\n"
      "   </group>\n"
      "  </body>\n"
      " </file>\n"
      "</xliff>\n";
  // No target language is passed, so de has to come from the file element. The document is
  // indented, which also checks that the blanks between elements do not get into the texts.
  std::vector<CapturedUnit> units = read_units(doc, true);
  ASSERT_EQ(units.size(), 1u);
  ASSERT_TRUE(units[0].complex);
  ASSERT_TRUE(units[0].unit);
  const Data& data = *units[0].unit;
  EXPECT_EQ(data.source, "Hello b<ig!");
  // The target has state final and a provenance status draft, and the provenance status decides.
  EXPECT_EQ(data.status, TranslationStatus::Draft);
  ASSERT_EQ(data.targets.size(), 1u);
  EXPECT_EQ(data.targets[0].first, "de");
  EXPECT_EQ(data.targets[0].second.text, "Hallo gro\xC3\x9F!");
  ASSERT_TRUE(data.tags);
  // After "Hallo " at 6 the four characters of the bold word end at 10, although its last letter
  // takes two bytes in UTF-8.
  EXPECT_EQ(ties(data.tags->target_tag_map),
            (std::vector<std::string>{"b.open p0 @6 g", "b.close p0 @10 g",
                                      "custom.standalone p1 @10 x"}));
  EXPECT_EQ(*data.extensions.find("xliff.file.original"), "m.po");
  EXPECT_EQ(*data.extensions.find("xliff.group.0.restype"), "x-gettext-domain");
  EXPECT_EQ(*data.extensions.find("xliff.trans-unit.resname"), "hi");
  EXPECT_EQ(*data.extensions.find("po_msgctxt"), "menu");
  const std::string* header = nullptr;
  // The number at the end of the key depends on how many entries came before, so the header is
  // looked up by its prefix.
  for (const auto& [key, value] : data.extensions.entries)
    if (key.starts_with("xliff.module.header.")) header = &value;
  ASSERT_NE(header, nullptr);
  // The value was decoded on reading and is escaped again on writing, so the ampersand must come
  // out as it was.
  EXPECT_EQ(*header, "<header><tool tool-id=\"t\" tool-name=\"a&amp;b\"/></header>");
  ASSERT_EQ(data.comments.size(), 1u);
  EXPECT_EQ(data.comments[0].context, "check");
  EXPECT_EQ(*data.comments[0].extensions.find("po_comment_kind"), "translator");
}

TEST(ConvertThroughReader, Xliff2) {
  const std::string doc =
      "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:2.0\" version=\"2.0\" srcLang=\"en\" "
      "trgLang=\"fr\"><file id=\"f\"><unit id=\"u1\">"
      "<notes><note category=\"c\">unit note</note></notes>"
      "<originalData><data id=\"d1\">&lt;b&gt;</data><data "
      "id=\"d2\">&lt;/b&gt;</data></originalData>"
      "<segment id=\"s1\" state=\"translated\"><source><pc id=\"1\" dataRefStart=\"d1\" "
      "dataRefEnd=\"d2\">bold</pc> text</source><target>gras</target></segment>"
      "<ignorable><source> </source></ignorable>"
      "</unit></file></xliff>";
  std::vector<CapturedUnit> units = read_units(doc, true);
  // The segment and the ignorable are two units, although one unit element holds both.
  ASSERT_EQ(units.size(), 2u);
  ASSERT_TRUE(units[0].unit);
  const Data& data = *units[0].unit;
  EXPECT_EQ(data.source, "bold text");
  EXPECT_EQ(data.status, TranslationStatus::Translated);
  ASSERT_TRUE(data.tags);
  EXPECT_EQ(
      ties(data.tags->source_tag_map),
      (std::vector<std::string>{"custom.open p0 @0 pc [<b>]", "custom.close p0 @4 pc [</b>]"}));
  // The data is escaped in the document and stored decoded, and the codes above show the same
  // decoded text.
  EXPECT_EQ(*data.extensions.find("xliff.originalData.d1"), "<b>");
  EXPECT_EQ(*data.extensions.find("xliff.unit.id"), "u1");
  ASSERT_EQ(data.comments.size(), 1u);
  EXPECT_EQ(data.comments[0].context, "unit note");
  ASSERT_TRUE(units[1].unit);
  // The ignorable has neither a state nor a target and is still new, where a trans-unit would be
  // unknown.
  EXPECT_EQ(units[1].unit->status, TranslationStatus::New);
  EXPECT_EQ(*units[1].unit->extensions.find("xliff.ignorable"), "true");
}

TEST(ConvertThroughReader, Tmx) {
  const std::string doc =
      "<tmx version=\"1.4\"><header srclang=\"en\" creationtool=\"t\" segtype=\"sentence\" "
      "o-tmf=\"x\" adminlang=\"en\" datatype=\"plaintext\"/><body>"
      "<tu tuid=\"a\" usagecount=\"4\" changedate=\"D\">"
      "<prop type=\"x-status\">reviewed</prop><note>remember</note>"
      "<prop type=\"x-po-msgctxt\">menu</prop>"
      "<tuv xml:lang=\"en\"><seg><bpt i=\"1\">&lt;b&gt;</bpt>Bold<ept "
      "i=\"1\">&lt;/b&gt;</ept></seg></tuv>"
      "<tuv xml:lang=\"de\"><prop type=\"x-status\">approved</prop><seg>Fett</seg></tuv>"
      "</tu></body></tmx>";
  // The same document is read without and with a requested language. The German translation has
  // its own status, so its entry exists in both rounds, and only the target field differs.
  for (OptString target : {OptString(), OptString("de")}) {
    std::vector<CapturedUnit> units = read_units(doc, false, target);
    ASSERT_EQ(units.size(), 1u);
    ASSERT_TRUE(units[0].unit);
    const Data& data = *units[0].unit;
    EXPECT_EQ(data.source, "Bold");
    // The property on the tu sets the unit's status, and the one inside the German tuv only that
    // entry's, so reviewed and approved stay apart.
    EXPECT_EQ(data.status, TranslationStatus::Reviewed);
    EXPECT_EQ(data.meta.usage_count, 4);
    EXPECT_EQ(*data.extensions.find("po_msgctxt"), "menu");
    ASSERT_EQ(data.comments.size(), 1u);
    // The note has no date of its own and takes the changedate of the tu.
    EXPECT_EQ(data.comments[0].timestamp, "D");
    ASSERT_TRUE(data.tags);
    EXPECT_EQ(
        ties(data.tags->source_tag_map),
        (std::vector<std::string>{"custom.open p0 @0 bpt [<b>]", "custom.close p0 @4 ept [</b>]"}));
    ASSERT_EQ(data.targets.size(), 1u);
    EXPECT_EQ(data.targets[0].first, "de");
    EXPECT_EQ(data.targets[0].second.status, TranslationStatus::Approved);
    EXPECT_EQ(data.target, target ? OptString("Fett") : std::nullopt);
  }
}

}  // namespace
}  // namespace zorva
