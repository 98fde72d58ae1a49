/*
 * Pins down the logger's text handling: which level and target pairs a filter spec lets through,
 * the exact bytes of a formatted line with and without colour, and which style words are
 * recognised. The tests call the parsing and formatting functions directly and compare what they
 * return. Time is passed in as a value, so the expected lines stay fixed.
 */
#include <gtest/gtest.h>

#include "tarvel/desktop/main/logger.hpp"

namespace tarvel::desktop {
namespace {

using utils::LogLevel;

TEST(LogFilter, DirectivesDecideByTheLongestMatchingTarget) {
  struct Case {
    const char* spec;
    LogLevel level;
    const char* target;
    bool enabled;
  };
  // When two directives match, the longer target wins even if it is stricter: for
  // tarvel::board::actor both tarvel::board=debug and tarvel::board::actor=error apply, and the
  // second turns Warn off.
  const Case cases[] = {
      {"", LogLevel::Error, "tarvel::board::actor", true},
      {"", LogLevel::Warn, "tarvel::board::actor", false},
      {" , ", LogLevel::Warn, "tarvel", false},
      {"info,tarvel::platform=off", LogLevel::Info, "tarvel::board::actor", true},
      {"info,tarvel::platform=off", LogLevel::Debug, "tarvel::board::actor", false},
      {"info,tarvel::platform=off", LogLevel::Error, "tarvel::platform", false},
      {"info,tarvel::platform=off", LogLevel::Info, "tarvel::update", true},
      {"warn,tarvel::board=debug", LogLevel::Debug, "tarvel::board::loading", true},
      {"warn,tarvel::board=debug", LogLevel::Info, "tarvel::update", false},
      {"tarvel::board=debug,tarvel::board::actor=error", LogLevel::Warn, "tarvel::board::actor", false},
      {"tarvel::board=debug", LogLevel::Error, "tarvel::update", false},  // a directive, so no default
      {"tarvel::video", LogLevel::Trace, "tarvel::video", true},          // a bare target: everything
      {"info,tarvel::audio=loud", LogLevel::Debug, "tarvel::audio", false},  // unreadable: skipped
      {"DEBUG", LogLevel::Debug, "tarvel", true},
      {"trace,off", LogLevel::Error, "tarvel", false},  // the later of two defaults
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogFilter::parse(c.spec).enabled(c.level, c.target), c.enabled)
        << '"' << c.spec << "\" " << c.target << " " << int(c.level);
  }
  // The default stops at info, but one target goes down to trace, so the directives count as well.
  EXPECT_EQ(LogFilter::parse("info,tarvel::x=trace").most_verbose(), LogLevel::Trace);
  // With everything off there is no level to report, which is distinct from Error.
  EXPECT_EQ(LogFilter::parse("off").most_verbose(), std::nullopt);
}

TEST(LogLine, FixedFormatWithIndentedFurtherLines) {
  const std::time_t t = 1'767'225'600 + 3600 * 13 + 60 * 5 + 9;  // 2026-01-01 13:05:09 UTC
  // INFO is padded to the five letters of ERROR, so targets line up.
  EXPECT_EQ(format_log_line(t, LogLevel::Info, "tarvel::platform", "opened", false),
            "[2026-01-01T13:05:09Z INFO  tarvel::platform] opened\n");
  EXPECT_EQ(format_log_line(t, LogLevel::Error, "tarvel", "two\nlines", false),
            "[2026-01-01T13:05:09Z ERROR tarvel] two\n    lines\n");
  EXPECT_EQ(format_log_line(t, LogLevel::Warn, "tarvel", "", false), "[2026-01-01T13:05:09Z WARN  tarvel] \n");
  // The colour reset follows the padding, so the padded level is coloured as one run.
  EXPECT_EQ(format_log_line(t, LogLevel::Warn, "tarvel", "x", true),
            "\x1b[2m[\x1b[0m2026-01-01T13:05:09Z \x1b[33mWARN \x1b[0m tarvel\x1b[2m]\x1b[0m x\n");
}

TEST(LogStyle, OnlyTheTwoWordsChangeAuto) {
  EXPECT_EQ(parse_log_style("always"), LogStyle::Always);
  EXPECT_EQ(parse_log_style("never"), LogStyle::Never);
  EXPECT_EQ(parse_log_style("auto"), LogStyle::Auto);
  // Matching is case-sensitive; a near miss falls back to Auto.
  EXPECT_EQ(parse_log_style("ALWAYS"), LogStyle::Auto);
}

}  // namespace
}  // namespace tarvel::desktop
