/*
 * Checks small shared helpers: a vector that changes how it stores large buffers, the text and
 * kind of I/O errors, result values with the ZORVA_TRY macro, a counter of texts, and the merge of
 * several copies of a list. The tests share no objects. The merge table goes through merged(),
 * which feeds the copies one after another into a single CopyMerge and keeps the texts it accepts.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "zorva/common/copy_merge.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/large_array.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

// Elements keep their values as the array grows past the size that gets a mapping of its own, and
// while it shrinks back below it; a mapped array starts on a 2 MiB boundary.
TEST(LargeArray, KeepsElementsAcrossTheMappingThreshold) {
  LargeVector<std::string> texts;
  // Three times the threshold, so push_back crosses it while earlier elements are already stored
  // and have to be moved.
  const std::size_t count = 3 * kLargeArrayBytes / sizeof(std::string);
  for (std::size_t i = 0; i < count; ++i) texts.push_back(std::to_string(i * 7));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(texts.data()) % (std::uintptr_t{2} << 20), 0u);
  for (std::size_t i = 0; i < count; i += 4099) ASSERT_EQ(texts[i], std::to_string(i * 7));
  texts.resize(10);
  texts.shrink_to_fit();
  // Ten elements remain, so the last is index 9, and 9 * 7 is 63.
  EXPECT_EQ(texts.back(), "63");
  // One element of eight bytes past the threshold, so zero-filling is checked on a large buffer.
  LargeVector<std::uint64_t> zeros(kLargeArrayBytes / 8 + 1);
  EXPECT_EQ(zeros.front() + zeros.back(), 0u);
}

TEST(IoErrorTest, DisplayForms) {
  EXPECT_EQ(IoError::from_errno(ENOENT).display(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::with_message(IoErrorKind::Other, "too many temporary files exist").display(),
            "too many temporary files exist");
  EXPECT_EQ(IoError::from_errno(ENOMEM).kind(), IoErrorKind::OutOfMemory);
}

Result<int, std::string> half(int v) {
  if (v % 2) return fail(std::string("odd"));
  return v / 2;
}
// quarter(8) goes 8, 4, 2. quarter(6) gets 3 from the first half, and the second half fails on it,
// so the error passes through the return expression as well.
Result<int, std::string> quarter(int v) {
  int h = ZORVA_TRY(half(v));
  return ZORVA_TRY(half(h));
}

TEST(ResultTest, PropagatesErrors) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
}

TEST(TextCounts, BelowAndAboveTheDirectStore) {
  TextCounts counts;
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 20; ++i) {
      const std::string text = "t" + std::to_string(i);
      EXPECT_EQ(counts.add(text), std::size_t(round)) << text;
      EXPECT_EQ(counts.count(text), std::size_t(round));
      EXPECT_EQ(counts.count(text + "x"), 0u);
    }
  }
  EXPECT_EQ(counts.count(""), 0u);
  EXPECT_EQ(counts.add(""), 1u);
}

// Merges copies given as lists, each copy named by its position.
std::vector<std::string> merged(const std::vector<std::vector<std::string>>& copies) {
  CopyMerge merge;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < copies.size(); ++i)
    for (const std::string& text : copies[i])
      if (merge.take(std::to_string(i), text)) out.push_back(text);
  return out;
}

TEST(CopyMerge, EachTextAsOftenAsTheCopyThatHoldsItMostOften) {
  using Lines = std::vector<std::string>;
  // In the third row the second copy adds only "c": its two blank lines are matched by the two
  // that the first copy already gave.
  const struct {
    std::vector<Lines> copies;
    Lines merged;
  } cases[] = {
      {{{"a", "", "b", ""}}, {"a", "", "b", ""}},
      {{{"a", "", "b", ""}, {"a", "", "b", ""}, {"a", "", "b", ""}}, {"a", "", "b", ""}},
      {{{"a", "", "b", ""}, {"", "c", ""}}, {"a", "", "b", "", "c"}},
      {{{"x"}, {"x", "x"}, {"x"}}, {"x", "x"}},
      {{{}, {"b", "a"}, {"a", "b"}}, {"b", "a"}},
      {{{"1", "1", "1", "1", "1", "1", "1", "1", "1", "1"},
        {"2", "3", "4", "5", "6", "7", "8", "9"}},
       {"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(merged(c.copies), c.merged);
  // Copy names are told apart whole: copy "ab" holding "c" is not copy "a" holding "bc".
  CopyMerge merge;
  // Joining name and text without a boundary would make "a" with "bc" and "ab" with "c" the same
  // key. The last call is refused because copy "x" already supplied one "c".
  EXPECT_TRUE(merge.take("x", "c"));
  EXPECT_TRUE(merge.take("a", "bc"));
  EXPECT_FALSE(merge.take("ab", "c"));
  EXPECT_EQ(merge.count("c"), 1u);
}

}  // namespace zorva
