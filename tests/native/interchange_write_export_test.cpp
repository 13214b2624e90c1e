// Export of documents built in Python: which headers and units the writer can take, the light unit
// record built from a unit, and the writing of one chunk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "zorva/interchange/write/document_export.hpp"

namespace zorva {
namespace {

namespace fs = std::filesystem;

// The single target locale and the list of targets are set separately, so cases can make them
// disagree, such as a list holding "de" with no target locale.
DocumentHeader header(OptString target, std::vector<std::string> targets,
                      ExtensionMap extensions = {}) {
  DocumentHeader out("en");
  out.target_locale = std::move(target);
  out.target_locales = std::move(targets);
  out.extensions = std::move(extensions);
  return out;
}

ExtensionMap office() {
  return ExtensionMap{{{"input_format", "docx"}}};
}

TEST(ExportHeader, Declines) {
  // True in a column means that the export declines the header. The base and the streaming export
  // are judged separately because they accept different headers.
  struct Case {
    const char* name;
    DocumentHeader header;
    bool base_xliff, base_tmx, stream_xliff;
  };
  DocumentHeader no_source = header("de", {"de"}, office());
  no_source.source_locale.clear();
  DocumentHeader bad_text = header("de", {"de"}, office());
  // U+0001 cannot appear in XML 1.0, not even as a character reference.
  bad_text.export_origin = "a\x01";
  // A missing target is accepted for base XLIFF only with the office format and an empty target
  // list. Streaming XLIFF needs the office format throughout, and "PPTX" in capitals does not
  // qualify.
  const Case cases[] = {
      {"one target", header("de", {"de"}), false, false, true},
      {"office, one target", header("de", {"de"}, office()), false, false, false},
      {"office, no target", header(std::nullopt, {}, office()), false, false, false},
      {"no target", header(std::nullopt, {}), true, false, true},
      {"entry but no target", header(std::nullopt, {"de"}, office()), true, false, true},
      {"two targets", header("de", {"de", "fr"}, office()), true, true, true},
      {"no source", no_source, true, true, true},
      {"header text", bad_text, false, false, true},
      {"PPTX in upper case", header("de", {"de"}, ExtensionMap{{{"input_format", "PPTX"}}}), false,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base_export_declines(c.header, true), c.base_xliff);
    EXPECT_EQ(base_export_declines(c.header, false), c.base_tmx);
    EXPECT_EQ(stream_export_declines(c.header, true), c.stream_xliff);
    // The streaming export declines TMX for every header in the table, so there is no column for
    // it.
    EXPECT_TRUE(stream_export_declines(c.header, false));
  }
  // The base export accepted this header above, so its decision does not cover illegal characters;
  // this separate check has to catch them.
  EXPECT_FALSE(check_header_xml_chars(bad_text));
}

// Unknown is the default status, which lets a segment defer to the status of its unit.
TargetData segment(OptString text, TranslationStatus status = TranslationStatus::Unknown) {
  TargetData out;
  out.text = std::move(text);
  out.status = status;
  return out;
}

TEST(ExportUnit, TargetStatusAndExtensions) {
  Data unit("Hello");
  unit.target = "own";
  unit.status = TranslationStatus::Translated;
  // Three situations in one unit: a target with its own status, one with text but no status, and
  // one without text.
  unit.targets = {{"fr", segment("Bonjour", TranslationStatus::Approved)},
                  {"de", segment("Hallo")},
                  {"it", segment(std::nullopt)}};
  unit.extensions.entries = {{"unit_id", "original"}, {"space", "preserve"}};

  // XLIFF: the target of the header's locale, whose unknown status yields to the unit's
  auto xliff = build_export_unit("u1", unit, header("de", {"de"}), true);
  // The "de" segment wins over the unit's own target "own", and its Unknown status is replaced by
  // the unit's "translated". The approved status of "fr" plays no part.
  ASSERT_TRUE(xliff);
  EXPECT_EQ(xliff->unit_id, "u1");
  EXPECT_EQ(xliff->source, "Hello");
  EXPECT_EQ(xliff->target, OptString("Hallo"));
  EXPECT_EQ(xliff->status, "translated");
  EXPECT_TRUE(xliff->variants.empty());
  EXPECT_EQ(xliff->extensions,
            (CapturedExtensions{{"unit_id", "original"}, {"space", "preserve"}}));
  EXPECT_FALSE(xliff->complex);
  EXPECT_FALSE(xliff->fragment);

  // XLIFF without a matching target: the unit's own target
  xliff = build_export_unit("u1", unit, header("es", {"es"}), true);
  ASSERT_TRUE(xliff);
  EXPECT_EQ(xliff->target, OptString("own"));

  // TMX: the unit's own target and status, a variant for every target with text
  unit.extensions.entries.clear();
  auto tmx = build_export_unit("u1", unit, header("de", {"de"}), false);
  ASSERT_TRUE(tmx);
  EXPECT_EQ(tmx->target, OptString("own"));
  EXPECT_EQ(tmx->status, "translated");
  // Variants keep the order of the unit's targets, and "it" is left out because it has no text.
  const std::vector<std::pair<std::string, std::string>> variants = {{"fr", "Bonjour"},
                                                                     {"de", "Hallo"}};
  EXPECT_EQ(tmx->variants, variants);
  EXPECT_EQ(tmx->extensions, (CapturedExtensions{{"unit_id", "u1"}}));
  EXPECT_TRUE(check_unit_xml_chars(*tmx));
  // A vertical tab is not an XML character. Putting it in the locale of a variant shows that the
  // check covers locales as well as texts.
  tmx->variants[1].first = "d\x0b";
  EXPECT_FALSE(check_unit_xml_chars(*tmx));
}

class TempDir : public testing_util::ScratchDirTest {
 protected:
  TempDir() : ScratchDirTest("zorva-export") {}
  std::string read(const fs::path& path) { return slurp(path.string()); }
};

using ExportChunk = TempDir;

TEST_F(ExportChunk, StopsAtTheFirstUnitItCannotRepresent) {
  const fs::path path = dir_ / "out.xlf";
  const DocumentHeader head = header("de", {"de"});
  // The output is moved into the header writer next, and from then on the returned writer owns it.
  auto output = BufferedWriter::create(path.string());
  ASSERT_TRUE(output);
  auto writer =
      write_interchange_header(std::move(output).value(), InterchangeKind::Xliff12, head, "x");
  ASSERT_TRUE(writer);

  std::vector<UnitEntry> chunk;
  chunk.push_back({"a", Data("first")});
  chunk.push_back({"b", Data("second")});
  // A single comment, even an empty one, is enough for the unit to be declined.
  chunk.back().data.comments.emplace_back();
  chunk.push_back({"c", Data("third")});
  // Units are written in order until one is declined. Here "a" is written, "b" stops the chunk,
  // and "c" is not tried although it is plain, so written is 1.
  auto outcome = write_base_export_units(writer.value(), chunk, head, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->written, 1u);
  EXPECT_TRUE(outcome->declined);

  std::vector<UnitEntry> next;
  // The same writer takes another chunk after a decline, so declining must leave the output at a
  // unit boundary. The braces in the text are copied as they stand.
  next.push_back({"d", Data("{ZORVA_P1}")});
  outcome = write_base_export_units(writer.value(), next, head, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->written, 1u);
  EXPECT_FALSE(outcome->declined);
  // Finishing consumes the writer and completes the file, so the file is read only afterwards.
  ASSERT_TRUE(finish_interchange_output(std::move(writer).value()));

  const std::string text = read(path);
  EXPECT_NE(text.find("<source>first</source>"), std::string::npos);
  EXPECT_EQ(text.find("second"), std::string::npos);
  EXPECT_EQ(text.find("third"), std::string::npos);
  EXPECT_NE(text.find("<source>{ZORVA_P1}</source>"), std::string::npos);
}

}  // namespace
}  // namespace zorva
