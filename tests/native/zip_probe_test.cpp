/*
 * Builds small ZIP archives in memory, many with one deliberate defect, and checks how the
 * directory scan, the format probe, the entry reader and the buffered file reader respond. A test
 * describes entries as Entry values, groups them in an Archive, and build turns that into bytes
 * with optional overrides for single header fields. The bytes then go to the scan or the probe,
 * into an ArchiveBytesSource, or through a TempFile when a real descriptor is needed. Most rules
 * are tables of cases run in a loop, with the row's label or first entry name attached to
 * failures.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zorva/detect/zip_archive.hpp"
#include "zorva/detect/zip_probe.hpp"
#include "zorva/detect/zip_scan.hpp"
#include "zorva/detect/zip_source.hpp"

namespace zorva {
namespace {

// ---- a small archive builder

void put16(std::string& out, std::uint32_t v) {
  // ZIP fields are little-endian, so the low byte goes first. Bits above 16 are dropped, which
  // put32 relies on when it passes the two halves.
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Negative window bits make zlib emit a bare deflate stream without its own header and checksum,
// which is the form ZIP method 8 stores.
std::string raw_deflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is taken after deflateInit2 because it depends on the chosen settings. With that
  // much room a single Z_FINISH call can reach Z_STREAM_END, and total_out then trims the unused
  // tail.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One member of a test archive. The optional fields replace values that build would otherwise
// derive from the data, so a header can be made to contradict it.
struct Entry {
  std::string name;
  std::string plain;
  std::uint16_t method = 0;  // 8 deflates `plain`; anything else stores it
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;       // default: CRC-32 of `plain`
  // This reaches the directory header alone; the local header keeps the real size, so the two can
  // disagree.
  std::optional<std::uint32_t> cd_usize;  // default: size of `plain`
  // Copied raw after the name in the directory header, so the caller must write each block's id,
  // length and payload itself.
  std::string cd_extra;
  bool bad_local_signature = false;
};

// Layout of a whole test archive. Unset optionals give consistent records, while a set one changes
// just its own field and leaves the real directory as it is.
struct Archive {
  std::string prefix;  // bytes before the archive; offsets are not adjusted for them
  std::vector<Entry> entries;
  std::string comment;
  // Written to both count fields of the end record, and it takes precedence over the ZIP64
  // placeholder.
  std::optional<std::uint16_t> eocd_count;
  std::optional<std::uint32_t> eocd_size;
  std::uint16_t disk = 0;
  bool zip64 = false;
  // Replaces the total count in the ZIP64 record; the per-disk count beside it keeps the real
  // number of entries.
  std::optional<std::uint64_t> zip64_count;
};

Entry E(std::string name, std::string plain, std::uint16_t method = 0) {
  Entry e;
  e.name = std::move(name);
  e.plain = std::move(plain);
  e.method = method;
  return e;
}

// The entry has no data at all, so a check that reacts to this size must be going by the directory
// header.
Entry sized(std::string name, std::uint32_t cd_usize) {
  Entry e = E(std::move(name), "");
  e.cd_usize = cd_usize;
  return e;
}

Archive A(std::vector<Entry> entries, std::string prefix = "") {
  Archive a;
  a.prefix = std::move(prefix);
  a.entries = std::move(entries);
  return a;
}

// Writes local headers with their data, then the directory, then the optional ZIP64 records, then
// the end record. Local headers and directory are collected separately because each directory
// header needs the offset of its local header, and the directory has to follow the last entry's
// data.
std::string build(const Archive& a) {
  std::string body;
  std::string directory;
  for (const Entry& e : a.entries) {
    // Methods other than 8, such as 9 or 14, keep the plain bytes under that method number, so the
    // data does not match what the header claims.
    const std::string packed = e.method == 8 ? raw_deflate(e.plain) : e.plain;
    const std::uint32_t crc = e.crc.value_or(crc_of(e.plain));
    // Taken before the local header is appended, so it points at the header's first byte. It
    // counts from the start of body and ignores the prefix.
    const auto offset = static_cast<std::uint32_t>(body.size());
    // The altered value changes the first byte on disk from 'P' to 'Q'.
    put32(body, e.bad_local_signature ? 0x04034B51 : 0x04034B50);
    put16(body, 20);
    put16(body, e.flags);
    put16(body, e.method);
    put32(body, 0);
    put32(body, crc);
    put32(body, static_cast<std::uint32_t>(packed.size()));
    put32(body, static_cast<std::uint32_t>(e.plain.size()));
    put16(body, static_cast<std::uint32_t>(e.name.size()));
    put16(body, 0);
    body += e.name;
    body += packed;

    put32(directory, 0x02014B50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(packed.size()));
    put32(directory, e.cd_usize.value_or(static_cast<std::uint32_t>(e.plain.size())));
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(e.cd_extra.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
    directory += e.cd_extra;
  }
  std::string out = a.prefix + body;
  const auto directory_offset = static_cast<std::uint32_t>(body.size());
  out += directory;
  if (a.zip64) {
    // Position of the ZIP64 record counted without the prefix. The locator below adds the prefix
    // size, so it holds the real position in the output, unlike the directory offset.
    const std::uint64_t record_at = body.size() + directory.size();
    put32(out, 0x06064B50);
    // The record's size field leaves out the signature and itself: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8 =
    // 44 bytes follow.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, a.entries.size());
    put64(out, a.zip64_count.value_or(a.entries.size()));
    put64(out, directory.size());
    put64(out, directory_offset);
    put32(out, 0x07064B50);
    put32(out, 0);
    put64(out, a.prefix.size() + record_at);
    put32(out, 1);
  }
  put32(out, 0x06054B50);
  put16(out, a.disk);
  put16(out, 0);
  // With zip64 set, count, size and offset become all ones, which sends a reader to the ZIP64
  // record. Otherwise the count is cut to 16 bits, so 100001 entries would appear as 34465.
  const std::uint16_t count =
      a.eocd_count.value_or(a.zip64 ? 0xFFFF : static_cast<std::uint16_t>(a.entries.size()));
  put16(out, count);
  put16(out, count);
  put32(out,
        a.eocd_size.value_or(a.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size())));
  put32(out, a.zip64 ? 0xFFFFFFFFu : directory_offset);
  put16(out, static_cast<std::uint32_t>(a.comment.size()));
  out += a.comment;
  return out;
}

std::vector<Entry> named(std::initializer_list<const char*> names) {
  std::vector<Entry> out;
  for (const char* n : names) out.push_back(E(n, "x"));
  return out;
}

ScanOutcome scan_bytes(const std::string& data) {
  ArchiveBytesSource source(data);
  return scan_central_directory(source);
}

constexpr auto kPassed = ScanOutcome::Kind::Passed;
constexpr auto kNone = ScanOutcome::Kind::None;
constexpr auto kRefusal = ScanOutcome::Kind::Refusal;

const std::string kWordTypes =
    "<Types><Override ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";

// ---- the scan

struct ScanCase {
  const char* label;
  std::string input;
  ScanOutcome::Kind kind;
  // Compared in each case, so a row that leaves it empty also expects that no message was set.
  std::string_view refusal = {};
};

// Takes the archive by value, so an edit never reaches the base archive that the other rows share.
// The edit is a plain function pointer, so lambdas passed here cannot capture.
Archive with(Archive a, void (*edit)(Archive&)) {
  edit(a);
  return a;
}

TEST(ZipScanTest, StructureTable) {
  const Archive two = A(named({"a.txt", "b.txt"}));
  // An end record takes 22 bytes, hence the 21-byte row. In the long comment, the 30 bytes hold a
  // full fake record whose length field reads "cc", 0x6363 = 25443, while 8 bytes remain after it.
  // In the size 30 row, the 100-byte prefix puts the directory start at 70, inside the input but
  // on 'z' bytes. 67108864 is 64 MiB: one more byte is refused by the limit, while the exact limit
  // gives None because the input is far smaller.
  std::vector<ScanCase> cases = {
      {"empty", "", kNone},
      {"one byte", "P", kNone},
      {"21 bytes", std::string(21, '\0'), kNone},
      {"bare archive", build(two), kPassed},
      {"one trailing byte", build(two) + "!", kNone},
      {"fake record in the comment",
       build(with(two, [](Archive& a) { a.comment = std::string("PK\x05\x06", 4) + "tail"; })),
       kPassed},
      {"fake record in a long comment, its length not reaching the end",
       build(with(
           two,
           [](Archive& a) { a.comment = std::string("PK\x05\x06", 4) + std::string(26, 'c'); })),
       kPassed},
      {"data before the archive", build(with(two, [](Archive& a) { a.prefix.assign(100, 'z'); })),
       kPassed},
      {"empty directory", build(Archive{}), kPassed},
      {"count 1 with size 0", build(with(Archive{}, [](Archive& a) { a.eocd_count = 1; })), kNone},
      {"size 30", build(with(A({}, std::string(100, 'z')), [](Archive& a) { a.eocd_size = 30; })),
       kNone},
      {"count 3, four headers",
       build(with(A(named({"a", "b", "c", "d"})), [](Archive& a) { a.eocd_count = 3; })), kNone},
      {"other disk", build(with(two, [](Archive& a) { a.disk = 1; })), kNone},
      {"size beyond the start", build(with(two, [](Archive& a) { a.eocd_size = 5000; })), kNone},
      {"directory of 67108865 bytes", build(with(two, [](Archive& a) { a.eocd_size = 67108865; })),
       kRefusal, kZipDirectoryLimitMessage},
      {"directory of 67108864 bytes", build(with(two, [](Archive& a) { a.eocd_size = 67108864; })),
       kNone},
      {"ZIP64 records", build(with(two, [](Archive& a) { a.zip64 = true; })), kPassed},
      {"ZIP64 declaring 100001 entries",
       build(with(Archive{},
                  [](Archive& a) {
                    a.zip64 = true;
                    a.zip64_count = 100001;
                  })),
       kRefusal, kZipEntryLimitMessage},
      {"ZIP64 declaring 100000 entries",
       build(with(Archive{},
                  [](Archive& a) {
                    a.zip64 = true;
                    // This count is within the limit, but the directory is empty, so the expected
                    // result is None and not a refusal.
                    a.zip64_count = 100000;
                  })),
       kNone},
      {"ZIP64 size without a locator",
       build(with(two, [](Archive& a) { a.eocd_size = 0xFFFFFFFFu; })), kNone},
  };
  // A header whose signature is broken.
  std::string broken = build(two);
  // The names and the one-byte data cannot contain this signature, so the first match is the first
  // directory header. The local headers and the end record stay intact.
  broken[broken.find(std::string("PK\x01\x02", 4))] = 'Q';
  cases.push_back({"bad header signature", broken, kNone});
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ScanOutcome out = scan_bytes(c.input);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.refusal, c.refusal);
  }
}

TEST(ZipScanTest, CountOf0xFFFFWithoutLocatorIsWalkedAs65535Entries) {
  Archive a;
  // The real count equals the ZIP64 placeholder 0xFFFF, while size and offset stay literal: the
  // directory takes 65535 * 46 = 3014610 bytes. The count must therefore be taken at face value.
  a.entries.assign(65535, E("", ""));
  const ScanOutcome out = scan_bytes(build(a));
  EXPECT_EQ(out.kind, kPassed);
}

TEST(ZipScanTest, WalkStopsAtTheEntryLimitWhateverTheDeclaredCount) {
  Archive a;
  a.entries.assign(100001, E("", ""));
  // The end record claims 5 entries, so a limit applied to the declared count alone would miss the
  // 100001 real headers.
  a.eocd_count = 5;
  const ScanOutcome out = scan_bytes(build(a));
  EXPECT_EQ(out.kind, kRefusal);
  EXPECT_EQ(out.refusal, kZipEntryLimitMessage);
  a.entries.resize(100000);
  // The low 16 bits of 100000 are 34464. A count that agrees only modulo 65536 must still not
  // pass.
  a.eocd_count = static_cast<std::uint16_t>(100000 & 0xFFFF);
  EXPECT_EQ(scan_bytes(build(a)).kind, kNone);  // the walk passes, the declared count differs
}

// Marker, stories and content_types are compared for passing rows only; in refusal rows they are
// fillers.
struct NameCase {
  std::vector<Entry> entries;
  ScanOutcome::Kind kind;
  std::string_view refusal;
  std::string_view marker;
  bool stories;
  std::optional<std::string> content_types;
};

TEST(ZipScanTest, NameRules) {
  // The limit is 2 MiB, 2097152 bytes, and only a larger size is refused. 0xFFFFFFFF is the ZIP64
  // placeholder and not a real size, so the scan lets it pass and leaves the size to the probe.
  std::vector<Entry> sized_2097153 = {sized("[Content_Types].xml", 2097153)};
  std::vector<Entry> sized_2097152 = {sized("[Content_Types].xml", 2097152)};
  std::vector<Entry> sized_zip64 = {sized("[CONTENT_types].xml", 0xFFFFFFFFu)};
  // Office names match in any letter case, and docx outranks pptx, which outranks xlsx, whatever
  // the directory order. Paths are not normalised, so "./" or a backslash prevents a match.
  // "Stories/" is case-sensitive. The macro rule compares the whole last path component in any
  // case, so "myvbaproject.bin" passes. The content types name comes back in its original
  // spelling.
  const std::vector<NameCase> cases = {
      {named({"XL/WorkBook.XML"}), kPassed, {}, "xlsx", false, {}},
      {named({"Word/Document.xml", "ppt/presentation.xml"}), kPassed, {}, "docx", false, {}},
      {named({"ppt/presentation.xml", "xl/workbook.xml"}), kPassed, {}, "pptx", false, {}},
      {named({"xl/workbook.xml", "word/document.xml"}), kPassed, {}, "docx", false, {}},
      {named({"./word/document.xml", "word\\document.xml"}), kPassed, {}, "", false, {}},
      {named({"stories/a.xml"}), kPassed, {}, "", false, {}},
      {named({"Stories/a.xml"}), kPassed, {}, "", true, {}},
      {named({"word/vbaProject.bin"}), kRefusal, kZipMacroMessage, "", false, {}},
      {named({"VBAPROJECT.BIN"}), kRefusal, kZipMacroMessage, "", false, {}},
      {named({"/vbaproject.bin"}), kRefusal, kZipMacroMessage, "", false, {}},
      {named({"myvbaproject.bin"}), kPassed, {}, "", false, {}},
      {named({"[Content_Types].xml", "[content_types].XML"}),
       kRefusal,
       kZipDuplicateContentTypesMessage,
       "",
       false,
       {}},
      {sized_2097153, kRefusal, kZipContentTypesSizeMessage, "", false, {}},
      {sized_2097152, kPassed, {}, "", false, "[Content_Types].xml"},
      {sized_zip64, kPassed, {}, "", false, "[CONTENT_types].xml"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.entries.front().name);
    const ScanOutcome out = scan_bytes(build(A(c.entries)));
    ASSERT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.refusal, c.refusal);
    if (out.kind != kPassed) continue;
    EXPECT_EQ(out.scan.office_marker, c.marker);
    EXPECT_EQ(out.scan.has_stories, c.stories);
    EXPECT_EQ(out.scan.content_types_name, c.content_types);
  }
}

// The first entry breaks the macro rule. The duplicate can be noticed only at the third entry, so
// its message must not replace the earlier one.
TEST(ZipScanTest, FirstRefusalInDirectoryOrderWins) {
  const ScanOutcome out = scan_bytes(
      build(A(named({"a/vbaProject.bin", "[content_types].xml", "[Content_Types].xml"}))));
  EXPECT_EQ(out.refusal, kZipMacroMessage);
}

// ---- the probe

struct ProbeCase {
  const char* label;
  std::vector<Entry> entries;
  ArchiveProbeOutcome expected;
};

// Deflates by default, unlike E, so most content types rows also exercise inflating.
Entry types(std::string content, std::uint16_t method = 8) {
  return E("[Content_Types].xml", std::move(content), method);
}

TEST(ZipProbeTest, DecisionTable) {
  const auto none = ArchiveProbeOutcome::none();
  auto label = [](std::string_view l) { return ArchiveProbeOutcome::label(l); };
  const auto macro = ArchiveProbeOutcome::refusal(kZipMacroMessage);
  const auto too_large = ArchiveProbeOutcome::refusal(kZipContentTypesSizeMessage);
  // The spreadsheet type comes first in the text, yet the table expects pptx, so a fixed order of
  // markers decides and not the position in the text.
  const std::string both =
      "<Types>application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml "
      "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml</Types>";

  Entry method9 = types(kWordTypes, 9);
  Entry encrypted = types(kWordTypes);
  // Bit 0 of the flags marks an encrypted entry. The data is still ordinary deflate, so the flag
  // alone has to cause the rejection.
  encrypted.flags = 1;
  Entry bad_crc = types(kWordTypes);
  // The wrong value goes into both headers, so they agree with each other and only the data itself
  // can reveal the mismatch.
  bad_crc.crc = 12345;
  Entry bad_local = types(kWordTypes);
  bad_local.bad_local_signature = true;
  Entry declared_small = types(std::string(3 << 20, 'a'));
  // The declared 100 bytes get past the size check in the scan, so the limit has to be applied
  // again while the 3145728 real bytes are being inflated.
  declared_small.cd_usize = 100;
  // Padding comes before the marker, so it sits in the last bytes of exactly 2097152. Reading that
  // stops short of the limit would lose the docx label.
  Entry exact = types(std::string(2097152 - kWordTypes.size(), ' ') + kWordTypes, 0);
  Entry one_over = types(std::string(2097153 - kWordTypes.size(), ' ') + kWordTypes, 0);
  one_over.cd_usize = 100;
  Entry zip64_large = types("not even read", 0);
  zip64_large.cd_usize = 0xFFFFFFFFu;
  // Block id 1, payload length 8, then the 64-bit uncompressed size. 3000000 is above 2097152, so
  // the entry must be refused. Only this size is present because the compressed size and the
  // offset are not placeholders.
  put16(zip64_large.cd_extra, 1);
  put16(zip64_large.cd_extra, 8);
  put64(zip64_large.cd_extra, 3000000);
  // Opening an LZMA entry reads nothing of its data, so the size is refused before the
  // (here missing) LZMA properties are looked at.
  Entry zip64_large_lzma = zip64_large;
  zip64_large_lzma.method = 14;
  zip64_large_lzma.plain = "x";
  Entry zip64_small = types(kWordTypes, 0);
  zip64_small.cd_usize = 0xFFFFFFFFu;
  put16(zip64_small.cd_extra, 0x5455);  // another block first
  // With a one-byte payload this block spans 2 + 2 + 1 = 5 bytes. The reader must step over
  // exactly that many to find the ZIP64 block behind it.
  put16(zip64_small.cd_extra, 1);
  zip64_small.cd_extra.push_back('\0');
  put16(zip64_small.cd_extra, 1);
  put16(zip64_small.cd_extra, 8);
  put64(zip64_small.cd_extra, kWordTypes.size());
  Entry zip64_missing = types(kWordTypes, 0);
  zip64_missing.cd_usize = 0xFFFFFFFFu;

  // Unreadable content types are paired with word/document.xml, which would give docx by itself.
  // Expecting none there shows that a failed read does not fall back to the names.
  const std::vector<ProbeCase> cases = {
      {"names only: docx", {E("word/document.xml", "x")}, label("docx")},
      {"names only: idml", {E("Stories/Story_1.xml", "x")}, label("idml")},
      {"nothing known", {E("a.txt", "x")}, none},
      {"content types name docx", {types(kWordTypes)}, label("docx")},
      {"stored content types", {types(kWordTypes, 0)}, label("docx")},
      {"method 9", {E("word/document.xml", "x"), method9}, none},
      {"encrypted", {E("word/document.xml", "x"), encrypted}, none},
      {"CRC mismatch", {E("word/document.xml", "x"), bad_crc}, none},
      {"bad local header", {E("word/document.xml", "x"), bad_local}, none},
      {"macro content types beat the names",
       {E("word/document.xml", "x"),
        types("<Types>application/vnd.ms-word.document.macroEnabled.main+xml</Types>")},
       macro},
      {"names win over content types",
       {E("xl/workbook.xml", "x"), types(kWordTypes)},
       label("xlsx")},
      {"first content-type marker", {types(both)}, label("pptx")},
      {"stories with unknown content types",
       {E("Stories/a.xml", "x"), types("<Types/>")},
       label("idml")},
      {"unknown content types alone", {types("<Types/>")}, none},
      {"declared 100 bytes, inflates to 3 MiB", {declared_small}, too_large},
      {"exactly 2097152 bytes", {exact}, label("docx")},
      {"2097153 bytes declared as 100", {one_over}, too_large},
      {"ZIP64 size 3000000", {zip64_large}, too_large},
      {"ZIP64 size 3000000, LZMA", {zip64_large_lzma}, too_large},
      {"short LZMA properties", {E("word/document.xml", "x"), types("x", 14)}, none},
      {"ZIP64 size in a later extra block", {zip64_small}, label("docx")},
      {"ZIP64 placeholder without its extra field", {zip64_missing}, none},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = build(A(c.entries));
    EXPECT_EQ(probe_archive_bytes(zip), c.expected);
    // The offsets in the headers do not count these 37 bytes, so the same outcome depends on the
    // reader working out the shift for the directory and for the local headers.
    Archive shifted = A(c.entries, std::string(37, 'p'));
    EXPECT_EQ(probe_archive_bytes(build(shifted)), c.expected);
  }
}

TEST(ZipProbeTest, ContainsBytes) {
  EXPECT_TRUE(contains_bytes("abc", "abc"));
  EXPECT_TRUE(contains_bytes("xxabc", "abc"));
  EXPECT_FALSE(contains_bytes("ab", "abc"));
  EXPECT_FALSE(contains_macroenabled("macro enabled"));
  EXPECT_TRUE(contains_macroenabled("vnd.ms-excel.sheet.macroenabled.main"));
}

// ---- the entry reader

TEST(ZipArchiveTest, DeflateBombIsReadOnlyAsFarAsAsked) {
  // 67108864 zero bytes shrink to less than 128 KiB. One 4096-byte read is then made, so the end
  // of the entry and its CRC check are never reached.
  Entry bomb = E("big", std::string(64 << 20, '\0'), 8);
  const std::string zip = build(A({bomb}));
  ASSERT_LT(zip.size(), 128u << 10);
  ArchiveBytesSource source(zip);
  auto archive = ZipArchive::open(source);
  ASSERT_TRUE(archive.ok());
  auto found = archive->find("big");
  // A lookup can succeed without finding the name, so both the result and the value inside it are
  // checked before it is dereferenced.
  ASSERT_TRUE(found.ok() && found.value());
  auto stream = archive->open_entry(*found.value());
  ASSERT_TRUE(stream.ok());
  // Filled with 'x' so that the zeros compared below must have been written by the read.
  std::string buffer(4096, 'x');
  auto got = stream->read(buffer.data(), buffer.size());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 4096u);
  EXPECT_TRUE(buffer == std::string(4096, '\0'));
}

TEST(ZipArchiveTest, WholeEntryEndsWithItsCrcChecked) {
  const std::string text(100000, 'q');
  // Stored and deflated data are each read with a right and a wrong CRC, since the check has to
  // hold for both methods.
  for (std::uint16_t method : {0, 8}) {
    for (bool good_crc : {true, false}) {
      Entry e = E("e", text, method);
      if (!good_crc) e.crc = 7;
      const std::string zip = build(A({e}));
      ArchiveBytesSource source(zip);
      auto archive = ZipArchive::open(source);
      ASSERT_TRUE(archive.ok());
      auto stream = archive->open_entry(*archive->find("e").value());
      ASSERT_TRUE(stream.ok());
      std::string out(1000, '\0');
      std::string all;
      // Declared outside the loop because its last value tells how reading ended: zero bytes for a
      // complete entry, an error for a CRC mismatch. The 100000 bytes arrive in pieces of at most
      // 1000.
      Result<std::size_t, ZipError> got = std::size_t{0};
      while ((got = stream->read(out.data(), out.size())).ok() && got.value() > 0)
        all.append(out, 0, got.value());
      EXPECT_EQ(got.ok(), good_crc);
      if (good_crc) {
        EXPECT_TRUE(all == text);
      }
    }
  }
}

TEST(ZipArchiveTest, TruncatedDeflateDataFails) {
  Entry e = E("e", std::string(5000, 'a') + std::string(5000, 'b'), 8);
  std::string zip = build(A({e}));
  // Shorten the compressed size in both headers so the stream cannot reach its end.
  const std::string packed = raw_deflate(e.plain);
  // The compressed size is at byte 18 of a local header and byte 20 of a directory header. The
  // plain 18 works because the archive has no prefix and its first local header starts at 0.
  for (std::size_t at : {std::size_t{18}, zip.find(std::string("PK\x01\x02", 4)) + 20}) {
    // The remaining packed bytes stay in the archive, so the entry is cut short by its declared
    // size and not by the end of the input.
    const auto shorter = static_cast<std::uint32_t>(packed.size() / 2);
    std::string field;
    put32(field, shorter);
    zip.replace(at, 4, field);
  }
  ArchiveBytesSource source(zip);
  auto archive = ZipArchive::open(source);
  ASSERT_TRUE(archive.ok());
  auto stream = archive->open_entry(*archive->find("e").value());
  ASSERT_TRUE(stream.ok());
  std::string out(65536, '\0');
  Result<std::size_t, ZipError> got = std::size_t{0};
  // Reads until an error or zero bytes. Ending with zero would mean the cut stream was accepted as
  // complete, which the check below rejects.
  while ((got = stream->read(out.data(), out.size())).ok() && got.value() > 0) {
  }
  EXPECT_FALSE(got.ok());
}

// ---- the file input

class TempFile {
 public:
  // mkstemp replaces the X characters in place, so the name must be a writable array, and the path
  // is copied from it afterwards. EXPECT is used because the ASSERT macros cannot return from a
  // constructor. The descriptor is closed here, so tests reopen the file by its path.
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/zorva-zip-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  // The file lasts as long as the object, so a reader must open it before the TempFile goes out of
  // scope.
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ArchiveFileReaderTest, SeekBeforeStartFailsAndMovesNothing) {
  TempFile file("0123456789");
  auto reader = ArchiveFileReader::open(file.path());
  ASSERT_TRUE(reader.ok());
  auto moved = seek_archive_reader(reader.value(), ArchiveSeek::current(-1));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().display(), "Invalid archive seek");
  EXPECT_EQ(reader->logical_position(), 0u);
  char c = 0;
  // Reading '0' shows that the failed seek left the actual read position alone, not just the
  // reported one.
  ASSERT_TRUE(reader->read_exact(&c, 1).ok());
  EXPECT_EQ(c, '0');
}

TEST(ArchiveFileReaderTest, MovesInsideTheWindowIssueNoSystemCall) {
  // A pipe cannot seek: any lseek would fail, so a successful move stayed inside the window.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string data(200, '\0');
  // Each byte equals its own index, so a value read back names the position it came from.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  ASSERT_EQ(write(fds[1], data.data(), data.size()), 200);
  // With the write end closed, a read past the 200 bytes reports end of file instead of waiting
  // for more data.
  close(fds[1]);
  ArchiveFileReader reader(FileDescriptor(fds[0]), 0);
  char buf[100];
  ASSERT_TRUE(reader.read_exact(buf, 100).ok());  // one read buffers all 200 bytes
  ASSERT_EQ(reader.buffered(), 100u);
  // 100 bytes are consumed, so moving by 10 lands on 110, still within the 200 buffered bytes.
  auto moved = seek_archive_reader(reader, ArchiveSeek::current(10));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value(), 110u);
  // Position 5 has already been consumed, so this move works only if the window keeps bytes behind
  // the read position.
  moved = seek_archive_reader(reader, ArchiveSeek::start(5));
  ASSERT_TRUE(moved.ok());
  ASSERT_TRUE(reader.read_exact(buf, 1).ok());
  EXPECT_EQ(buf[0], 5);
  // Beyond the window the descriptor must move, which a pipe refuses; nothing changes.
  EXPECT_FALSE(seek_archive_reader(reader, ArchiveSeek::current(1000)).ok());
  // The seek to 5 and the one-byte read after it leave the position at 6.
  EXPECT_EQ(reader.logical_position(), 6u);
}

TEST(ArchiveFileReaderTest, ReadsAcrossTheBufferAndSeeksLikeTheBytes) {
  std::string data(50000, '\0');
  // The i / 251 term breaks the 256-byte period of i * 7, so bytes 256 apart differ and a read at
  // a wrong offset is noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  TempFile file(data);
  auto reader = ArchiveFileReader::open(file.path());
  ASSERT_TRUE(reader.ok());
  ArchiveBytesSource bytes(data);
  auto length = reader->total_length();
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(length.value(), data.size());
  // The first step goes back 50000 bytes, so both inputs must start from the end. The byte source
  // is moved there here, and the file reader is expected to be there after total_length.
  ASSERT_TRUE(bytes.seek_to(data.size()).ok());
  // The same walk over both inputs gives the same bytes.
  const std::vector<std::pair<std::int64_t, std::size_t>> steps = {
      {-50000, 10}, {5, 9000}, {-100, 20}, {3000, 8192}, {-8000, 1}, {7000, 30}, {-2, 4}};
  // Each delta counts from the position after the previous read: the first read covers 0 to 10,
  // the next starts at 15 and ends at 9015, and the third goes back to 8915.
  for (const auto& [delta, size] : steps) {
    ASSERT_TRUE(reader->seek_by(delta).ok());
    ASSERT_TRUE(bytes.seek_by(delta).ok());
    std::string a(size, '\0'), b(size, '\0');
    ASSERT_TRUE(reader->read_exact(a.data(), size).ok());
    ASSERT_TRUE(bytes.read_exact(b.data(), size).ok());
    EXPECT_EQ(a, b);
    EXPECT_EQ(reader->logical_position(), bytes.position());
  }
  // One byte is left at 49999, so an exact read of two has to fail instead of returning a short
  // result.
  ASSERT_TRUE(reader->seek_to(49999).ok());
  char two[2];
  EXPECT_FALSE(reader->read_exact(two, 2).ok());
}

TEST(ArchiveFileReaderTest, FileProbeMatchesTheBytesProbe) {
  const std::vector<Archive> archives = {
      A({E("xl/workbook.xml", "x"), types(kWordTypes)}),
      A({types(std::string(30000, ' ') + kWordTypes)}, std::string(20000, 'p')),
      A(named({"a/vbaproject.bin"})),
      A(named({"Stories/x.xml"})),
  };
  for (const Archive& a : archives) {
    const std::string zip = build(a);
    TempFile file(zip);
    const ArchiveProbeOutcome expected = probe_archive_bytes(zip);
    // A file that cannot be opened also gives none, so an expected none would let the comparison
    // below succeed without the file being read.
    EXPECT_NE(expected, ArchiveProbeOutcome::none());
    EXPECT_EQ(probe_archive_file(file.path()), expected);
  }
  EXPECT_EQ(probe_archive_file("/nonexistent/zorva.zip"), ArchiveProbeOutcome::none());
  EXPECT_EQ(probe_archive_file("/tmp"), ArchiveProbeOutcome::none());
  // The explicit length keeps the embedded NUL in the path; a plain C string would end after "a".
  EXPECT_EQ(probe_archive_file(std::string_view("a\0b", 3)), ArchiveProbeOutcome::none());
}

}  // namespace
}  // namespace zorva
