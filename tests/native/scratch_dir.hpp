// A fixture for tests that write files: each test gets a fresh directory under /tmp, removed with
// everything in it when the test ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace zorva::testing_util {

class ScratchDirTest : public ::testing::Test {
 protected:
  // The directory is named /tmp/<prefix>-XXXXXX.
  explicit ScratchDirTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A test may have taken the write permission away from the directory.
    ::chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }

  // The path of `name` in the directory.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The whole content of a file ("" when it cannot be read).
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace zorva::testing_util
