// The retained element context of the interchange reader, its attribute helpers and the
// element-tree helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/xml/byte_source.hpp"
#include "zorva/xml/escape.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace zorva {
namespace {

std::string message_of(const InterchangeError& e) {
  return error_text(e);
}

// Feeds a document through the tokenizer into a retained context the way the reader does: every
// start and empty element pushed, text retained, ends popped.
struct Feeder {
  // Lists the open elements from the outermost to the innermost. Tests read it after feeding has
  // ended, so whatever was not popped by then can still be inspected.
  RetainedContext context;
  XmlDecoder decoder;

  // Runs until the stop tag, the end of the input or the first error. Elements still open at that
  // moment stay on the context's stack.
  Status<InterchangeError> feed(std::string_view doc) {
    XmlTokenizer tok(BudgetedByteSource::over_bytes(doc));
    std::string buffer;
    for (;;) {
      auto ev = tok.next(buffer);
      if (!ev.ok()) return fail(InterchangeError{ev.error()});
      const XmlEvent& e = ev.value();
      switch (e.kind) {
        case XmlEventKind::Start:
          ZORVA_TRY(push_retained_element(context, e.start_tag(), decoder));
          break;
        // An empty element has no end event of its own, so it is pushed and popped in one step.
        // The stop tag is not compared here, so feeding cannot stop at an element written as
        // <target/>.
        case XmlEventKind::Empty:
          ZORVA_TRY(push_retained_element(context, e.start_tag(), decoder));
          pop_retained_element(context);
          break;
        case XmlEventKind::End:
          // Comparing before the pop leaves the stopping element as the innermost one on the
          // stack, with its children already attached.
          if (stop_at == e.content) return {};
          pop_retained_element(context);
          break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
          ZORVA_TRY(retain_context_text(context, e.content));
          break;
        // A reference arrives as an event of its own between the texts around it. Its character
        // goes through the same call as plain text, so a&amp;b makes three additions but ends as
        // one text node.
        case XmlEventKind::GeneralRef: {
          std::string text;
          if (e.is_char_reference()) {
            // Both lookups are read unchecked, so documents fed here may use only well-formed
            // character references and the predefined entities.
            append_utf8(text, parse_xml_char_reference(e.content).value());
          } else {
            text.push_back(*predefined_entity(e.content));
          }
          ZORVA_TRY(retain_context_text(context, text));
          break;
        }
        // The end of input counts as success even with elements open. NestingLimit relies on this:
        // it feeds 256 start tags and no end tag.
        case XmlEventKind::Eof:
          return {};
        default:
          break;
      }
    }
  }
  // The default is a control character that XML 1.0 allows in no name, so a document is fed to its
  // end unless a test sets a tag.
  std::string stop_at = "\x01";  // end tag at which feeding stops, before its pop
};

// The returned tag stays usable only while hold is unchanged. Passing the same string for another
// tag overwrites the bytes the earlier tag points into, so finish with one tag before making the
// next.
StartTag tag_of(std::string_view markup, std::string& hold) {
  hold.assign(markup);
  XmlTokenizer tok(BudgetedByteSource::over_bytes(hold));
  std::string buffer;
  auto ev = tok.next(buffer);
  // The event points into `hold` (the whole tag lies in one window), which outlives the tag.
  return ev.value().start_tag();
}

// The limit is inclusive: 256 open elements are accepted and the 257th start tag is refused.
TEST(RetainedTest, NestingLimit) {
  std::string doc;
  for (int i = 0; i < 256; ++i) doc += "<e>";
  Feeder ok;
  EXPECT_TRUE(ok.feed(doc).ok());
  EXPECT_EQ(ok.context.depth(), 256u);
  Feeder too_deep;
  auto r = too_deep.feed(doc + "<e>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message_of(r.error()), "XML nesting exceeds 256 elements");
}

TEST(RetainedTest, BlankTextInContainersIsNotKept) {
  Feeder f;
  f.stop_at = "trans-unit";
  ASSERT_TRUE(f.feed("<xliff>\n <body>\n  <trans-unit id=\"1\">\n   <source> a </source>\n  "
                     "</trans-unit></body></xliff>")
                  .ok());
  ASSERT_EQ(f.context.depth(), 3u);
  // Line breaks and indentation were fed inside both outer elements, yet neither has a text child,
  // because blank text directly in a container is dropped.
  EXPECT_TRUE(f.context.stack[0].children.empty());
  EXPECT_TRUE(f.context.stack[1].children.empty());
  const RetainedElement& unit = f.context.stack[2];
  // The unit is not a container: its indentation is kept around the source.
  ASSERT_EQ(unit.children.size(), 3u);
  EXPECT_EQ(unit.children[0].text, "\n   ");
  ASSERT_FALSE(unit.children[1].is_text());
  EXPECT_EQ(unit.children[1].element->name, "source");
  EXPECT_EQ(xml_element_text(*unit.children[1].element), " a ");
}

TEST(RetainedTest, ChildrenInOrderAndTextMerged) {
  Feeder f;
  f.stop_at = "trans-unit";
  ASSERT_TRUE(
      f.feed("<xliff><trans-unit><note>n</note><source>a&amp;b&#65;c</source></trans-unit>").ok());
  const RetainedElement& unit = f.context.innermost();
  ASSERT_EQ(unit.children.size(), 2u);
  EXPECT_EQ(unit.children[0].element->name, "note");
  const RetainedElement& source = *unit.children[1].element;
  // The source text arrives as five pieces, a, &, b, A and c. Each is charged as an addition, 5 *
  // 81 = 405, but all are joined in one node. With 86 for the element itself the source costs 491.
  ASSERT_EQ(source.children.size(), 1u);
  EXPECT_EQ(source.children[0].text, "a&bAc");
  // Charges: element 80 + name, each text addition 80 + length, children add to parents.
  EXPECT_EQ(source.charged, (80 + 6) + (80 + 1) + (80 + 1) + (80 + 1) + (80 + 1) + (80 + 1));
  EXPECT_EQ(unit.charged, (80u + 10) + (80 + 4 + 80 + 1) + source.charged);
}

TEST(RetainedTest, ClosedContainerGivesItsChargeBack) {
  Feeder f;
  f.stop_at = "body";
  ASSERT_TRUE(
      f.feed("<xliff><body><group id=\"g\"><note>x</note><trans-unit/></group></body>").ok());
  EXPECT_EQ(f.context.depth(), 2u);
  // Only the two open elements are still charged, 85 for xliff and 84 for body. The group has been
  // popped, and its whole subtree no longer counts.
  EXPECT_EQ(f.context.total, (80u + 5) + (80 + 4));
}

TEST(RetainedTest, AttributesDecodedAndChecked) {
  Feeder f;
  ASSERT_TRUE(f.feed("<r a=\"x&lt;y\" xmlns:z='u' b='&#x10000;'>").ok());
  // Nothing closes r, so it is still the innermost element when the input ends.
  const RetainedElement& r = f.context.innermost();
  ASSERT_EQ(r.attributes.size(), 3u);
  EXPECT_EQ(r.attributes[0].second, "x<y");
  EXPECT_EQ(r.attributes[1].first, "xmlns:z");
  // Four slots of the list (two, then doubled for the third attribute), names and values.
  EXPECT_EQ(r.charged, 80u + 1 + 4 * kRetainedAttributeCharge + (1 + 3) + (7 + 1) + (1 + 4));
  // The declaration xmlns:z is left out, while a and b remain.
  EXPECT_EQ(non_namespace_attributes(r.attributes).size(), 2u);

  // The reference is well formed, but the character it names is forbidden, so decoding the
  // attribute is what fails.
  Feeder bad;
  auto e = bad.feed("<r a='&#1;'>");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(message_of(e.error()),
            "XML attribute contains character U+0001, which is not permitted in XML 1.0");
  Feeder dup;
  auto d = dup.feed("<r a='1' a='2'>");
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(std::holds_alternative<XmlError>(d.error().value));
}

TEST(RetainedTest, TotalLimit) {
  RetainedContext context;
  // Setting the total by hand brings the limit within 100 bytes without building 64 MiB of data.
  // The element a costs 80 + 1 and leaves 19, so a text of 80 + 20 no longer fits, nor does
  // another element.
  context.total = kRetainedByteLimit - 100;
  XmlDecoder decoder;
  std::string hold;
  EXPECT_TRUE(push_retained_element(context, tag_of("<a>", hold), decoder).ok());
  auto r = retain_context_text(context, std::string(20, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message_of(r.error()), "XML retained context exceeds 64 MiB");
  auto p = push_retained_element(context, tag_of("<b a='1'>", hold), decoder);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(message_of(p.error()), "XML retained context exceeds 64 MiB");
}

// The attribute list is charged for the room it takes, not only for its texts: ten empty
// attributes need sixteen slots, which a context 1000 bytes short of its limit cannot hold.
TEST(RetainedTest, AttributeListChargedForItsRoom) {
  XmlDecoder decoder;
  std::string hold;
  std::string ten = "<b";
  // The names a0 to a9 take two bytes each and the values are empty, so the texts add only 20
  // bytes. Slots double from 2 to 4, 8 and 16.
  for (int i = 0; i < 10; ++i) ten += " a" + std::to_string(i) + "=''";
  ten += ">";
  // The second room is the exact price: 80 for the element, 1 for its name, sixteen slots and 20
  // bytes of attribute names. It must succeed and land on the limit itself.
  for (const auto& [room, fits] : {std::pair{std::uint64_t{1000}, false},
                                   std::pair{80 + 1 + 16 * kRetainedAttributeCharge + 20, true}}) {
    RetainedContext context;
    context.total = kRetainedByteLimit - room;
    auto pushed = push_retained_element(context, tag_of(ten, hold), decoder);
    EXPECT_EQ(pushed.ok(), fits) << room;
    if (!pushed.ok())
      EXPECT_EQ(message_of(pushed.error()), "XML retained context exceeds 64 MiB");
    else
      EXPECT_EQ(context.total, kRetainedByteLimit);
  }
}

TEST(AttributeHelpersTest, LookupByLocalName) {
  XmlDecoder decoder;
  std::string hold;
  // Lookup ignores the prefix, so lang finds xml:lang. When two attributes share a local name the
  // first in the tag wins, here a:id. A missing name is a success that holds no value, not an
  // error.
  const StartTag t = tag_of("<tuv xml:lang='de' a:id='1' b:id='2' v='a&amp;b'>", hold);
  EXPECT_EQ(*xml_attribute_value(t, "lang", decoder).value(), "de");
  EXPECT_EQ(*xml_attribute_value(t, "id", decoder).value(), "1");
  EXPECT_EQ(*xml_attribute_value(t, "v", decoder).value(), "a&b");
  EXPECT_FALSE(xml_attribute_value(t, "none", decoder).value().has_value());
  const StartTag bad = tag_of("<tuv v='&#xFFFE;'>", hold);
  auto r = xml_attribute_value(bad, "v", decoder);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message_of(r.error()),
            "XML attribute value contains character U+FFFE, which is not permitted in XML 1.0");
}

// Namespace declarations are ignored, even with an empty list, but xml:space is an ordinary
// attribute and counts. A repeated listed name also reports true.
TEST(AttributeHelpersTest, UnlistedAttributes) {
  std::string hold;
  EXPECT_FALSE(has_unlisted_attribute(tag_of("<f id='1' original='o' xmlns:x='u'>", hold),
                                      {"id", "original"}));
  EXPECT_TRUE(has_unlisted_attribute(tag_of("<f id='1' datatype='d'>", hold), {"id", "original"}));
  EXPECT_TRUE(has_unlisted_attribute(tag_of("<f id='1' xml:space='p'>", hold), {"id", "original"}));
  EXPECT_FALSE(has_unlisted_attribute(tag_of("<f xmlns='u'>", hold), {}));
  EXPECT_TRUE(has_unlisted_attribute(tag_of("<f a='1'>", hold), {}));
  EXPECT_TRUE(has_unlisted_attribute(tag_of("<f id='1' id='2'>", hold), {"id"}));
}

TEST(AttributeHelpersTest, StatusPropertiesAndCharacters) {
  // The match is exact and lower case, and status must be the last word after a hyphen or the
  // whole name.
  for (const char* yes : {"x-status", "status", "x-translation-status", "x-a-status"})
    EXPECT_TRUE(is_tmx_status_prop(yes)) << yes;
  for (const char* no : {"X-Status", "x-status-note", "state", "x-status2", "x-stat"})
    EXPECT_FALSE(is_tmx_status_prop(no)) << no;
  EXPECT_TRUE(check_xml_text_chars("a\t\n\r\xF0\x90\x80\x80", "XML text").ok());
  // The second argument is the label that opens the error message.
  EXPECT_EQ(message_of(check_xml_text_chars("\xEF\xBF\xBF", "XML text").error()),
            "XML text contains character U+FFFF, which is not permitted in XML 1.0");
  EXPECT_EQ(message_of(check_xml_char_reference(0x1).error()),
            "XML character reference contains character U+0001, which is not permitted in XML 1.0");
}

TEST(ElementTreeTest, SerialisationMatchesItsSize) {
  Feeder f;
  f.stop_at = "trans-unit";
  ASSERT_TRUE(f.feed("<xliff xmlns='urn:x'><trans-unit id=\"a'b\"><source>a&lt;b<g id='1'/>c"
                     "</source><target/></trans-unit>")
                  .ok());
  const RetainedElement& unit = f.context.innermost();
  std::string out;
  serialize_xml_element(unit, out);
  // The output is normalised: double quotes around values, the apostrophe escaped and childless
  // elements written in the short form. The namespace declared on xliff is not repeated on the
  // unit.
  EXPECT_EQ(out,
            "<trans-unit id=\"a&apos;b\"><source>a&lt;b<g id=\"1\"/>c</source><target/>"
            "</trans-unit>");
  EXPECT_EQ(xml_element_serialized_size(unit), out.size());
  std::uint64_t budget = out.size();
  EXPECT_EQ(serialize_within_budget(unit, budget).value(), out);
  EXPECT_EQ(budget, 0u);
  // One byte short is a failure, and the budget keeps its value rather than being partly spent.
  budget = out.size() - 1;
  auto r = serialize_within_budget(unit, budget);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message_of(r.error()), "XML expanded semantic data exceeds 64 MiB");
  EXPECT_EQ(budget, out.size() - 1);
  EXPECT_EQ(xml_element_text(unit), "a<bc");
}

TEST(ElementTreeTest, ProvenanceStatusAndState) {
  NamespaceScope scope;
  RetainedElement root;
  root.attributes = {{"xmlns:z", "urn:zorva:provenance:1"}, {"xmlns:o", "urn:other"}};
  collect_namespace_declarations(scope, root);
  // The prefix is resolved to its URI, so o:status is passed over although it comes first, and
  // z:status is found.
  const AttributeList target = {{"state", "new"}, {"o:status", "x"}, {"z:status", "draft"}};
  EXPECT_EQ(*find_provenance_status(target, scope), "draft");
  EXPECT_EQ(*find_state_attribute(target), "new");
  // The prefix is declared on the same element, after the attribute that uses it, and no outer
  // scope is given. The unprefixed status is still skipped.
  const AttributeList own = {
      {"status", "a"}, {"q:status", "b"}, {"xmlns:q", "urn:zorva:provenance:1"}};
  EXPECT_EQ(*find_provenance_status(own, NamespaceScope{}), "b");
  const AttributeList other = {{"o:status", "x"}};
  EXPECT_EQ(find_provenance_status(other, scope), nullptr);

  RetainedElement inner;
  inner.attributes = {{"xmlns:o", "urn:new"}, {"xmlns", "urn:d"}};
  collect_namespace_declarations(scope, inner);
  // The inner element declares o again, which replaces the value at index 1, and the new default
  // namespace is appended as index 2.
  ASSERT_EQ(scope.declarations.size(), 3u);
  EXPECT_EQ(scope.declarations[1].second, "urn:new");
  EXPECT_EQ(scope.declarations[2].first, "xmlns");
}

// An element with many declarations, new names before re-declared ones: the scope grows while the
// re-declared names are looked up, and each must still be found in place.
TEST(ElementTreeTest, ManyDeclarationsKeepTheirPlaces) {
  NamespaceScope scope;
  RetainedElement outer;
  for (int i = 0; i < 10; ++i) outer.attributes.emplace_back("xmlns:o" + std::to_string(i), "u");
  collect_namespace_declarations(scope, outer);
  RetainedElement inner;
  for (int i = 0; i < 20; ++i) inner.attributes.emplace_back("xmlns:n" + std::to_string(i), "n");
  for (int i = 0; i < 10; ++i) inner.attributes.emplace_back("xmlns:o" + std::to_string(i), "v");
  collect_namespace_declarations(scope, inner);
  // Ten outer names and twenty new ones make 30. The ten repeated names add nothing, so n19 stands
  // last at index 29.
  ASSERT_EQ(scope.declarations.size(), 30u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(scope.declarations[i].first, "xmlns:o" + std::to_string(i));
    EXPECT_EQ(scope.declarations[i].second, "v");
  }
  EXPECT_EQ(scope.declarations[29].first, "xmlns:n19");
}

TEST(ElementTreeTest, AttributesToExtensionsUpsert) {
  ExtensionMap ext;
  RetainedElement outer;
  outer.attributes = {{"id", "g1"}, {"xmlns:x", "u"}, {"xml:lang", "de"}};
  RetainedElement inner;
  inner.attributes = {{"id", "g2"}};
  attributes_to_extensions(outer, "xliff.group", ext);
  // An entry added directly between the two calls must not disturb the update: id keeps index 0
  // and takes g2, and the declaration xmlns:x is not copied.
  ext.entries.emplace_back("other", "v");
  attributes_to_extensions(inner, "xliff.group", ext);
  ASSERT_EQ(ext.entries.size(), 3u);
  EXPECT_EQ(ext.entries[0], (std::pair<std::string, std::string>("xliff.group.id", "g2")));
  EXPECT_EQ(ext.entries[1].first, "xliff.group.xml:lang");
  std::vector<std::pair<std::string, std::string>> pairs = {{"a", "1"}};
  upsert_pair(pairs, "a", "2");
  upsert_pair(pairs, "b", "3");
  EXPECT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].second, "2");
}

}  // namespace
}  // namespace zorva
