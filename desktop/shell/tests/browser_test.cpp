/*
 * Checks which program is chosen to open links and what is logged when it cannot be started. The
 * one launch names a program that is not expected to exist, so no browser opens.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_fixture.hpp"
#include "tarvel/desktop/shell/browser.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::shell {
namespace {

TEST(Browser, AnOpenerThatCannotStartIsLoggedAsAWarning) {
  std::vector<std::string> lines;
  // The sink holds a reference to the local lines, so the previous one must be put back before the
  // test ends.
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view target, std::string_view message) {
    if (level == utils::LogLevel::Warn && target == "tarvel::platform") lines.emplace_back(message);
  });
  open_with("tarvel-no-such-opener", "https://example.test/");
  utils::set_log_sink(std::move(previous));
  // Stops here when nothing was logged, since lines[0] would then be out of range.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "failed to open browser via tarvel-no-such-opener: No such file or directory");
}

TEST(Browser, TheOpenerIsBrowserWhenSetElseXdgOpen) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string program;
  };
  // An empty BROWSER counts as unset, and a value with a space is one program path, not a program
  // and its argument.
  const std::vector<Case> cases{{{}, "xdg-open"},
                                {{{"BROWSER", ""}}, "xdg-open"},
                                {{{"BROWSER", "firefox"}}, "firefox"},
                                {{{"BROWSER", "/opt/my browser/run"}}, "/opt/my browser/run"}};
  for (const Case& c : cases) EXPECT_EQ(opener_program(fake_env(c.vars)), c.program);
}

}  // namespace
}  // namespace tarvel::desktop::shell
