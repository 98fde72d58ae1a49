/*
 * Base fixture for tests that need real files, with helpers to write a file and read it back
 * whole. SetUp just picks a path; the directory appears when something writes into it.
 */
#pragma once
// A fresh directory per test, removed afterwards.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvel::desktop::shell {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    // The process id separates test programs running at once, the counter the tests within one.
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvel-shell-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string text_of(const std::filesystem::path& p) {
    // A missing file reads as empty text.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
};

}  // namespace tarvel::desktop::shell
