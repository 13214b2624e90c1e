/*
 * Checks that output reaches its final name only when committed. OutputFile::create() gives a
 * handle, writes go to its descriptor, and commit() puts the new content in place, while discard()
 * or destruction leaves the old target alone. Pipes and devices are written directly, and
 * BufferedWriter adds a buffer that close() flushes before committing. Several tests list the
 * scratch directory at the end to find leftovers.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.hpp"
#include "zorva/common/file.hpp"

namespace zorva {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing_util::ScratchDirTest {
 protected:
  OutputFileTest() : ScratchDirTest("zorva-output") {}

  // The stream is a temporary, closed at the end of its statement, so the text is written before
  // chmod sets the exact mode regardless of the umask. A failed ASSERT ends only this helper, not
  // the test.
  static void put(const std::string& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  static mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permission, set-id and sticky bits.
    return st.st_mode & 07777;
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static Status<IoError> write_text(OutputFile& out, const std::string& text) {
    return write_all(out.fd(), text);
  }
};

// The umask can only be read by setting it, so it is zero for a moment. It belongs to the whole
// process: call this while no other thread creates files.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST_F(OutputFileTest, CommitReplacesAndKeepsTheModeOfTheTarget) {
  const std::string p = path("out");
  put(p, "old content", 0640);
  OutputFile out = OutputFile::create(p).value();
  EXPECT_TRUE(out.replaces());
  ASSERT_TRUE(write_text(out, "new").ok());
  EXPECT_EQ(slurp(p), "old content");  // nothing visible before the commit
  ASSERT_TRUE(out.commit().ok());
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(slurp(p), "new");
  EXPECT_EQ(mode_of(p), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"out"});
}

TEST_F(OutputFileTest, NewFileGetsThePlainCreateMode) {
  const std::string p = path("new");
  {
    OutputFile out = OutputFile::create(p).value();
    ASSERT_TRUE(write_text(out, "x").ok());
    EXPECT_FALSE(fs::exists(p));
    ASSERT_TRUE(out.commit().ok());
  }
  EXPECT_EQ(slurp(p), "x");
  EXPECT_EQ(mode_of(p), 0666u & ~current_umask());
  // A mode given to create wins over both.
  OutputFile copy = OutputFile::create(p, 0604).value();
  ASSERT_TRUE(copy.commit().ok());
  EXPECT_EQ(slurp(p), "");
  EXPECT_EQ(mode_of(p), 0604u);
}

TEST_F(OutputFileTest, AbortAndDestructionLeaveTheTargetAsItWas) {
  const std::string existing = path("existing");
  put(existing, "keep me", 0600);
  for (const std::string& p : {existing, path("absent")}) {
    OutputFile out = OutputFile::create(p).value();
    ASSERT_TRUE(write_text(out, "partial").ok());
    ASSERT_TRUE(out.discard().ok());
    EXPECT_FALSE(out.is_open());
    EXPECT_FALSE(out.commit().ok());  // nothing left to commit
    {
      // Goes out of scope with neither commit() nor discard(), so the destructor has to clean up.
      OutputFile dropped = OutputFile::create(p).value();
      ASSERT_TRUE(write_text(dropped, "partial").ok());
    }
  }
  EXPECT_EQ(slurp(existing), "keep me");
  EXPECT_EQ(mode_of(existing), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"existing"});
}

TEST_F(OutputFileTest, SymlinkStaysAndItsFileIsReplaced) {
  fs::create_directory(dir_ / "real");
  put(path("real/file"), "old", 0644);
  // The chain link2, link, real/file is followed to its end, and dangling points at a file that
  // does not exist yet. The new content must land in real/, not over a link.
  fs::create_symlink("real/file", dir_ / "link");
  fs::create_symlink("link", dir_ / "link2");
  fs::create_symlink("real/new", dir_ / "dangling");
  for (const char* name : {"link2", "dangling"}) {
    OutputFile out = OutputFile::create(path(name)).value();
    ASSERT_TRUE(write_text(out, name).ok());
    ASSERT_TRUE(out.commit().ok());
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(slurp(path("real/file")), "link2");
  EXPECT_EQ(slurp(path("real/new")), "dangling");
  EXPECT_EQ(mode_of(path("real/file")), 0644u);
}

TEST_F(OutputFileTest, PipesAndDevicesAreWrittenDirectly) {
  const std::string p = path("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing normally waits for a reader, so the reader starts first. It reads
  // to end of file, which needs the writer's descriptor closed, hence the join after the scope.
  std::thread reader([&] { received = slurp(p); });
  {
    OutputFile out = OutputFile::create(p).value();
    EXPECT_FALSE(out.replaces());
    ASSERT_TRUE(write_text(out, "through the pipe").ok());
    ASSERT_TRUE(out.commit().ok());
  }
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(p));

  OutputFile null = OutputFile::create("/dev/null").value();
  EXPECT_FALSE(null.replaces());
  ASSERT_TRUE(write_text(null, "gone").ok());
  ASSERT_TRUE(null.discard().ok());
  EXPECT_TRUE(fs::exists("/dev/null"));
}

TEST_F(OutputFileTest, BufferedWriterCommitsOnlyOnClose) {
  const std::string p = path("buffered");
  put(p, "before", 0644);
  {
    BufferedWriter w = BufferedWriter::create(p).value();
    ASSERT_TRUE(w.write(std::string(100000, 'a')).ok());  // past the buffer: reaches the file
  }
  EXPECT_EQ(slurp(p), "before");
  BufferedWriter w = BufferedWriter::create(p).value();
  ASSERT_TRUE(w.write("after").ok());
  ASSERT_TRUE(w.close().ok());
  EXPECT_EQ(slurp(p), "after");
  EXPECT_EQ(names(), std::vector<std::string>{"buffered"});

  // A failed write-out at close discards the output.
  BufferedWriter full = BufferedWriter::create("/dev/full").value();
  // One byte stays in the buffer, so the write succeeds and ENOSPC appears only when close()
  // flushes it.
  ASSERT_TRUE(full.write("x").ok());
  EXPECT_EQ(full.close().error().raw_errno(), ENOSPC);
}

TEST_F(OutputFileTest, ErrorsAreThoseOfAPlainCreate) {
  put(path("readonly"), "r", 0444);
  fs::create_directory(dir_ / "sub");
  // A name ending in a slash counts as a directory even if nothing is there, hence EISDIR for
  // nothing/. For readonly/x the parent is a plain file, hence ENOTDIR.
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {path("missing/x"), ENOENT}, {dir_.string(), EISDIR},       {dir_.string() + "/", EISDIR},
      {path("nothing/"), EISDIR},  {path("readonly/x"), ENOTDIR},
  };
  for (const auto& c : cases) {
    auto r = OutputFile::create(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().raw_errno(), c.code) << c.path;
  }
  // The explicit length keeps the NUL inside the name; a plain literal would end at it.
  EXPECT_EQ(OutputFile::create(std::string("a\0b", 3)).error().display(),
            "file name contained an unexpected NUL byte");
  if (::geteuid() != 0) {
    // Renaming over a file needs rights on the directory, not on the file, so a replacement could
    // go through here. create() must still refuse, as a plain open for writing would.
    EXPECT_EQ(OutputFile::create(path("readonly")).error().raw_errno(), EACCES);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"readonly", "sub"}));
}

TEST_F(OutputFileTest, AFileThatCannotBeReplacedNamesItsDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may create files in any directory";
  fs::create_directory(dir_ / "locked");
  put(path("locked/out"), "kept", 0666);
  // Comes after put(), which has to create the file first. The file itself stays writable but the
  // directory takes no new entries, so create() has to fail before anything is written.
  ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
  auto r = OutputFile::create(path("locked/out"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(r.error().display(), "cannot replace \"out\" in the directory \"" + path("locked") +
                                     "\": Permission denied (os error 13)");
  EXPECT_EQ(slurp(path("locked/out")), "kept");
}

}  // namespace
}  // namespace zorva
