#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/utils/log.hpp"

namespace tarvel::utils {
namespace {

// Lines below the level never reach the sink, and callers can skip formatting them.
TEST(LogLevel, RecordsBelowTheLevelAreDropped) {
  std::vector<std::string> seen;
  auto previous = set_log_sink([&](LogLevel, std::string_view, std::string_view m) { seen.emplace_back(m); });
  EXPECT_TRUE(log_enabled(LogLevel::Trace));
  set_log_level(LogLevel::Info);
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  EXPECT_TRUE(log_enabled(LogLevel::Warn));
  log(LogLevel::Debug, "t", "perf step 5.0 ms");
  log(LogLevel::Info, "t", "kept");
  set_log_level(LogLevel::Trace);
  set_log_sink(previous);
  EXPECT_EQ(seen, (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace tarvel::utils
