/*
 * Tests replace_file_atomically on real files in a fresh directory per test: the content is
 * replaced, the mode ends as 0600, and a failure leaves the old file alone. The tests depend on
 * the temporary name being the target's with its extension changed to .tmp.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tarvel/utils/atomic_file.hpp"

namespace tarvel::utils {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    // The process id separates concurrent runs, the counter separates tests within one process.
    dir_ = fs::temp_directory_path() / ("tarvel-atomic-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string text_of(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    // A failed stat gives 0, which cannot pass for the expected 0600.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777u : 0u;
  }

  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  const fs::path path = dir_ / "auth.token";
  // Longer than the new content, so a leftover tail would show. The unnamed stream closes, and so
  // flushes, at the end of the statement.
  std::ofstream(path) << "a much longer old content";
  ASSERT_TRUE(replace_file_atomically(path, "new"));
  EXPECT_EQ(text_of(path), "new");
  EXPECT_FALSE(fs::exists(dir_ / "auth.tmp"));
}

TEST_F(AtomicFile, TheNewFileHasTheGivenModeEvenOverAWiderOldOrStaleTemporaryFile) {
  const fs::path path = dir_ / "auth.token";
  std::ofstream(path) << "old";
  std::ofstream(dir_ / "auth.tmp") << "stale";
  fs::permissions(path, fs::perms::all);
  // Both files start wide open, so the final mode cannot have been inherited from either.
  fs::permissions(dir_ / "auth.tmp", fs::perms::all);
  ASSERT_TRUE(replace_file_atomically(path, "secret"));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(text_of(path), "secret");
}

TEST_F(AtomicFile, AFailedWriteKeepsTheOldFile) {
  const fs::path path = dir_ / "session.json";
  std::ofstream(path) << "old";
  // A directory that is not empty can be neither opened for writing nor removed by a plain unlink
  // or rmdir.
  fs::create_directories(dir_ / "session.tmp" / "x");  // the temporary name cannot be written
  const auto refused = replace_file_atomically(path, "new");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find((dir_ / "session.tmp").string()), std::string::npos) << refused.error();
  EXPECT_EQ(text_of(path), "old");
  EXPECT_FALSE(replace_file_atomically(dir_ / "missing" / "session.json", "new"));
}

}  // namespace
}  // namespace tarvel::utils
