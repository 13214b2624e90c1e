// Scratch directories for tests that write files: a fixture that gives each test a fresh directory
// under /tmp, and a directory object for a helper or a loop; both are removed with everything in
// them at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zorva::testing_util {

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

  static std::string slurp(const std::string& p) { return read_file(p); }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

// A directory named <system temporary directory>/<prefix>-XXXXXX while the object lives.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "zorva-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of `name` in the directory.
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace zorva::testing_util
