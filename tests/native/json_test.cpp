/*
 * Checks the JSON layer from the bottom up, from tokens through the leaf reader and target index
 * to the source reader that pairs units with targets. Most leaf tests go through walk(), which
 * turns a reader run into plain leaves, roots and an optional error; the source tests use drain()
 * in the same way. Inputs come from memory or from temporary files that TempFileGuard removes.
 * Token decoding is compared with Boost.JSON, while the structural error messages are matched
 * exactly, including their byte positions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/json/leaf_reader.hpp"
#include "zorva/json/source_reader.hpp"
#include "zorva/json/target_index.hpp"
#include "zorva/json/token.hpp"

namespace zorva {
namespace {

// Serves both as the directory handed to readers and indexes and as the place where the tests put
// their own input files.
const std::string kTemp = std::filesystem::temp_directory_path().string();

// The outcome of one complete reader run. Leaves and error can both be set, because leaves
// delivered before a fault are kept; several cases rely on that to show how far the reader got.
struct Walk {
  std::vector<std::pair<std::vector<std::string>, std::string>> leaves;
  std::optional<JsonError> error;
  std::vector<std::string> roots;
};

// Runs a reader until it reports an error or the end. A failure to open and a failure while
// reading both land in the same error field, so callers cannot tell which call refused the input.
// After a failed open, leaves and roots stay empty.
Walk walk(std::string_view bytes, bool discover = false) {
  Walk out;
  auto reader = JsonLeafReader::open_bytes(bytes, kTemp);
  if (!reader.ok()) {
    out.error = reader.error();
    return out;
  }
  // Discovery is switched on before the first leaf is requested, because a walk without it records
  // no roots.
  reader->set_discover_roots(discover);
  JsonLeaf leaf;
  for (;;) {
    auto next = reader->next_leaf(leaf);
    if (!next.ok()) {
      out.error = next.error();
      break;
    }
    // A successful result holding false means the document ended normally; leaf is not read in
    // that case.
    if (!next.value()) break;
    out.leaves.emplace_back(leaf.path, leaf.value);
  }
  out.roots = reader->roots();
  return out;
}

std::string error_text(const Walk& w) {
  return w.error ? w.error->message : std::string("<no error>");
}

// The process id keeps parallel test processes from overwriting each other's files. Within one
// process the name alone separates files, so two guards alive at the same time need different
// names.
std::string temp_path(const std::string& name) {
  return kTemp + "/zorva-json-test-" + std::to_string(::getpid()) + "-" + name;
}

// Owns a file on disk for the length of a scope. It must outlive every open by path, and it should
// not be copied, since the destructor of a copy would unlink the file while the original is still
// in use.
struct TempFileGuard {
  std::string path;
  TempFileGuard(const std::string& name, std::string_view bytes) : path(temp_path(name)) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the constructor returns. Binary mode keeps the bytes as given, which
    // the byte position checks depend on.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  ~TempFileGuard() { ::unlink(path.c_str()); }
};

// ---- tokens

TEST(JsonToken, DecodesStringsLikeTheLibrary) {
  const std::vector<std::string> tokens = {
      R"("plain")",        R"("")",
      R"("a\"b\\c\/d")",   R"("\b\f\n\r\t")",
      R"("\u00e9\u4e2d")", R"("\ud83d\ude00")",
      "\"caf\xc3\xa9\"",   "\"\xf0\x9f\x98\x80\"",
      "\"a\tb\"",          "\"\xed\xa0\x80\"",
      "\"\xc0\x80\"",      "\"\xf4\x90\x80\x80\"",
      "\"\xc3\"",          R"("\x")",
      R"("\u12")",         "\"\x7f\"",
  };
  for (const std::string& token : tokens) {
    std::string out;
    auto ours = decode_json_string_token(token, out);
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(token, ec);
    // Boost.JSON is the reference for acceptance as well as for content: accepting a token the
    // library refuses fails here just as refusing a valid one does. Decoded bytes are compared
    // only when both sides accept.
    EXPECT_EQ(ours.ok(), !ec) << token;
    if (ours.ok() && !ec) {
      EXPECT_EQ(out, std::string(v.as_string().c_str(), v.as_string().size()));
    }
  }
}

TEST(JsonToken, ScalarTokens) {
  // The 24-digit integer does not fit in 64 bits, yet it has to pass: a number is judged by its
  // grammar, not by its range.
  for (const char* good : {"0", "-1.5e10", "true", "false", "null", "123456789012345678901234"})
    EXPECT_TRUE(validate_json_scalar_token(good).ok()) << good;
  // The form feed in the last entry is not JSON whitespace, so it makes the token invalid instead
  // of being trimmed.
  for (const char* bad : {"", "tru", "01", "1.", ":", "+1", "nul", "1x", "1\f"})
    EXPECT_FALSE(validate_json_scalar_token(bad).ok()) << bad;
}

TEST(JsonToken, StructuralPathText) {
  struct Case {
    std::vector<std::string> keys;
    std::string text;
  };
  // Quotes, backslashes and control characters are escaped, while a slash, DEL (0x7f) and UTF-8
  // bytes pass through unchanged. The explicit lengths matter for the string with an embedded NUL,
  // which would otherwise stop after "n". An empty path gives "[]", which differs from the path
  // made of one empty key.
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{"a", "b"}, R"(["a","b"])"},
      {{""}, R"([""])"},
      {{"q\"b\\t\tu\x1f/\xc3\xa9"}, "[\"q\\\"b\\\\t\\tu\\u001f/\xc3\xa9\"]"},
      {{std::string("\b\f\n\r\x01\x7f", 6)}, "[\"\\b\\f\\n\\r\\u0001\x7f\"]"},
      {{std::string("n\0l", 3)}, R"(["n\u0000l"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_json_string_array(c.keys), c.text);
  // The nine bytes are two brackets, two quoted one-letter keys of three bytes each, and one
  // comma, so no spaces are written.
  EXPECT_EQ(encode_json_string_array(std::vector<std::string>{"a", "b"}).size(), 9u);
  // Every control character is written the way the JSON library writes it.
  for (int ch = 0; ch < 0x20; ++ch) {
    std::string key(1, char(ch));
    std::string ours;
    append_json_string_literal(ours, key);
    EXPECT_EQ(ours, boost::json::serialize(boost::json::string(key))) << ch;
  }
}

// ---- leaf reader: leaves and errors

struct LeafCase {
  std::string input;
  std::vector<std::pair<std::vector<std::string>, std::string>> leaves;
  std::string error;  // empty: the walk finishes
};

TEST(JsonLeafReader, WalksAndValidates) {
  // The position is the number of bytes consumed, not counting a byte order mark. In {"a":1,"a":2}
  // the second name ends after 10 bytes, hence byte 10. A wrong character is consumed before it is
  // reported, so the brace at offset 7 of {"a":1,} gives byte 8. Trailing data is reported without
  // being consumed, so the x at offset 10 gives byte 10.
  const std::vector<LeafCase> cases = {
      {"{}", {}, ""},
      {" \t\r\n{ } \n", {}, ""},
      {"\xEF\xBB\xBF  {\"a\": \"b\"}", {{{"a"}, "b"}}, ""},
      {R"({"a":{"b":"c"},"d":[{"e":"f"},"g"],"f":1})", {{{"a", "b"}, "c"}}, ""},
      {R"({"a":true,"b":null,"c":-1.5e10,"d":[[]],"e":{},"f":[1,[2,{}]]})", {}, ""},
      {R"({"k\u00e9":"v\n","x":{"y":{"z":"w"},"q":"r"}})",
       {{{"k\xc3\xa9"}, "v\n"}, {{"x", "y", "z"}, "w"}, {{"x", "q"}, "r"}},
       ""},
      {R"({"a":"b"} x)", {{{"a"}, "b"}}, "Trailing JSON data at JSON byte 10"},
      {"\xEF\xBB\xBF{\"a\":\"b\"} x", {{{"a"}, "b"}}, "Trailing JSON data at JSON byte 10"},
      {R"({"a":1,"a":2})", {}, "Duplicate JSON member \"a\" at JSON byte 10"},
      {R"({"a":1,"\u0061":2})", {}, "Duplicate JSON member \"a\" at JSON byte 15"},
      {R"({"x":[{"a":1,"a":1}]})", {}, "Duplicate JSON member \"a\" at JSON byte 16"},
      {R"({"a":{"b":1},"c":{"b":"ok"}})", {{{"c", "b"}, "ok"}}, ""},
      {R"({"a":1,})", {}, "Expected '\"' at JSON byte 8"},
      {R"({"a":1 "b":2})", {}, "Expected ',' at JSON byte 8"},
      {R"({"a" 1})", {}, "Expected ':' at JSON byte 6"},
      {"{\"a\":\"b\"\f}", {{{"a"}, "b"}}, "Expected ',' at JSON byte 9"},
      {"{\f}", {}, "Expected '\"' at JSON byte 2"},
      {R"({"a":[1 2]})", {}, "Expected a JSON separator at JSON byte 9"},
      {R"({"a":{"b":1 "c":2}})", {}, "Expected ',' at JSON byte 13"},
      {R"({"a":[{"b":1 "c":2}]})", {}, "Expected a JSON separator at JSON byte 14"},
      {R"({"a")", {}, "Unexpected end of input at JSON byte 4"},
      {R"({"a":)", {}, "Unexpected end of JSON at JSON byte 5"},
      {R"({"a":"b)", {}, "Unexpected end of input at JSON byte 7"},
      {R"({"a":"b",)", {{{"a"}, "b"}}, "Unexpected end of input at JSON byte 9"},
      {R"({"a":[1,)", {}, "Unexpected end of JSON at JSON byte 8"},
      {R"({"a":[1)", {}, "Unexpected end of input at JSON byte 7"},
      {"{", {}, "Unexpected end of input at JSON byte 1"},
  };
  for (const LeafCase& c : cases) {
    Walk w = walk(c.input);
    // Leaves are compared for failing inputs too. This pins the order of events: in {"a":"b", the
    // leaf is delivered first and the missing rest is reported by the following call. Strings
    // inside arrays yield no leaves, but their surroundings are still validated.
    EXPECT_EQ(w.leaves, c.leaves) << c.input;
    if (c.error.empty())
      EXPECT_FALSE(w.error) << c.input << ": " << error_text(w);
    else
      EXPECT_EQ(error_text(w), c.error) << c.input;
  }
}

TEST(JsonLeafReader, LibraryRefusalsCarryTheirPosition) {
  struct Case {
    std::string input;
    std::string suffix;
  };
  // A refused token is reported at the position after its last byte, not at the bad byte. In the
  // raw TAB case the token covers offsets 5 to 9 and the tab sits at 7, yet the position is 10. An
  // empty token, as after the comma in [1,], leaves the position at 8.
  const std::vector<Case> cases = {
      {R"({"a":[1,]})", " at JSON byte 8"},      // empty scalar token
      {"{\"a\":\"x\ty\"}", " at JSON byte 10"},  // raw TAB in a string
      {R"({"a":"\q"})", " at JSON byte 9"},      // unknown escape
      {"{\"a\":\"\xff\"}", " at JSON byte 8"},   // invalid UTF-8
      {R"({"a":tru})", " at JSON byte 8"},       // bad literal
      {R"({"a":01})", " at JSON byte 7"},        // leading zero
      {R"({"a":[:]})", " at JSON byte 7"},       // stray colon
      {"{\"\xc3\":1}", " at JSON byte 4"},       // member name with invalid UTF-8
  };
  for (const Case& c : cases) {
    Walk w = walk(c.input);
    ASSERT_TRUE(w.error) << c.input;
    EXPECT_EQ(w.error->kind, JsonErrorKind::Value);
    const std::string& m = w.error->message;
    // Keeps the subtraction below from wrapping around when a message is shorter than the suffix.
    // It also requires some text in front of the position.
    ASSERT_GT(m.size(), c.suffix.size()) << m;
    EXPECT_EQ(m.substr(m.size() - c.suffix.size()), c.suffix) << c.input << ": " << m;
    // Structural faults start with "Expected ", so this shows that the refusal came from checking
    // the token and not from the surrounding grammar.
    EXPECT_NE(m.substr(0, 9), "Expected ") << m;
  }
}

TEST(JsonLeafReader, RootMustBeAnObject) {
  // Covers input that is empty, blank, only a byte order mark, or starts with another value. The
  // form feed case fails because that byte is not skipped as whitespace. This message carries no
  // byte position, unlike the other format errors.
  for (std::string input :
       {"", "   ", "[]", "\"a\"", "1", "\xEF\xBB\xBF", "\xEF\xBB\xBF[{}]", "\f{}"}) {
    Walk w = walk(input);
    ASSERT_TRUE(w.error) << input;
    EXPECT_EQ(w.error->kind, JsonErrorKind::Type);
    EXPECT_EQ(w.error->message, "Expected JSON object at translation root");
  }
}

TEST(JsonLeafReader, FinishedReaderStaysFinished) {
  std::string input = R"({"a":"b"})";
  auto reader = JsonLeafReader::open_bytes(input, kTemp);
  ASSERT_TRUE(reader.ok());
  JsonLeaf leaf;
  EXPECT_TRUE(reader->next_leaf(leaf).value());
  EXPECT_FALSE(reader->next_leaf(leaf).value());
  EXPECT_TRUE(reader->finished());
  // Asking again after the end must keep answering false without an error, so a caller may poll a
  // finished reader.
  EXPECT_FALSE(reader->next_leaf(leaf).value());
  EXPECT_EQ(reader->consumed(), input.size());
}

// Builds the given number of nested objects, counting the root, with innermost as the content of
// the deepest one. nested(3, X) gives {"k":{"k":{X}}}. The count must be at least 1, because the
// opening brace is written unconditionally while the closing ones follow the count.
std::string nested(std::size_t objects, const std::string& innermost) {
  std::string s = "{";
  for (std::size_t i = 1; i < objects; ++i) s += "\"k\":{";
  s += innermost;
  s.append(objects, '}');
  return s;
}

TEST(JsonLeafReader, NestingLimit) {
  // 256 open objects: the innermost string member is still a leaf.
  Walk ok = walk(nested(256, R"("s":"v")"));
  ASSERT_FALSE(ok.error) << error_text(ok);
  ASSERT_EQ(ok.leaves.size(), 1u);
  EXPECT_EQ(ok.leaves[0].first.size(), 256u);
  const std::string limit = "JSON nesting exceeds the 256-level safety limit at JSON byte ";
  for (std::string innermost : {R"("o":{})", R"("n":1)", R"("a":[])"}) {
    Walk w = walk(nested(256, innermost));
    // Counts the bytes before the refused value: 1 for the root brace, 5 for each of the 255
    // openings "k":{ and 4 for the last name and colon, 1280 in total. A number counts as a level
    // here just like an object or array; only a string member is still allowed at this depth.
    std::string expected = limit + std::to_string(1 + 255 * 5 + 4);
    EXPECT_EQ(error_text(w), expected) << innermost;
  }
  // Arrays inside a skipped value count as levels too.
  Walk arrays = walk("{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}");
  EXPECT_FALSE(arrays.error) << error_text(arrays);
  Walk deep = walk("{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}");
  // The root object and 255 arrays use up the 256 levels, so the 256th bracket is refused before
  // it is consumed: 5 bytes of prefix plus 255 accepted brackets give 260.
  EXPECT_EQ(error_text(deep), limit + std::to_string(5 + 255));
}

TEST(JsonLeafReader, StringAndScalarSizeLimits) {
  // The limit is 64 MiB and covers the raw token including both quotes. That is why limit - 2
  // characters still fit while limit - 1 do not.
  const std::size_t limit = 67108864;
  std::string exact = "{\"a\":\"" + std::string(limit - 2, 'x') + "\"}";
  Walk ok = walk(exact);
  ASSERT_FALSE(ok.error) << error_text(ok);
  EXPECT_EQ(ok.leaves.at(0).second.size(), limit - 2);
  std::string over = "{\"a\":\"" + std::string(limit - 1, 'x') + "\"}";
  // The token starts at offset 5; its byte number limit + 1 lies at offset 5 + limit.
  EXPECT_EQ(error_text(walk(over)),
            "JSON string exceeds 64 MiB at JSON byte " + std::to_string(5 + limit + 1));
  std::string scalar = "{\"a\":" + std::string(limit + 1, '1') + "}";
  EXPECT_EQ(error_text(walk(scalar)),
            "JSON scalar exceeds 64 MiB at JSON byte " + std::to_string(5 + limit + 1));
}

TEST(JsonLeafReader, DiscoversObjectRoots) {
  // A root name may have at most 32 bytes, so name33 is passed over although its value is an
  // object. Members holding a string or an array, and objects below the first level such as "in",
  // are not roots either.
  const std::string name32(32, 'n');
  const std::string name33(33, 'm');
  Walk w = walk("{\"de\":{\"x\":\"y\"},\"en\":\"s\",\"fr\":{},\"" + name33 + "\":{},\"" + name32 +
                    "\":{\"in\":{}},\"n\":[{}]}",
                true);
  ASSERT_FALSE(w.error) << error_text(w);
  EXPECT_EQ(w.roots, (std::vector<std::string>{"de", "fr", name32}));
  // Walking to the end without leaves records the same roots and meets the same errors.
  std::string input = R"({"de":{"a":"b"},"fr":{},"x":"y"})";
  auto reader = JsonLeafReader::open_bytes(input, kTemp);
  ASSERT_TRUE(reader.ok());
  reader->set_discover_roots(true);
  ASSERT_TRUE(reader->walk_to_end().ok());
  EXPECT_EQ(reader->take_roots(), (std::vector<std::string>{"de", "fr"}));
  EXPECT_TRUE(reader->finished());
  std::string bad = R"({"de":{"a":"b","a":"c"}})";
  auto failing = JsonLeafReader::open_bytes(bad, kTemp);
  ASSERT_TRUE(failing.ok());
  // Discovery is off for this reader, yet the duplicate is still found: walk_to_end validates
  // everything it passes.
  auto walked = failing->walk_to_end();
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().message, "Duplicate JSON member \"a\" at JSON byte 18");
  // Without discovery nothing is recorded.
  EXPECT_TRUE(walk(R"({"de":{}})").roots.empty());
}

TEST(JsonLeafReader, DiscoveryLimit) {
  std::string input = "{";
  for (int i = 0; i < 4096; ++i) input += "\"r" + std::to_string(i) + "\":{},";
  // The shared prefix ends with a comma, so another member has to follow. A string member does not
  // count as a root, which leaves the total at exactly 4096.
  std::string ok = input + "\"last\":\"s\"}";
  Walk within = walk(ok, true);
  ASSERT_FALSE(within.error) << error_text(within);
  EXPECT_EQ(within.roots.size(), 4096u);
  // The 40-byte name is too long to be a root and must not use up the limit. If it did, the error
  // would appear at its brace and not at the one after "x".
  std::string over = input + "\"" + std::string(40, 'l') + "\":{},\"x\":{}}";
  const std::size_t brace = over.size() - 3;  // offset of the 4097th root's "{"
  EXPECT_EQ(error_text(walk(over, true)),
            "JSON locale discovery exceeds 4096 object roots; specify monolingual target files "
            "to bypass discovery at JSON byte " +
                std::to_string(brace));
}

TEST(JsonLeafReader, LargeObjectsKeepDetectingDuplicates) {
  // More members than the in-memory member set holds: the set moves to disk and still answers.
  std::string input = "{";
  for (int i = 0; i < 20000; ++i) input += "\"m" + std::to_string(i) + "\":\"v\",";
  // The closing member is a number, so it adds no leaf and the count stays at 20000.
  Walk ok = walk(input + "\"end\":1}");
  ASSERT_FALSE(ok.error) << error_text(ok);
  EXPECT_EQ(ok.leaves.size(), 20000u);
  std::string dup = input + "\"m17\":1}";
  // The reader stops right after the repeated name, and the three bytes still unread are the
  // colon, the 1 and the closing brace.
  EXPECT_EQ(error_text(walk(dup)),
            "Duplicate JSON member \"m17\" at JSON byte " + std::to_string(dup.size() - 3));
}

TEST(JsonLeafReader, FileReadingMatchesMemoryAcrossBufferBoundaries) {
  std::string input = "\xEF\xBB\xBF{";
  for (int i = 0; i < 5000; ++i) {
    // The run of i % 97 letters changes the length of each round, so names, escapes and separators
    // fall at many different offsets and can straddle the edge of a read buffer. The strings
    // inside the arrays must not show up as leaves.
    input += "\"key" + std::to_string(i) + "\" : \"" + std::string(i % 97, 'a') + "\\\"\\u00e9" +
             "\" ,\n  \"n" + std::to_string(i) + "\":[1.25e3,{\"z\":\"q\"}],";
  }
  input += "\"tail\":{\"x\":\"y\"}}  \n";
  TempFileGuard file("boundaries.json", input);
  auto reader = JsonLeafReader::open(file.path, kTemp);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  Walk memory = walk(input);
  ASSERT_FALSE(memory.error) << error_text(memory);
  JsonLeaf leaf;
  std::size_t i = 0;
  for (;; ++i) {
    auto next = reader->next_leaf(leaf);
    ASSERT_TRUE(next.ok()) << next.error().message;
    if (!next.value()) break;
    // Stops the test before indexing past the in-memory result if the file reader delivers extra
    // leaves. The comparison after the loop catches the opposite case, too few leaves.
    ASSERT_LT(i, memory.leaves.size());
    EXPECT_EQ(leaf.path, memory.leaves[i].first);
    EXPECT_EQ(leaf.value, memory.leaves[i].second);
  }
  EXPECT_EQ(i, memory.leaves.size());
  // The three bytes of the byte order mark are not counted, while the whitespace after the root
  // object is.
  EXPECT_EQ(reader->consumed(), input.size() - 3);
}

TEST(JsonLeafReader, MissingFileIsAnIoError) {
  auto reader = JsonLeafReader::open(temp_path("missing.json"), kTemp);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().kind, JsonErrorKind::Io);
  EXPECT_EQ(reader.error().message, "No such file or directory (os error 2)");
}

// ---- target index

using K = std::vector<std::string>;

TEST(JsonTargetIndex, MovesToDiskAfter16384Entries) {
  JsonTargetIndex index(kTemp);
  // Fills the index to the last count that stays in memory; the next insert, number 16385, moves
  // it to disk.
  for (int i = 0; i < 16384; ++i)
    ASSERT_TRUE(index.insert(K{"k" + std::to_string(i)}, "v" + std::to_string(i)).ok());
  EXPECT_FALSE(index.on_disk());
  EXPECT_EQ(index.lookup(K{"k5"}).value(), std::optional<std::string>("v5"));
  // The empty value also checks that a stored empty string comes back as such and is not confused
  // with an absent path, which gives nullopt.
  ASSERT_TRUE(index.insert(K{"last"}, "").ok());
  EXPECT_TRUE(index.on_disk());
  EXPECT_EQ(index.size(), 16385u);
  for (int i = 0; i < 16384; i += 1000)
    EXPECT_EQ(index.lookup(K{"k" + std::to_string(i)}).value(),
              std::optional<std::string>("v" + std::to_string(i)));
  EXPECT_EQ(index.lookup(K{"k16383"}).value(), std::optional<std::string>("v16383"));
  EXPECT_EQ(index.lookup(K{"last"}).value(), std::optional<std::string>(""));
  EXPECT_EQ(index.lookup(K{"never"}).value(), std::nullopt);
  // This path was inserted before the move, so the refusal shows that duplicates are still
  // detected against entries that were carried over to disk.
  auto dup = index.insert(K{"k3"}, "again");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "Duplicate structural JSON target");
}

TEST(JsonTargetIndex, OneLargeValueMovesToDiskAtOnce) {
  JsonTargetIndex index(kTemp);
  EXPECT_EQ(index.lookup(K{}).value(), std::nullopt);
  const std::string big(2097152, '\xc3');  // not UTF-8 on its own: stored as given
  std::string value;
  // Each round adds two bytes, giving a value of 2 MiB. A single entry is far from the count
  // limit, so the move to disk is caused by size alone.
  for (int i = 0; i < 1048576; ++i) value += "\xc3\xa9";
  ASSERT_TRUE(index.insert(K{"a"}, value).ok());
  EXPECT_TRUE(index.on_disk());
  EXPECT_EQ(index.lookup(K{"a"}).value(), std::optional<std::string>(value));
  EXPECT_EQ(index.lookup(K{"b"}).value(), std::nullopt);
}

TEST(JsonTargetIndex, MemoryPhaseRefusesRepeatedPath) {
  JsonTargetIndex index(kTemp);
  ASSERT_TRUE(index.insert(K{"a"}, "1").ok());
  auto dup = index.insert(K{"a"}, "2");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "Duplicate structural JSON target");
  // A refused insert leaves the first value in place.
  EXPECT_EQ(index.lookup(K{"a"}).value(), std::optional<std::string>("1"));
}

TEST(JsonTargetIndex, BuildWithAndWithoutRoot) {
  TempFileGuard file("multi.json", R"({"de":{"x":"DE","y":{"z":"Z"}},"en":{"x":"EN"},"de2":"s"})");
  auto all = build_target_index(file.path, std::nullopt, kTemp);
  ASSERT_TRUE(all.ok());
  // Without a root the whole file is indexed under full paths: two leaves below "de", one below
  // "en" and the top-level string "de2".
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ(all->lookup(K{"en", "x"}).value(), std::optional<std::string>("EN"));
  auto de = build_target_index(file.path, std::string("de"), kTemp);
  ASSERT_TRUE(de.ok());
  // The root is matched as a whole name, so "de2" does not slip in, and the root itself is dropped
  // from the stored paths.
  EXPECT_EQ(de->size(), 2u);
  EXPECT_EQ(de->lookup(K{"x"}).value(), std::optional<std::string>("DE"));
  EXPECT_EQ(de->lookup(K{"y", "z"}).value(), std::optional<std::string>("Z"));
  // A string member named like the root gets the empty path.
  auto s = build_target_index(file.path, std::string("de2"), kTemp);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->lookup(K{}).value(), std::optional<std::string>("s"));
  TempFileGuard bad("bad.json", R"({"de":{"x":1,"x":2}})");
  auto failed = build_target_index(bad.path, std::string("de"), kTemp);
  ASSERT_FALSE(failed.ok());
  // Numbers are not indexed, so this error comes from the reader's duplicate check and not from an
  // insert, which would report a duplicate structural target.
  EXPECT_EQ(failed.error().message, "Duplicate JSON member \"x\" at JSON byte 16");
}

TEST(JsonTargetIndex, SpilledBuildFromFile) {
  std::string input = "{\"de\":{";
  for (int i = 0; i < 17000; ++i) input += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"t\"";
  input += "}}";
  TempFileGuard file("spill.json", input);
  auto index = build_target_index(file.path, std::string("de"), kTemp);
  ASSERT_TRUE(index.ok()) << index.error().message;
  EXPECT_TRUE(index->on_disk());
  // Key 16999 arrives after the index has moved to disk and key 0 before it, so both ways of
  // getting there are covered.
  EXPECT_EQ(index->lookup(K{"16999"}).value(), std::optional<std::string>("t"));
  EXPECT_EQ(index->lookup(K{"0"}).value(), std::optional<std::string>("t"));
}

TEST(JsonTargetIndex, AHugeKeyIsHeldOnceForAllLeavesBelowIt) {
  // 3 MiB of key above 2000 leaves: kept per leaf it would take 6 GB; held once, the leaves' own
  // bytes stay far below the memory bounds.
  const std::string big(3 << 20, 'k');
  std::string input = "{\"" + big + "\":{\"in\":{";
  for (int i = 0; i < 2000; ++i) input += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"v\"";
  input += "}},\"z\":\"last\"}";
  TempFileGuard file("huge-key.json", input);
  auto index = build_target_index(file.path, std::nullopt, kTemp);
  ASSERT_TRUE(index.ok()) << index.error().message;
  EXPECT_FALSE(index->on_disk());
  EXPECT_EQ(index->size(), 2001u);
  EXPECT_EQ(index->lookup(K{big, "in", "1999"}).value(), std::optional<std::string>("v"));
  // The keys run from 0 to 1999, so this one is absent. The next lookup leaves out the "in" level
  // and must miss as well: sharing the long prefix must not blur which object a leaf belongs to.
  EXPECT_EQ(index->lookup(K{big, "in", "2000"}).value(), std::nullopt);
  EXPECT_EQ(index->lookup(K{big, "1999"}).value(), std::nullopt);
  EXPECT_EQ(index->lookup(K{"z"}).value(), std::optional<std::string>("last"));
  auto rooted = build_target_index(file.path, big, kTemp);
  ASSERT_TRUE(rooted.ok());
  EXPECT_EQ(rooted->lookup(K{"in", "7"}).value(), std::optional<std::string>("v"));
}

// ---- source reader

std::vector<UnitEntry> drain(JsonSourceReader& reader, std::optional<JsonError>* error = nullptr) {
  std::vector<UnitEntry> units;
  for (;;) {
    // A fresh entry for every call, because the previous one was moved into the result.
    UnitEntry unit;
    auto next = reader.next_unit(unit);
    if (!next.ok()) {
      // Without an error pointer a failure looks the same as the end of the input, so callers that
      // pass none rely on checking the number of units.
      if (error) *error = next.error();
      break;
    }
    if (!next.value()) break;
    units.push_back(std::move(unit));
  }
  return units;
}

TEST(JsonSourceReader, UnitsIdsAndPaths) {
  std::string source = R"({"a":{"b":"one"},"a.b":"two","c":"three"})";
  // The options are, in order, the source root, the selected locale and the temporary directory.
  auto reader = JsonSourceReader::open_bytes(source, {}, {std::nullopt, std::nullopt, kTemp});
  ASSERT_TRUE(reader.ok());
  auto units = drain(*reader);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].unit_id, "a.b");
  // The path ["a","b"] and the single key "a.b" both join to the id a.b, so the second one gets a
  // suffix. The json_path extension is what still tells them apart.
  EXPECT_EQ(units[1].unit_id, "a.b#2");
  EXPECT_EQ(units[2].unit_id, "c");
  EXPECT_EQ(*units[0].data.extensions.find("json_path"), R"(["a","b"])");
  EXPECT_EQ(*units[1].data.extensions.find("json_path"), R"(["a.b"])");
  EXPECT_EQ(units[1].data.extensions.entries.front(),
            (std::pair<std::string, std::string>("input_format", "json_i18n")));
  EXPECT_EQ(units[0].data.source, "one");
  EXPECT_EQ(units[0].data.status, TranslationStatus::New);
  EXPECT_TRUE(units[0].data.targets.empty());
  EXPECT_FALSE(units[0].data.target);
}

TEST(JsonSourceReader, PairsTargetsAndSelectsOne) {
  TempFileGuard multi("pair.json",
                      R"({"de":{"greeting":"Hallo","empty":""},"fr":{"greeting":"Salut"}})");
  std::string source =
      R"({"en":{"greeting":"Hello","empty":"E","gone":"G"},"xx":{"greeting":"no"}})";
  // Each entry names a locale, a file and the root inside that file, so one file can serve several
  // locales.
  std::vector<JsonTargetSpec> targets = {
      {"de", multi.path, "de"}, {"fr", multi.path, "fr"}, {"", multi.path, "de"}};
  auto reader = JsonSourceReader::open_bytes(source, targets, {"en", std::nullopt, kTemp});
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  auto units = drain(*reader);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].unit_id, "greeting");
  EXPECT_EQ(*units[0].data.extensions.find("json_path"), R"(["greeting"])");
  ASSERT_EQ(units[0].data.targets.size(), 2u);  // the empty locale is left out
  EXPECT_EQ(units[0].data.targets[0].first, "de");
  EXPECT_EQ(units[0].data.targets[0].second.text, std::optional<std::string>("Hallo"));
  EXPECT_EQ(units[0].data.targets[0].second.status, TranslationStatus::Translated);
  EXPECT_EQ(units[1].data.targets[0].second.text, std::optional<std::string>(""));
  // A target that is present but empty keeps its text, yet the unit still counts as New. A target
  // missing from the file gives nullopt, as the French one does in the check that follows.
  EXPECT_EQ(units[1].data.targets[0].second.status, TranslationStatus::New);
  EXPECT_EQ(units[1].data.targets[1].second.text, std::nullopt);
  EXPECT_EQ(units[2].unit_id, "gone");

  // Selecting a locale moves its text and status onto the unit itself and leaves the list of
  // targets empty.
  auto selected = JsonSourceReader::open_bytes(source, targets, {"en", "fr", kTemp});
  ASSERT_TRUE(selected.ok());
  units = drain(*selected);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(units[0].data.targets.empty());
  EXPECT_EQ(units[0].data.target, std::optional<std::string>("Salut"));
  EXPECT_EQ(units[0].data.status, TranslationStatus::Translated);
  EXPECT_EQ(units[1].data.target, std::nullopt);
  EXPECT_EQ(units[1].data.status, TranslationStatus::New);
}

// A nested source paired with targets holding the same tree (some leaves left out, some objects
// replaced by strings), directly and under a root: every unit finds exactly its own leaf, whatever
// the order in which objects open and close around it.
TEST(JsonSourceReader, PairsEveryLeafOfANestedTree) {
  std::uint32_t seed = 7;
  // The comma expression first advances the seed and then returns 15 of its upper bits. With a
  // fixed seed and unsigned wraparound, every run builds the same tree.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  std::string source = "{";
  std::string target = "{";
  std::vector<std::pair<std::string, std::optional<std::string>>> expected;  // json_path, text
  std::vector<std::string> path;
  int leaf = 0;
  // Writes the members of one object to source and target and records the expected pairs in source
  // order. The caller writes both braces and path holds the names down to the current member. It
  // is a std::function because the lambda has to call itself.
  std::function<void(int)> fill = [&](int depth) {
    const int members = 2 + static_cast<int>(next() % 3);
    bool first_target = true;
    for (int m = 0; m < members; ++m) {
      std::string name(1, static_cast<char>('a' + m));
      // A name containing a dot has to remain one path element and must not be split into two
      // levels.
      if (m == 0 && depth == 1) name = "a.b";
      source += (m ? ",\"" : "\"") + name + "\":";
      path.push_back(name);
      // Kinds 0 to 2 open a nested object while depth is below 5, which bounds the recursion;
      // otherwise the member is a string. Kind 5 is a string that the target leaves out.
      const auto kind = next() % 6;
      if (depth < 5 && kind < 3) {
        source += "{";
        // The target holds the object, or a string in its place.
        const bool as_string = next() % 5 == 0;
        target += std::string(first_target ? "" : ",") + "\"" + name +
                  "\":" + (as_string ? "\"x\"" : "{");
        first_target = false;
        const std::size_t mark = expected.size();
        if (as_string) {
          std::string discard_target;
          // The real target is parked while the subtree is generated, so its target text goes into
          // a scratch string and is dropped. The source still gets the full subtree, and every
          // expectation recorded from mark onwards is cleared because the target holds just "x"
          // there.
          std::swap(discard_target, target);
          fill(depth + 1);
          std::swap(discard_target, target);
          for (std::size_t i = mark; i < expected.size(); ++i) expected[i].second.reset();
        } else {
          const std::size_t before = target.size();
          fill(depth + 1);
          (void)before;
          target += "}";
        }
        source += "}";
      } else {
        const std::string value = "s" + std::to_string(leaf++);
        source += "\"" + value + "\"";
        std::optional<std::string> text;
        if (kind != 5) {
          text = "t" + value;
          // The target needs its own comma flag, since it may lack members the source has; using m
          // would leave a stray comma when the first member is left out.
          target += std::string(first_target ? "" : ",") + "\"" + name + "\":\"" + *text + "\"";
          first_target = false;
        }
        expected.emplace_back(encode_json_string_array(std::span<const std::string>(path)), text);
      }
      path.pop_back();
    }
  };
  fill(1);
  ASSERT_GE(expected.size(), 40u);  // the seed gives a tree worth checking
  source += "}";
  target += "}";
  TempFileGuard direct("tree.json", target);
  // The "en" object in front is a decoy that must be passed over before the root "de" is reached.
  TempFileGuard multi("tree-multi.json", "{\"en\":{\"a\":\"no\"},\"de\":" + target + "}");
  // The members around "en" lie outside the root and must not produce units. Because the root is
  // not part of json_path, both passes can share one list of expectations.
  const std::string rooted_source = "{\"zz\":{\"a\":\"s\"},\"en\":" + source + ",\"ab\":\"s\"}";
  std::vector<JsonTargetSpec> targets = {{"de", direct.path, std::nullopt},
                                         {"fr", multi.path, "de"}};
  for (bool rooted : {false, true}) {
    auto reader = JsonSourceReader::open_bytes(
        rooted ? std::string_view(rooted_source) : std::string_view(source), targets,
        {rooted ? std::optional<std::string>("en") : std::nullopt, std::nullopt, kTemp});
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    auto units = drain(*reader);
    ASSERT_EQ(units.size(), expected.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(expected[i].first);
      EXPECT_EQ(*units[i].data.extensions.find("json_path"), expected[i].first);
      ASSERT_EQ(units[i].data.targets.size(), 2u);
      EXPECT_EQ(units[i].data.targets[0].second.text, expected[i].second);
      EXPECT_EQ(units[i].data.targets[1].second.text, expected[i].second);
    }
  }
}

TEST(JsonSourceReader, StringRootMemberHasTheEmptyPath) {
  // A string member named like the root: unit id "", path "[]", paired with the target's own.
  TempFileGuard multi("empty-path.json", R"({"de":"Wurzel","fr":{"a":"b"}})");
  // The "en" inside "x" is not at the top level, so it does not count as the root and a single
  // unit results.
  auto reader = JsonSourceReader::open_bytes(R"({"en":"root","x":{"en":"no"}})",
                                             {{"de", multi.path, "de"}, {"fr", multi.path, "fr"}},
                                             {"en", std::nullopt, kTemp});
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  auto units = drain(*reader);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].unit_id, "");
  EXPECT_EQ(*units[0].data.extensions.find("json_path"), "[]");
  EXPECT_EQ(units[0].data.targets[0].second.text, std::optional<std::string>("Wurzel"));
  // The French root is an object with no string of its own, so nothing matches the empty path.
  EXPECT_EQ(units[0].data.targets[1].second.text, std::nullopt);
}

TEST(JsonSourceReader, FirstFailingTargetAbandonsTheOpen) {
  TempFileGuard good("good.json", R"({"a":"b"})");
  std::vector<JsonTargetSpec> targets = {{"de", good.path, std::nullopt},
                                         {"fr", temp_path("absent.json"), std::nullopt}};
  // The source is invalid as well, but the missing target file is what gets reported, so targets
  // are indexed before the source is judged. The second open, without targets, shows the source
  // error that was hidden here.
  auto reader = JsonSourceReader::open_bytes("[", targets, {std::nullopt, std::nullopt, kTemp});
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().kind, JsonErrorKind::Io);
  auto source_fault = JsonSourceReader::open_bytes("[", {}, {std::nullopt, std::nullopt, kTemp});
  ASSERT_FALSE(source_fault.ok());
  EXPECT_EQ(source_fault.error().kind, JsonErrorKind::Type);
}

TEST(JsonSourceReader, CloseForgetsUnitIds) {
  auto reader =
      JsonSourceReader::open_bytes(R"({"a":"b"})", {}, {std::nullopt, std::nullopt, kTemp});
  ASSERT_TRUE(reader.ok());
  EXPECT_FALSE(reader->closed());
  reader->close();
  EXPECT_TRUE(reader->closed());
  UnitEntry unit;
  // The unit "a" had not been read yet, but a closed reader reports the end and not an error.
  EXPECT_FALSE(reader->next_unit(unit).value());
}

}  // namespace
}  // namespace zorva
