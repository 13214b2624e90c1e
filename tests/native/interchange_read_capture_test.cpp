// Unit capture, outer-element handlers, unit completion and batches of the streaming XLIFF/TMX
// reader, over small documents held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/interchange/read/unit_conversion.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/xml/byte_source.hpp"

namespace zorva {
namespace {

// Settings for one read. The first three take effect while the reader is opened, so they can
// already shape the header; the two after `batch` are written onto the opened reader before its
// first batch; `batch` is passed with each request for units.
struct Options {
  OptString source;
  OptString target;
  ReadMode mode = ReadMode::Full;
  // Upper bound on the units of one batch. A batch may still come out smaller, since the size
  // estimate of its units or the end of the input can close it earlier.
  std::size_t batch = kMaxUnitBatch;
  bool keep_fragments = true;
  // Lowered by the test of the per-document bound, so that a tiny document can reach a limit whose
  // default is 256 MiB.
  std::uint64_t inherited_limit = kInheritedByteLimit;
};

// Everything a test can observe about one document read to its end or to its first error. Units
// and an error can both be present, because units delivered before a fault are kept. If opening
// fails, only `error` is set and the other fields keep their defaults.
struct Read {
  std::vector<CapturedUnit> units;
  std::optional<std::string> error;
  InterchangeHeader header;
  // One entry for each batch requested, including a last one without units: three units read one
  // at a time give 1, 1, 1, 0.
  std::vector<std::size_t> batch_sizes;
  std::uint64_t inherited = 0;  // ancestor content counted
};

// Takes the document by value and moves it into a byte source that owns it, so the reader can
// outlive the caller's string. Nothing is asserted here: a failure to open comes back as a result
// that the caller has to check before taking the value.
Result<InterchangeReader, InterchangeError> open(std::string doc, bool xliff,
                                                 const Options& options) {
  return start_interchange_reader(BudgetedByteSource::over_owned_bytes(std::move(doc)), xliff,
                                  options.source, options.target, options.mode, false, "/tmp");
}

// Opens a reader and drains it batch by batch. Failures are returned as text in `error` and not
// asserted, so a test has to check `error` before it indexes `units`: after a failed opening that
// vector is empty.
Read read_all(std::string doc, bool xliff, Options options = {}) {
  Read out;
  auto opened = open(std::move(doc), xliff, options);
  if (!opened.ok()) {
    out.error = error_text(opened.error());
    return out;
  }
  // From here on the reader is held through a pointer that close_interchange_reader resets, so
  // anything wanted from the reader itself has to be copied out before the close.
  InterchangeReaderPtr reader = hold_interchange_reader(std::move(opened).value());
  // Both settings go in between opening and the first batch, so that they hold for the whole run;
  // changed later, they would miss the units already completed.
  reader->keep_fragments = options.keep_fragments;
  reader->inherited_byte_limit = options.inherited_limit;
  for (;;) {
    UnitBatch batch = next_unit_batch(*reader, options.batch);
    out.batch_sizes.push_back(batch.units.size());
    // Units are taken over before the error is looked at, since one batch can carry both: the
    // units completed ahead of a fault and the fault itself.
    for (CapturedUnit& unit : batch.units) out.units.push_back(std::move(unit));
    if (batch.error) {
      out.error = error_text(*batch.error);
      break;
    }
    if (batch.end) break;
    // A batch with no units, no error and no end makes no progress, and asking again could loop
    // forever. It is reported as a test failure and the loop is left.
    if (batch.units.empty()) {
      ADD_FAILURE() << "empty batch without end";
      break;
    }
  }
  // Copied before the close, which leaves the reader pointer null.
  out.inherited = reader->inherited_bytes;
  // Reached on the error path too, as each exit from the loop is a break. Closing stores the final
  // header, which can name target locales that were met only after the document was opened.
  close_interchange_reader(reader, out.header);
  return out;
}

// Looks a key up through captured_extension and not in `unit.extensions`, because long texts
// inherited from an ancestor are shared and have no entry in that map. A missing key gives
// "<absent>", which keeps it apart from a key that is present with an empty value.
std::string ext(const CapturedUnit& unit, const std::string& key) {
  const std::string* found = captured_extension(unit, key);
  return found == nullptr ? "<absent>" : *found;
}

// Collects the ids in order of delivery across all batches, so comparing the result checks both
// the naming and the order of the units.
std::vector<std::string> ids(const Read& read) {
  std::vector<std::string> out;
  for (const CapturedUnit& unit : read.units) out.push_back(unit.unit_id);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Builds a TMX document by plain concatenation. The arguments are inserted without escaping, so
// callers pass finished markup, and a test of a faulty document can pass faulty markup the same
// way.
std::string tmx(std::string header_attrs, std::string body, std::string header_children = "") {
  return "<tmx version=\"1.4\"><header " + header_attrs + ">" + header_children +
         "</header><body>" + body + "</body></tmx>";
}
std::string xliff12(std::string files) {
  return "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">" + files +
         "</xliff>";
}
// Here `header` is a complete `<header>` element and not just its content. When it is empty the
// file has no header at all, which matters because a file header makes the units under it complex.
std::string file12(std::string attrs, std::string body, std::string header = "") {
  return "<file " + attrs + ">" + header + "<body>" + body + "</body></file>";
}
// Wraps the body in a single file with the id "f", which the units report as their resource. Tests
// that need a long version text or several units with special ids write their root element by
// hand.
std::string xliff2(std::string body, std::string root_attrs = "srcLang=\"en\" trgLang=\"de\"") {
  return "<xliff version=\"2.0\" " + root_attrs + "><file id=\"f\">" + body + "</file></xliff>";
}

// ---- unit ids

TEST(InterchangeCapture, UnitIds) {
  // One document and the ids its units are expected to get, in document order.
  struct Case {
    const char* name;
    bool xliff;
    std::string doc;
    std::vector<std::string> ids;
  };
  // Expected ids when names are missing or repeat. In TMX a second "a" becomes "a#2", and a
  // missing or empty tuid takes the next automatic number. In XLIFF 1.2 the plain id "1" is used
  // once; the next unit with it, in the file of index 1, becomes "1:1", and one more there becomes
  // "1:1#2". An XLIFF 2 id joins unit and segment as "u1:s1", or is the unit's id alone when the
  // segment has none.
  const Case cases[] = {
      {"tmx repeated tuid",
       false,
       tmx("srclang=\"en\"",
           "<tu tuid=\"a\"><tuv xml:lang=\"en\"><seg>x</seg></tuv></tu>"
           "<tu tuid=\"a\"><tuv xml:lang=\"en\"><seg>y</seg></tuv></tu>"),
       {"a", "a#2"}},
      {"tmx automatic ids",
       false,
       tmx("srclang=\"en\"",
           "<tu><tuv xml:lang=\"en\"><seg>x</seg></tuv></tu>"
           "<tu tuid=\"\"><tuv xml:lang=\"en\"><seg>y</seg></tuv></tu>"),
       {"auto_0", "auto_1"}},
      {"xliff 1.2 ids across files",
       true,
       xliff12(file12("original=\"a\"", "<trans-unit id=\"1\"><source>x</source></trans-unit>") +
               file12("original=\"b\"",
                      "<trans-unit id=\"1\"><source>y</source></trans-unit>"
                      "<trans-unit id=\"1\"><source>z</source></trans-unit>")),
       {"1", "1:1", "1:1#2"}},
      {"xliff 1.2 units without id",
       true,
       xliff12(file12("original=\"a\"",
                      "<trans-unit><source>x</source></trans-unit>"
                      "<trans-unit><source>y</source></trans-unit>")),
       {"0", "0:0"}},
      {"xliff 2 segments",
       true,
       xliff2("<unit id=\"u1\"><segment id=\"s1\"><source>a</source></segment>"
              "<segment id=\"s2\"><source>b</source></segment><segment><source>c</source>"
              "</segment></unit>"),
       {"u1:s1", "u1:s2", "u1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read read = read_all(c.doc, c.xliff);
    // The message dereferences `read.error`, which is valid because gtest evaluates it only when
    // the assertion fails, that is, when an error is held. ASSERT also leaves the test there,
    // before later lines use units that may not exist.
    ASSERT_FALSE(read.error) << *read.error;
    EXPECT_EQ(ids(read), c.ids);
  }
}

TEST(InterchangeCapture, UnitExtensions) {
  Read tmx_read =
      read_all(tmx("srclang=\"en\"", "<tu><tuv xml:lang=\"en\"><seg>x</seg></tuv></tu>"), false);
  ASSERT_FALSE(tmx_read.error) << *tmx_read.error;
  // The automatic id belongs to the captured unit and is not copied here: the extension exists
  // with an empty value when the `tu` has no tuid.
  EXPECT_EQ(ext(tmx_read.units[0], "unit_id"), "");

  Read v2 = read_all(xliff2("<unit id=\"u1\"><segment id=\"s1\"><source>a</source></segment>"
                            "<segment><source>b</source></segment></unit>"),
                     true);
  ASSERT_FALSE(v2.error) << *v2.error;
  ASSERT_EQ(v2.units.size(), 2u);
  EXPECT_EQ(ext(v2.units[0], "unit_id"), "u1");
  EXPECT_EQ(ext(v2.units[0], "segment_id"), "s1");
  EXPECT_EQ(ext(v2.units[0], "xliff_version"), "2.0");
  EXPECT_EQ(ext(v2.units[0], "resource"), "f");
  EXPECT_EQ(ext(v2.units[0], "resource_index"), "0");
  // A segment without an id leaves this key out altogether, unlike a TMX unit without a tuid,
  // whose "unit_id" is present but empty.
  EXPECT_EQ(ext(v2.units[1], "segment_id"), "<absent>");

  Read v12 =
      read_all(xliff12(file12(
                   "original=\"a.po\" datatype=\"po\"",
                   "<trans-unit id=\"1\" xml:space=\"preserve\"><source>x</source></trans-unit>")),
               true);
  ASSERT_FALSE(v12.error) << *v12.error;
  EXPECT_EQ(ext(v12.units[0], "resource"), "a.po");
  EXPECT_EQ(ext(v12.units[0], "data_type"), "po");
  EXPECT_EQ(ext(v12.units[0], "space"), "preserve");
  EXPECT_EQ(ext(v12.units[0], "unit_id"), "1");
  // The read uses full mode, so this also shows that `xml:space` on a trans-unit is carried as the
  // "space" extension and does not by itself make the unit complex.
  EXPECT_FALSE(v12.units[0].complex);
}

// ---- statuses

TEST(InterchangeCapture, Statuses) {
  struct Case {
    const char* name;
    bool xliff;
    std::string doc;
    ReadMode mode;
    std::string status;
  };
  const std::string seg_plain =
      xliff2("<unit id=\"u\"><segment><source>a</source></segment></unit>");
  const std::string seg_final =
      xliff2("<unit id=\"u\"><segment state=\"final\"><source>a</source></segment></unit>");
  const std::string review = xliff12(file12("original=\"a\"",
                                            "<trans-unit id=\"1\"><source>a</source><target "
                                            "state=\"needs-review-l10n\">b</target></trans-unit>"));
  const std::string no_state = xliff12(file12(
      "original=\"a\"", "<trans-unit id=\"1\"><source>a</source><target>b</target></trans-unit>"));
  const std::string no_target =
      xliff12(file12("original=\"a\"", "<trans-unit id=\"1\"><source>a</source></trans-unit>"));
  // How format, state and mode combine. In full mode an XLIFF 2 segment without a state counts as
  // "new", while an XLIFF 1.2 unit without one is "unknown". Text mode gives "unknown" even where
  // a state is written: "final" is "approved" in full mode and "unknown" in text mode. The
  // text_status mode reads the state as full mode does.
  const Case cases[] = {
      {"xliff 2 without state", true, seg_plain, ReadMode::Full, "new"},
      {"xliff 2 final", true, seg_final, ReadMode::Full, "approved"},
      {"xliff 2 text mode", true, seg_final, ReadMode::Text, "unknown"},
      {"xliff 2 text mode, no state", true, seg_plain, ReadMode::Text, "unknown"},
      {"xliff 1.2 needs-review-l10n", true, review, ReadMode::Full, "reviewed"},
      {"xliff 1.2 text_status", true, review, ReadMode::TextStatus, "reviewed"},
      {"xliff 1.2 text", true, review, ReadMode::Text, "unknown"},
      {"xliff 1.2 target without state", true, no_state, ReadMode::Full, "unknown"},
      {"xliff 1.2 without target", true, no_target, ReadMode::Full, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.mode = c.mode;
    Read read = read_all(c.doc, c.xliff, options);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.units.size(), 1u);
    EXPECT_EQ(read.units[0].status, c.status);
  }
}

TEST(InterchangeCapture, TmxStatusProperty) {
  // The property type has capitals and its value has outer blanks and a capital, so " Approved "
  // has to be trimmed and lowercased to become "approved".
  const std::string doc =
      tmx("srclang=\"en\"",
          "<tu tuid=\"t\"><prop type=\"X-Status\"> Approved </prop><tuv xml:lang=\"en\">"
          "<seg>a</seg></tuv></tu>");
  struct Case {
    ReadMode mode;
    std::string status;
    bool complex;
  };
  // Full mode retains the property, which makes the unit complex. TextStatus takes the status from
  // it and still leaves the unit simple, and Text ignores it.
  for (const Case& c :
       {Case{ReadMode::Full, "approved", true}, Case{ReadMode::TextStatus, "approved", false},
        Case{ReadMode::Text, "unknown", false}}) {
    SCOPED_TRACE(read_mode_name(c.mode));
    Options options;
    options.mode = c.mode;
    Read read = read_all(doc, false, options);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.units.size(), 1u);
    EXPECT_EQ(read.units[0].status, c.status);
    EXPECT_EQ(read.units[0].complex, c.complex);
  }
}

// ---- TMX languages

TEST(InterchangeCapture, TmxLanguages) {
  const std::string body =
      "<tu tuid=\"t\"><tuv xml:lang=\"en\"><seg>Hello</seg></tuv><tuv xml:lang=\"de\"><seg>Hallo"
      "</seg></tuv><tuv xml:lang=\"fr\"><seg>Salut</seg></tuv></tu>";
  // With no target requested, each language other than the source becomes a variant and `target`
  // stays empty. The header lists both languages but names no single target locale.
  Read variants = read_all(tmx("srclang=\"en\"", body), false);
  ASSERT_FALSE(variants.error) << *variants.error;
  ASSERT_EQ(variants.units.size(), 1u);
  EXPECT_EQ(variants.units[0].source, "Hello");
  EXPECT_FALSE(variants.units[0].target);
  EXPECT_EQ(variants.units[0].variants, (Pairs{{"de", "Hallo"}, {"fr", "Salut"}}));
  EXPECT_EQ(variants.header.target_locales, (std::vector<std::string>{"de", "fr"}));
  EXPECT_FALSE(variants.header.target_locale);

  Options de;
  // With a requested target the matching text moves to `target` and the variants stay empty. The
  // French text is dropped, and the header lists only the requested language.
  de.target = "de";
  Read target = read_all(tmx("srclang=\"en\"", body), false, de);
  ASSERT_FALSE(target.error) << *target.error;
  EXPECT_EQ(target.units[0].target, OptString("Hallo"));
  EXPECT_TRUE(target.units[0].variants.empty());
  EXPECT_EQ(target.header.target_locales, (std::vector<std::string>{"de"}));

  // A unit without a tuv of the requested target has no target.
  Read missing =
      read_all(tmx("srclang=\"en\"", "<tu tuid=\"t\"><tuv xml:lang=\"en\"><seg>x</seg></tuv></tu>"),
               false, de);
  ASSERT_FALSE(missing.error) << *missing.error;
  EXPECT_FALSE(missing.units[0].target);
  EXPECT_TRUE(missing.units[0].variants.empty());

  // Without srclang the first tuv of the document fixes the source.
  Read first = read_all(tmx("",
                            "<tu><tuv xml:lang=\"en_us\"><seg>a</seg></tuv><tuv "
                            "xml:lang=\"de\"><seg>b</seg></tuv></tu>"),
                        false);
  ASSERT_FALSE(first.error) << *first.error;
  // The language tag is normalised on the way in: "en_us" is reported as "en-US". The first tuv
  // then supplies the source text, and the remaining one becomes a variant.
  EXPECT_EQ(first.header.source_locale, OptString("en-US"));
  EXPECT_EQ(first.units[0].source, "a");
  EXPECT_EQ(first.units[0].variants, (Pairs{{"de", "b"}}));
  EXPECT_EQ(first.header.target_locales, (std::vector<std::string>{"de"}));
}

// ---- full fidelity

TEST(InterchangeCapture, FullFidelityConditions) {
  struct Case {
    const char* name;
    bool xliff;
    std::string doc;
    // The two flags give the expected `complex` value in full and in text mode.
    bool complex_full;
    bool complex_text;
  };
  auto unit12 = [](std::string unit) { return xliff12(file12("original=\"a\"", unit)); };
  // What turns a unit complex. Inline codes, a group's restype, a file header, an ignorable and a
  // tuv without a language do so in both modes. Extra attributes on the unit or its source, and
  // notes inside it, do so only in full mode. A group that has nothing but an id adds nothing in
  // either mode.
  const Case cases[] = {
      {"plain trans-unit", true,
       unit12("<trans-unit id=\"1\"><source>a</source><target>b</target></trans-unit>"), false,
       false},
      {"inline g in source", true,
       unit12("<trans-unit id=\"1\"><source>a<g id=\"1\">b</g>c</source></trans-unit>"), true,
       true},
      {"restype on trans-unit", true,
       unit12("<trans-unit id=\"1\" restype=\"x\"><source>a</source></trans-unit>"), true, false},
      {"attribute on source", true,
       unit12("<trans-unit id=\"1\"><source xml:lang=\"en\">a</source></trans-unit>"), true, false},
      {"note", true, unit12("<trans-unit id=\"1\"><source>a</source><note>n</note></trans-unit>"),
       true, false},
      {"group with restype", true,
       xliff12(file12("original=\"a\"",
                      "<group id=\"g\" restype=\"x\"><trans-unit id=\"1\">"
                      "<source>a</source></trans-unit></group>")),
       true, true},
      {"group with only id", true,
       xliff12(file12("original=\"a\"",
                      "<group id=\"g\"><trans-unit id=\"1\"><source>a</source>"
                      "</trans-unit></group>")),
       false, false},
      {"file header", true,
       xliff12(file12("original=\"a\"", "<trans-unit id=\"1\"><source>a</source></trans-unit>",
                      "<header><tool tool-id=\"t\"/></header>")),
       true, true},
      {"ignorable", true, xliff2("<unit id=\"u\"><ignorable><source> </source></ignorable></unit>"),
       true, true},
      {"tuv without language", false,
       tmx("srclang=\"en\"", "<tu tuid=\"t\"><tuv><seg>a</seg></tuv></tu>"), true, true},
      {"tmx inline code", false,
       tmx("srclang=\"en\"",
           "<tu tuid=\"t\"><tuv xml:lang=\"en\"><seg>a<ph>x</ph></seg></tuv></tu>"),
       true, true},
      {"tu attribute", false,
       tmx("srclang=\"en\"",
           "<tu tuid=\"t\" usagecount=\"3\"><tuv xml:lang=\"en\"><seg>a</seg></tuv></tu>"),
       true, false},
  };
  for (const Case& c : cases) {
    for (ReadMode mode : {ReadMode::Full, ReadMode::Text}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(read_mode_name(mode)));
      Options options;
      options.mode = mode;
      Read read = read_all(c.doc, c.xliff, options);
      ASSERT_FALSE(read.error) << *read.error;
      ASSERT_EQ(read.units.size(), 1u);
      const bool expected = mode == ReadMode::Full ? c.complex_full : c.complex_text;
      // The three checks go together: a complex unit carries its converted Data and its fragment,
      // and a simple unit carries neither. The fragment part holds because `keep_fragments` is
      // true by default.
      EXPECT_EQ(read.units[0].complex, expected);
      EXPECT_EQ(read.units[0].unit.has_value(), expected);
      EXPECT_EQ(read.units[0].fragment.has_value(), expected);
    }
  }
}

TEST(InterchangeCapture, ContainerAttributesFollowTheOpenElements) {
  auto tu = [](const char* id) {
    return std::string("<trans-unit id=\"") + id + "\"><source>s</source></trans-unit>";
  };
  // Unit 1 sits in a plain group inside one with a restype and inherits the effect. Unit 2 follows
  // the inner group's end but is still inside the outer one. By unit 3 the outer group has closed.
  // The last group opens and closes in a single empty tag, so its restype must be gone again
  // before unit 4.
  const std::string v12 = xliff12(
      file12("original=\"a\"", "<group restype=\"x\"><group id=\"inner\">" + tu("1") + "</group>" +
                                   tu("2") + "</group><group id=\"plain\">" + tu("3") +
                                   "</group><group id=\"e\" restype=\"x\"/>" + tu("4")));
  // The first unit has an attribute but no segment: it delivers nothing, and its `translate` must
  // not leak into unit "u". Two captured units therefore remain, and only the one from "v" is
  // complex.
  const std::string v2 = xliff2(
      "<unit id=\"e\" translate=\"no\"/><unit id=\"u\"><segment><source>a</source></segment>"
      "</unit><unit id=\"v\" translate=\"no\"><segment><source>b</source></segment></unit>");
  struct Case {
    const char* name;
    std::string doc;
    std::vector<bool> complex;
  };
  for (const Case& c : {Case{"xliff 1.2 groups", v12, {true, true, false, false}},
                        Case{"xliff 2 units", v2, {false, true}}}) {
    SCOPED_TRACE(c.name);
    Options options;
    // Text mode leaves a unit's own attributes out of the decision, so the flags compared below
    // come from the containers.
    options.mode = ReadMode::Text;
    Read read = read_all(c.doc, true, options);
    ASSERT_FALSE(read.error) << *read.error;
    std::vector<bool> complex;
    for (const CapturedUnit& unit : read.units) complex.push_back(unit.complex);
    EXPECT_EQ(complex, c.complex);
  }
}

TEST(InterchangeCapture, InlineTextIsCollected) {
  Read read = read_all(xliff12(file12("original=\"a\"",
                                      "<trans-unit id=\"1\"><source>a<g "
                                      "id=\"1\">b</g>c</source></trans-unit>")),
                       true);
  ASSERT_FALSE(read.error) << *read.error;
  // Text before, inside and after the inline element is joined in document order: "a", "b" and "c"
  // give "abc". The markup itself is kept in the unit's Data and fragment.
  EXPECT_EQ(read.units[0].source, "abc");
}

TEST(InterchangeCapture, AltTransTextsStayOutOfTheUnitTexts) {
  // The alternative translation uses the same element names as the unit, one level deeper and
  // later in the document. A capture that went by name alone would end with "Hi", "Servus" and the
  // state "new".
  const std::string doc = xliff12(file12(
      "original=\"a\"",
      "<trans-unit id=\"1\"><source>Hello</source><target state=\"translated\">Hallo</target>"
      "<alt-trans><source>Hi</source><target state=\"new\">Servus</target></alt-trans>"
      "</trans-unit>"));
  for (ReadMode mode : {ReadMode::Full, ReadMode::TextStatus}) {
    Options options;
    options.mode = mode;
    Read read = read_all(doc, true, options);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.units.size(), 1u);
    EXPECT_EQ(read.units[0].source, "Hello");
    EXPECT_EQ(read.units[0].target, OptString("Hallo"));
    EXPECT_EQ(read.units[0].status, "translated");
    // Only full mode retains the alternative translation, so the same document gives a complex
    // unit there and a simple one in text_status mode.
    EXPECT_EQ(read.units[0].complex, mode == ReadMode::Full);
  }
}

TEST(InterchangeCapture, Xliff2UnitNotes) {
  // The notes stand between two segments. The early segment is delivered without them, the late
  // one receives them, and the next unit starts with none.
  const std::string doc = xliff2(
      "<unit id=\"u\"><segment id=\"early\"><source>a</source></segment><notes><note>  first  "
      "</note><note>   </note><note/></notes><segment id=\"late\"><source>b</source></segment>"
      "</unit><unit id=\"v\"><segment><source>c</source></segment></unit>");
  Options options;
  options.mode = ReadMode::Text;
  Read read = read_all(doc, true, options);
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.units.size(), 3u);
  EXPECT_EQ(ext(read.units[0], "__zorva_native_xliff_unit_note.0"), "<absent>");
  EXPECT_FALSE(read.units[0].complex);
  // Notes are numbered from 0 and trimmed, so "  first  " arrives as "first". The blank note and
  // the empty element after it add one entry between them, with an empty text, so number 2 is
  // absent.
  EXPECT_EQ(ext(read.units[1], "__zorva_native_xliff_unit_note.0"), "first");
  EXPECT_EQ(ext(read.units[1], "__zorva_native_xliff_unit_note.1"), "");
  EXPECT_EQ(ext(read.units[1], "__zorva_native_xliff_unit_note.2"), "<absent>");
  EXPECT_TRUE(read.units[1].complex);  // the notes stay retained inside the unit
  EXPECT_EQ(ext(read.units[2], "__zorva_native_xliff_unit_note.0"), "<absent>");
  EXPECT_FALSE(read.units[2].complex);
}

// ---- structure

TEST(InterchangeStructure, TmxHeader) {
  Read read = read_all(
      tmx("srclang=\"en\" creationtool=\"T\" creationtoolversion=\"2\" creationdate=\"20200101\" "
          "adminlang=\"en\" datatype=\"plaintext\" segtype=\"sentence\" o-tmf=\"x\"",
          "",
          "<prop>untyped</prop><prop type=\"X-PO-Metadata-JSON\">{}</prop><prop "
          "type=\"x-empty\"></prop><note></note><note>said</note>"),
      false);
  ASSERT_FALSE(read.error) << *read.error;
  const InterchangeHeader& h = read.header;
  // The origin is the tool's name and version joined by a blank: "T" and "2" give "T 2". When the
  // header names no tool, "unknown_origin" is used here and also as `tool_name`, while
  // `tool_version` is left out.
  EXPECT_EQ(h.export_origin, "T 2");
  EXPECT_EQ(h.export_timestamp, "20200101");
  const std::map<std::string, std::string> extensions(h.extensions.begin(), h.extensions.end());
  // The whole map is compared, so an unexpected key fails as well as a missing one. Property types
  // are lowercased and their hyphens become underscores: "X-PO-Metadata-JSON" gives
  // "property.x_po_metadata_json". A property without a type is filed under "unknown", and an
  // empty property is kept as an empty text. An empty note adds nothing, so "said" is the value of
  // "property.note".
  const std::map<std::string, std::string> expected{
      {"input_format", "tmx"},
      {"admin_locale", "en"},
      {"data_type", "plaintext"},
      {"segmentation", "sentence"},
      {"translation_memory_format", "x"},
      {"tool_name", "T"},
      {"tool_version", "2"},
      {"property.unknown", "untyped"},
      {"property.x_po_metadata_json", "{}"},
      {"property.x_empty", ""},
      {"property.note", "said"},
  };
  EXPECT_EQ(extensions, expected);

  Read bare = read_all(tmx("srclang=\"en\"", ""), false);
  ASSERT_FALSE(bare.error) << *bare.error;
  EXPECT_EQ(bare.header.export_origin, "unknown_origin");
  EXPECT_EQ(bare.header.export_timestamp, "");
  EXPECT_EQ(bare.header.extensions.count("tool_version"), 0u);
  EXPECT_EQ(bare.header.extensions.at("tool_name"), "unknown_origin");

  Options fr;
  // A source locale requested by the caller wins over the document's srclang, here "fr" over "en".
  fr.source = "fr";
  Read requested = read_all(tmx("srclang=\"en\"", ""), false, fr);
  ASSERT_FALSE(requested.error) << *requested.error;
  EXPECT_EQ(requested.header.source_locale, OptString("fr"));
}

TEST(InterchangeStructure, XliffFiles) {
  // Neither file declares a target language, and the second has an `id` but no `original`, so its
  // units take "b" as their resource.
  const std::string doc =
      xliff12(file12("original=\"a\" source-language=\"en\"",
                     "<trans-unit id=\"1\"><source>x</source><target>X</target></trans-unit>") +
              file12("id=\"b\"",
                     "<trans-unit id=\"2\"><source>y</source><target>Y</target>"
                     "</trans-unit>"));
  Read plain = read_all(doc, true);
  ASSERT_FALSE(plain.error) << *plain.error;
  ASSERT_EQ(plain.units.size(), 2u);
  EXPECT_EQ(ext(plain.units[0], "resource_index"), "0");
  EXPECT_EQ(ext(plain.units[1], "resource_index"), "1");
  EXPECT_EQ(ext(plain.units[1], "resource"), "b");
  // No target language anywhere: translations are the units' targets.
  EXPECT_EQ(plain.units[0].target, OptString("X"));
  EXPECT_TRUE(plain.units[0].variants.empty());

  // Requesting a target gives the undeclared translations a language, and they move from `target`
  // into the variants under "de". This differs from TMX, where the text of a requested target
  // stays in `target`.
  Options de;
  de.target = "de";
  Read requested = read_all(doc, true, de);
  ASSERT_FALSE(requested.error) << *requested.error;
  EXPECT_FALSE(requested.units[0].target);
  EXPECT_EQ(requested.units[0].variants, (Pairs{{"de", "X"}}));

  // Each file names its own target language, so the variants of a unit carry the language of the
  // file around it. A unit without a target has no variants, and the header gathers both languages
  // in file order.
  Read declared = read_all(
      xliff12(file12("original=\"a\" source-language=\"en\" target-language=\"de\"",
                     "<trans-unit id=\"1\"><source>x</source><target>X</target></trans-unit>"
                     "<trans-unit id=\"2\"><source>y</source></trans-unit>") +
              file12("original=\"a\" source-language=\"en\" target-language=\"fr\"",
                     "<trans-unit id=\"1\"><source>x</source><target>Z</target></trans-unit>")),
      true);
  ASSERT_FALSE(declared.error) << *declared.error;
  ASSERT_EQ(declared.units.size(), 3u);
  EXPECT_EQ(declared.units[0].variants, (Pairs{{"de", "X"}}));
  EXPECT_FALSE(declared.units[0].target);
  EXPECT_TRUE(declared.units[1].variants.empty());
  EXPECT_EQ(declared.units[2].variants, (Pairs{{"fr", "Z"}}));
  EXPECT_EQ(declared.header.target_locales, (std::vector<std::string>{"de", "fr"}));
  EXPECT_EQ(declared.header.source_locale, OptString("en"));
}

TEST(InterchangeStructure, PluralFamilies) {
  // `gettext_index` has one entry for each expected unit and so also fixes their number. The two
  // texts after it are the same for every unit of the family.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> gettext_index;
    std::string msgid_plural;
    std::string entry;
  };
  // The entry takes its name from the group's id or, without one, from the unit's id with its
  // bracket removed: "g[0]" gives "g". Ids without brackets all count as index 0, so no unit
  // supplies a plural text and it stays empty. A family group nested in another joins the outer
  // family, whose id "o" wins over "i".
  const Case cases[] = {
      {"with group id",
       "<group id=\"g\" restype=\"x-gettext-plurals\"><trans-unit id=\"g[0]\"><source>one"
       "</source></trans-unit><trans-unit id=\"g[1]\"><source>many</source></trans-unit></group>",
       {"0", "1"},
       "many",
       "g"},
      {"without group id",
       "<group restype=\"x-gettext-plurals\"><trans-unit id=\"g[0]\"><source>one</source>"
       "</trans-unit><trans-unit id=\"g[1]\"><source>many</source></trans-unit></group>",
       {"0", "1"},
       "many",
       "g"},
      {"without brackets",
       "<group id=\"p\" restype=\"x-gettext-plurals\"><trans-unit id=\"a\"><source>one</source>"
       "</trans-unit><trans-unit id=\"b\"><source>many</source></trans-unit></group>",
       {"0", "0"},
       "",
       "p"},
      {"nested family group",
       "<group id=\"o\" restype=\"x-gettext-plurals\"><trans-unit id=\"o[0]\"><source>one</source>"
       "</trans-unit><group id=\"i\" restype=\"x-gettext-plurals\"><trans-unit id=\"o[1]\">"
       "<source>many</source></trans-unit></group></group>",
       {"0", "1"},
       "many",
       "o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read read = read_all(xliff12(file12("original=\"a\"", c.body)), true);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.units.size(), c.gettext_index.size());
    for (std::size_t i = 0; i < read.units.size(); ++i) {
      EXPECT_EQ(ext(read.units[i], "gettext_index"), c.gettext_index[i]);
      EXPECT_EQ(ext(read.units[i], "po_msgid"), "one");
      // The first unit is expected to have the plural text as well, although that text is the
      // source of the second unit. The members of a family can therefore be completed only after
      // the later ones are read.
      EXPECT_EQ(ext(read.units[i], "po_msgid_plural"), c.msgid_plural);
      EXPECT_EQ(ext(read.units[i], "po_entry_index"), c.entry);
      EXPECT_TRUE(read.units[i].complex);
    }
  }
}

TEST(InterchangeStructure, PluralIndexOfUnitId) {
  // The index is the text of a bracket pair that ends the id. No pair, an empty pair, a second
  // pair before it or text after it gives "0", while a bare "[7]" needs no name in front.
  const std::pair<const char*, const char*> cases[] = {
      {"msg[2]", "2"},  {"msg", "0"},    {"msg[]", "0"}, {"a[b][3]", "0"},
      {"msg[2]x", "0"}, {"m[10]", "10"}, {"[7]", "7"},
  };
  for (const auto& [id, index] : cases) {
    CapturedUnit unit;
    unit.unit_id = id;
    EXPECT_EQ(plural_index_of_unit_id(unit), index) << id;
    // Now the extension holds the id under test and the captured id has no brackets. If the
    // function preferred the captured id, "msg[2]" would give "0" and not "2".
    unit.unit_id = "other";
    unit.extensions["unit_id"] = id;
    EXPECT_EQ(plural_index_of_unit_id(unit), index) << id;
  }
}

TEST(InterchangeStructure, PoHeaderProperties) {
  // Two properties are recognised in this group and become header extensions with "x-" removed and
  // hyphens turned into underscores. The third must not appear as a general property.
  const std::string header =
      "<header><prop-group name=\"zorva-gettext-header\"><prop prop-type=\"x-po-header-flags\">"
      "fuzzy</prop><prop prop-type=\"x-po-metadata-json\">{\"a\":\"b\"}</prop><prop "
      "prop-type=\"other\">no</prop></prop-group></header>";
  Read read =
      read_all(xliff12(file12("original=\"a\"",
                              "<trans-unit id=\"1\"><source>x</source></trans-unit>", header)),
               true);
  ASSERT_FALSE(read.error) << *read.error;
  EXPECT_EQ(read.header.extensions.at("po_header_flags"), "fuzzy");
  EXPECT_EQ(read.header.extensions.at("po_metadata_json"), "{\"a\":\"b\"}");
  EXPECT_EQ(read.header.extensions.count("property.other"), 0u);
  EXPECT_TRUE(read.units[0].complex);
}

// ---- completion

TEST(InterchangeCompletion, FragmentOfAnInlineUnit) {
  // The resname is written with single quotes and an escaped apostrophe, and the source holds an
  // escaped "<", so the fragment shows how both are serialised again.
  const std::string doc =
      "<xliff version=\"1.2\" xmlns=\"urn:x\"><file original=\"a\"><body><trans-unit id=\"1\" "
      "resname='it&apos;s'><source>a&lt;<g id=\"1\">b</g></source></trans-unit></body></file>"
      "</xliff>";
  Read read = read_all(doc, true);
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.units.size(), 1u);
  // The wrapper takes over the ancestors' namespace declarations but not their other attributes:
  // version and original are missing. Attribute values are written in double quotes with the
  // apostrophe still escaped.
  EXPECT_EQ(read.units[0].fragment,
            std::optional<std::string>(
                "<zorva-fragment xmlns=\"urn:x\"><trans-unit id=\"1\" resname=\"it&apos;s\">"
                "<source>a&lt;<g id=\"1\">b</g></source></trans-unit></zorva-fragment>"));
  EXPECT_TRUE(read.units[0].unit);

  // Switching fragments off drops just the serialised text. The unit is still marked complex and
  // still has its converted Data.
  Options no_fragments;
  no_fragments.keep_fragments = false;
  Read converted = read_all(doc, true, no_fragments);
  ASSERT_FALSE(converted.error) << *converted.error;
  EXPECT_TRUE(converted.units[0].complex);
  EXPECT_FALSE(converted.units[0].fragment);
  EXPECT_TRUE(converted.units[0].unit);
}

TEST(InterchangeCompletion, FragmentDeclarationsOfAllAncestors) {
  // The prefix "z" is declared twice. The inner declaration wins, but it stays at the place where
  // the prefix first appeared, so the expected order is the default namespace, "z", then "q". The
  // ampersand is escaped on output, and the childless unit is written as an empty tag.
  RetainedElement root{"xliff", {{"xmlns", "urn:a"}, {"xmlns:z", "urn:z"}}, {}, 0};
  RetainedElement file{"file", {{"xmlns:z", "urn:other"}, {"xmlns:q", "a&b"}}, {}, 0};
  RetainedElement unit{"trans-unit", {{"id", "1"}}, {}, 0};
  std::vector<RetainedElement> ancestors;
  ancestors.push_back(std::move(root));
  ancestors.push_back(std::move(file));
  auto fragment = write_zorva_fragment(ancestors, unit);
  ASSERT_TRUE(fragment.ok());
  EXPECT_EQ(fragment.value(),
            "<zorva-fragment xmlns=\"urn:a\" xmlns:z=\"urn:other\" xmlns:q=\"a&amp;b\">"
            "<trans-unit id=\"1\"/></zorva-fragment>");
}

// Units under large ancestor content: a file header with a note and a skeleton, a group note, an
// XLIFF 2 unit's notes and original data. The ancestors are converted once and their texts shared,
// so each unit's own estimate stays small, the shared part counts once per batch (64 units of a
// 1 MiB ancestor fit one batch, where copies would cut it at 16 units), and the texts filled in
// give what converting each unit on its own gives.
TEST(InterchangeCompletion, AncestorContentIsConvertedOnceAndShared) {
  const std::string big(1 << 20, 'n');
  std::string units12;
  std::string segments;
  for (int i = 0; i < 64; ++i) {
    units12 += "<trans-unit id=\"u" + std::to_string(i) + "\"><source>s</source></trans-unit>";
    segments += "<segment id=\"s" + std::to_string(i) + "\"><source>s</source></segment>";
  }
  struct Case {
    const char* name;
    std::string doc;
    bool header;
    bool xliff2;
  };
  // `header` and `xliff2` select which checks below apply. In each document the large content
  // comes before the units, so all 64 inherit it, and in two of the documents it appears twice.
  const Case cases[] = {
      {"file header",
       xliff12(file12("original=\"a\"", units12,
                      "<header><note>" + big + "</note><skl><internal-file>" + big +
                          "</internal-file></skl></header>")),
       true, false},
      {"group note",
       xliff12(file12("original=\"a\"",
                      "<group id=\"g\"><note>" + big + "</note>" + units12 + "</group>")),
       false, false},
      {"xliff 2 unit",
       xliff2("<unit id=\"u\"><notes><note>" + big +
              "</note></notes><originalData><data id=\"d\">" + big + "</data></originalData>" +
              segments + "</unit>"),
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read read = read_all(c.doc, true);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.units.size(), 64u);
    EXPECT_EQ(read.batch_sizes, (std::vector<std::size_t>{64}));
    // The first unit's owner is the reference for the others. Equal addresses prove that one
    // conversion is shared, where comparing contents would also accept 64 equal copies.
    const void* owner = read.units[0].shared.owner.get();
    EXPECT_NE(owner, nullptr);
    for (CapturedUnit& unit : read.units) {
      ASSERT_TRUE(unit.complex);
      ASSERT_TRUE(unit.unit);
      EXPECT_EQ(unit.shared.owner.get(), owner);
      // At less than 64 KiB, a unit's own estimate cannot include even one of the 1 MiB texts it
      // refers to.
      EXPECT_LT(captured_unit_retained_size(unit), 65536u);
      // The texts are filled into a copy, so the captured unit keeps referring to the shared ones
      // and the units after it are still checked in that state.
      Data filled = *unit.unit;
      fill_shared_texts(filled, unit.shared);
      if (c.header) {
        // The header is kept whole, serialised, under "xliff.module.header.{n}".
        auto module = std::find_if(
            filled.extensions.entries.begin(), filled.extensions.entries.end(),
            [](const auto& entry) { return entry.first.starts_with("xliff.module.header."); });
        ASSERT_NE(module, filled.extensions.entries.end());
        EXPECT_NE(module->second.find(big), std::string::npos);
      } else {
        ASSERT_FALSE(filled.comments.empty());
        EXPECT_EQ(filled.comments[0].context, big);
      }
      if (c.xliff2) {
        EXPECT_EQ(ext(unit, "__zorva_native_xliff_unit_note.0"), big);
        EXPECT_EQ(unit.unit_notes.at(0), read.units[0].unit_notes.at(0));
        const std::string* data = filled.extensions.find("xliff.originalData.d");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(*data, big);
      }
    }
  }
}

// Long texts of a file (`original`, `datatype`), of the document (an XLIFF 2 version) and of an
// XLIFF 2 `unit` (its id) are the extensions of every unit under them: the units share the one
// text, so 64 units of a 1 MiB resource fit one batch; short ones stay in each unit's extensions.
TEST(InterchangeCapture, LongAncestorTextsAreSharedByTheirUnits) {
  const std::string big(1 << 20, 'o');
  const std::string id(300, 'i');
  std::string units;
  std::string segments;
  for (int i = 0; i < 64; ++i) {
    units += "<trans-unit id=\"u" + std::to_string(i) + "\"><source>s</source></trans-unit>";
    segments += "<segment id=\"s" + std::to_string(i) + "\"><source>s</source></segment>";
  }
  struct Case {
    std::string document;
    bool xliff2;
    std::vector<std::pair<std::string, std::string>> long_texts;   // of the first 64 units
    std::vector<std::pair<std::string, std::string>> short_texts;  // of the next 64
  };
  // The first half of each document has long texts and the second half short ones. The XLIFF 2
  // version belongs to the document, so it stays long for both halves while the unit id changes.
  const Case cases[] = {
      {xliff12(file12("original=\"" + big + "\" datatype=\"d" + big + "\"", units) +
               file12("original=\"short\" datatype=\"po\"", units)),
       false,
       {{"resource", big}, {"data_type", "d" + big}},
       {{"resource", "short"}, {"data_type", "po"}}},
      {"<xliff version=\"2." + big + "\" srcLang=\"en\"><file id=\"f\"><unit id=\"" + id + "\">" +
           segments + "</unit><unit id=\"short\">" + segments + "</unit></file></xliff>",
       true,
       {{"xliff_version", "2." + big}, {"unit_id", id}},
       {{"xliff_version", "2." + big}, {"unit_id", "short"}}},
  };
  for (const Case& c : cases) {
    Read read = read_all(c.document, true);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.units.size(), 128u);
    // With a copy in each unit, 64 units alone would hold 64 MiB of one text, far past the 16 MiB
    // at which batches are cut. One batch of 128 is possible only because shared texts are not
    // counted for each unit.
    EXPECT_EQ(read.batch_sizes, (std::vector<std::size_t>{128}));
    for (std::size_t i = 0; i < 128; ++i) {
      const CapturedUnit& unit = read.units[i];
      EXPECT_FALSE(unit.complex);
      EXPECT_LT(captured_unit_retained_size(unit), 65536u);
      for (const auto& [key, text] : i < 64 ? c.long_texts : c.short_texts) {
        EXPECT_EQ(ext(unit, key), text) << key;
        const bool shared = text.size() > kSharedTextMinBytes;
        // A shared text has no entry in the unit's own map, although `ext` just found it; a short
        // one has its own entry.
        EXPECT_EQ(unit.extensions.count(key), shared ? 0u : 1u) << key;
        if (shared) {
          const std::string* first = captured_extension(read.units[0], key);
          // This compares pointers, not texts: both lookups must return the very same string. It
          // also works for the second half of the XLIFF 2 document, because the long version there
          // is shared with the first unit.
          EXPECT_EQ(captured_extension(unit, key), first) << key;
        }
      }
    }
  }
}

// What complex units receive from their ancestors (the group's attribute and note in their Data,
// the root's declarations in their fragments, the XLIFF 2 unit's notes and id) is counted per
// document; the unit that would take the count past the bound is refused and reading stops there,
// while the units before it stay delivered.
TEST(InterchangeCapture, AncestorContentIsBoundedPerDocument) {
  // Pins the default limit to 256 MiB, which is 256 * 1024 * 1024 bytes.
  EXPECT_EQ(kInheritedByteLimit, 268435456u);
  std::string units;
  std::string segments;
  for (int i = 0; i < 3; ++i) {
    units += "<trans-unit id=\"u" + std::to_string(i) + "\"><source>s</source></trans-unit>";
    segments += "<segment id=\"s" + std::to_string(i) + "\"><source>s</source></segment>";
  }
  const std::string documents[] = {
      xliff12(file12("original=\"a\"",
                     "<group id=\"g\" x=\"1\"><note>a group note</note>" + units + "</group>")),
      xliff2("<unit id=\"unit-id\"><notes><note>a unit note</note></notes>" + segments + "</unit>"),
  };
  for (const std::string& document : documents) {
    // Run with and without fragments, because the namespace declarations written into a fragment
    // count towards the limit too and change the amount for each unit.
    for (const bool fragments : {false, true}) {
      Options options;
      options.keep_fragments = fragments;
      // A first run under the default limit measures how much the document inherits, and the
      // limits tried below are derived from that. The three units differ in one digit of their
      // ids, so they weigh the same and the total has to divide by 3.
      const Read all = read_all(document, true, options);
      ASSERT_FALSE(all.error) << *all.error;
      ASSERT_EQ(all.units.size(), 3u);
      ASSERT_GT(all.inherited, 0u);
      ASSERT_EQ(all.inherited % 3, 0u);
      const std::uint64_t per_unit = all.inherited / 3;
      const std::vector<std::string> all_ids = ids(all);
      // With 100 bytes a unit, for example, the limits are 300, 299 and 99, and they deliver 3, 2
      // and 0 units. A count equal to the limit still passes; one byte less refuses the last unit.
      for (const std::uint64_t limit : {all.inherited, all.inherited - 1, per_unit - 1}) {
        options.inherited_limit = limit;
        const Read read = read_all(document, true, options);
        const std::size_t delivered = std::min<std::uint64_t>(limit / per_unit, 3);
        EXPECT_EQ(ids(read),
                  std::vector<std::string>(all_ids.begin(), all_ids.begin() + delivered));
        if (delivered == 3) {
          EXPECT_FALSE(read.error);
          EXPECT_EQ(read.inherited, limit);
        } else {
          ASSERT_TRUE(read.error);
          EXPECT_EQ(*read.error, "XML ancestor content expands to more than " +
                                     std::to_string(limit) + " bytes of unit data");
        }
      }
    }
  }
}

// The shared conversion follows the ancestors: units of two groups whose notes differ only in their
// text (so both groups retain the same number of bytes) each get their own group's note, and a note
// that ends between two units of a group reaches the second one only.
TEST(InterchangeCompletion, SharedAncestorConversionFollowsTheAncestors) {
  // Equal lengths are the point here: a conversion reused because the retained byte count had not
  // changed would give the third unit the notes of the wrong group.
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  const std::string doc = xliff12(file12(
      "original=\"f\"", "<group id=\"1\"><note>" + a +
                            "</note><trans-unit id=\"1\"><source>x</source></trans-unit>"
                            "<note>" +
                            b +
                            "</note><trans-unit id=\"2\"><source>y</source></trans-unit></group>"
                            "<group id=\"2\"><note>" +
                            b +
                            "</note><trans-unit id=\"3\"><source>z</source>"
                            "</trans-unit></group>"));
  Read read = read_all(doc, true);
  ASSERT_FALSE(read.error) << *read.error;
  ASSERT_EQ(read.units.size(), 3u);
  std::vector<std::vector<std::string>> contexts;
  for (CapturedUnit& unit : read.units) {
    ASSERT_TRUE(unit.unit);
    Data filled = *unit.unit;
    fill_shared_texts(filled, unit.shared);
    std::vector<std::string> texts;
    for (const Comment& comment : filled.comments) texts.push_back(comment.context);
    contexts.push_back(std::move(texts));
    ASSERT_TRUE(filled.extensions.find("xliff.group.id"));
  }
  // Unit 1 is read when only the first note has ended, unit 2 after both, and unit 3 in a new
  // group that has its own single note.
  EXPECT_EQ(contexts, (std::vector<std::vector<std::string>>{{a}, {a, b}, {b}}));
  EXPECT_EQ(*read.units[2].unit->extensions.find("xliff.group.id"), "2");
}

// ---- batches

std::string tmx_units(std::size_t count, std::size_t source_bytes = 1) {
  // Ids run from "u0" upwards, and `source_bytes` sets the length of each source text, which is
  // how a test steers the size estimate of a unit.
  std::string body;
  for (std::size_t i = 0; i < count; ++i)
    body += "<tu tuid=\"u" + std::to_string(i) + "\"><tuv xml:lang=\"en\"><seg>" +
            std::string(source_bytes, 'x') + "</seg></tuv></tu>";
  return tmx("srclang=\"en\"", body);
}

TEST(InterchangeBatch, SizesAndEnd) {
  Options one;
  one.batch = 1;
  Read single = read_all(tmx_units(3), false, one);
  ASSERT_FALSE(single.error) << *single.error;
  // The end of input is known only once the events after the last unit are read.
  EXPECT_EQ(single.batch_sizes, (std::vector<std::size_t>{1, 1, 1, 0}));

  // At the default limit the three units do not fill the batch, so reading goes on to the end of
  // the input and the same batch reports it. No empty batch follows.
  Read all = read_all(tmx_units(3), false);
  ASSERT_FALSE(all.error) << *all.error;
  EXPECT_EQ(all.batch_sizes, (std::vector<std::size_t>{3}));

  Read empty = read_all(xliff12(file12("original=\"a\"", "")), true);
  // A document without units is not an error: its one batch is empty and marks the end.
  ASSERT_FALSE(empty.error) << *empty.error;
  EXPECT_EQ(empty.batch_sizes, (std::vector<std::size_t>{0}));
}

TEST(InterchangeBatch, EstimateBoundsBatches) {
  // Each unit's source is 6 MiB: two fit under 16 MiB, the third is held back for the next batch.
  Read read = read_all(tmx_units(5, 6 << 20), false);
  ASSERT_FALSE(read.error) << *read.error;
  // Two units make 12 MiB and a third would make 18. The unit held back opens the next batch, and
  // the ids below show that none is lost, repeated or moved.
  EXPECT_EQ(read.batch_sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(ids(read), (std::vector<std::string>{"u0", "u1", "u2", "u3", "u4"}));

  // A unit over 16 MiB forms a batch of its own.
  Read big = read_all(tmx_units(2, 17 << 20), false);
  ASSERT_FALSE(big.error) << *big.error;
  // Each unit fills a batch alone, so the end of the input is found only by a third request, which
  // returns no units.
  EXPECT_EQ(big.batch_sizes, (std::vector<std::size_t>{1, 1, 0}));
}

TEST(InterchangeBatch, ErrorAfterUnits) {
  // Two complete units are followed by a `tu` that is still open when the body's end tag arrives.
  const std::string doc =
      "<tmx version=\"1.4\"><header srclang=\"en\"/><body><tu tuid=\"a\"><tuv xml:lang=\"en\">"
      "<seg>x</seg></tuv></tu><tu tuid=\"b\"><tuv xml:lang=\"en\"><seg>y</seg></tuv></tu><tu>"
      "</body></tmx>";
  auto opened = open(doc, false, {});
  ASSERT_TRUE(opened.ok()) << error_text(opened.error());
  InterchangeReaderPtr reader = hold_interchange_reader(std::move(opened).value());
  // The limit of 10 is above the two good units, so the same call reads on into the fault. The
  // batch then holds the units and the error together and does not claim to have reached the end.
  UnitBatch batch = next_unit_batch(*reader, 10);
  EXPECT_EQ(batch.units.size(), 2u);
  ASSERT_TRUE(batch.error);
  EXPECT_FALSE(batch.end);
}

TEST(InterchangeBatch, RetainedSizeEstimate) {
  CapturedUnit unit;
  const std::uint64_t bare = captured_unit_retained_size(unit);
  EXPECT_GE(bare, 208u);
  // Capacities count, not lengths.
  const std::uint64_t before = unit.source.capacity();
  unit.source.reserve(1000);
  const std::uint64_t with_source = captured_unit_retained_size(unit);
  EXPECT_EQ(with_source, bare - before + unit.source.capacity());
  unit.variants.reserve(4);
  EXPECT_GE(captured_unit_retained_size(unit), with_source + 4 * 48);
  // Clearing keeps the reserved capacity, which the estimate would still count. The exact
  // comparison below needs it released, hence the shrink.
  unit.variants.clear();
  unit.variants.shrink_to_fit();
  unit.unit = Data("x");
  // Converted Data adds a fixed amount for itself plus the estimate of what it holds on the heap.
  EXPECT_EQ(captured_unit_retained_size(unit),
            with_source + 656 + estimate_unit_heap_bytes(*unit.unit));
}

TEST(InterchangeBatch, CloseKeepsTheFinalHeader) {
  const std::string doc = xliff12(file12("original=\"a\" target-language=\"de\"",
                                         "<trans-unit id=\"1\"><source>x</source></trans-unit>") +
                                  file12("original=\"b\" target-language=\"fr\"",
                                         "<trans-unit id=\"2\"><source>y</source></trans-unit>"));
  auto opened = open(doc, true, {});
  ASSERT_TRUE(opened.ok()) << error_text(opened.error());
  InterchangeReaderPtr reader = hold_interchange_reader(std::move(opened).value());
  // This copy is taken before any batch is read, when only the first file's language is known. It
  // is then handed to the close, which has to bring it up to date with the language of the second
  // file.
  InterchangeHeader copy = reader->header;
  EXPECT_EQ(copy.target_locales, (std::vector<std::string>{"de"}));
  UnitBatch batch = next_unit_batch(*reader, 10);
  ASSERT_FALSE(batch.error);
  close_interchange_reader(reader, copy);
  EXPECT_FALSE(reader);
  EXPECT_EQ(copy.target_locales, (std::vector<std::string>{"de", "fr"}));
  // The reader pointer is already null here, so the call has no header to store and must leave the
  // copy as it is.
  close_interchange_reader(reader, copy);  // closing twice is harmless
  EXPECT_EQ(copy.target_locales, (std::vector<std::string>{"de", "fr"}));
}

}  // namespace
}  // namespace zorva
