#include <gtest/gtest.h>

#include <cerrno>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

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
Result<int, std::string> quarter(int v) {
  int h = ZORVA_TRY(half(v));
  return ZORVA_TRY(half(h));
}

TEST(ResultTest, PropagatesErrors) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
}

}  // namespace zorva
