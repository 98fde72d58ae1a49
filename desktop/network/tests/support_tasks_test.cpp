// The support report against the stand-in: its parts in order, the board link rule, at most
// five attachments looked at, unreadable ones skipped with a warning, and the refusal text.
#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/support_tasks.hpp"

namespace tarvel::desktop {
namespace {

using SupportTasks = testing::NetworkTest;

// Returns the names in the order the parts were sent and keeps repeats, so one comparison checks
// both the order and the number of "attachments" parts.
std::vector<std::string> part_names(const nlohmann::json& report) {
  std::vector<std::string> out;
  for (const auto& part : report.at("parts")) out.push_back(part.at("name"));
  return out;
}

// The limit applies to the paths before they are read. Of seven, shot0 to shot4 are looked at,
// shot1 can't be read, and four are sent; shot5 does not move up to fill the gap.
TEST_F(SupportTasks, SevenAttachmentsSendTheReadableOnesOfTheFirstFive) {
  std::vector<std::string> paths;
  for (int i = 0; i < 7; ++i) {
    const auto path = dir() / ("shot" + std::to_string(i) + ".png");
    // shot1 is never written, but its path is still listed below. The stream is a temporary that
    // closes at the end of the statement, so each file is complete before the task reads it.
    if (i != 1) std::ofstream(path, std::ios::binary) << "image " << i;
    paths.push_back(path.string());
  }
  // The first text is empty to show that its part is sent all the same, and the link has spaces
  // around it that must be gone in the report.
  SupportReportInput input{"", "ожидал", "получил", true, "  https://app.example/b/1  ", R"({"app":"tarvel"})", paths};
  EXPECT_FALSE(one<Message::SupportReportSent>(support_report_task(api(), "test-token", input)).error);
  const auto report = service_.command({{"cmd", "reports"}}).at("reports").back();
  // The checks by index below depend on this order. "board_url" stands between the fixed parts and
  // the files, so the attachments start at index 7 when a link is sent.
  EXPECT_EQ(part_names(report), (std::vector<std::string>{"source", "what_did_you_do", "expected", "actual",
                                                           "include_board_link", "context_json", "board_url",
                                                           "attachments", "attachments", "attachments", "attachments"}));
  const auto& parts = report.at("parts");
  EXPECT_EQ(parts[0].at("text"), "desktop");
  EXPECT_EQ(parts[1].at("text"), "");
  EXPECT_EQ(parts[4].at("text"), "true");
  EXPECT_EQ(parts[5].at("text"), R"({"app":"tarvel"})");
  EXPECT_EQ(parts[6].at("text"), "https://app.example/b/1");
  std::vector<std::string> names;
  for (std::size_t i = 7; i < parts.size(); ++i) names.push_back(parts[i].at("file_name"));
  EXPECT_EQ(names, (std::vector<std::string>{"shot0.png", "shot2.png", "shot3.png", "shot4.png"}));
  const auto warnings = logs();
  // One warning, for shot1. The two paths past the limit are dropped without any.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "tarvel::network");
  EXPECT_TRUE(warnings[0].message.starts_with("support attachment read failed: ")) << warnings[0].message;
}

TEST_F(SupportTasks, TheBoardLinkGoesOnlyWhenAskedForAndPresent) {
  struct Case {
    bool flag;
    std::optional<std::string> link;
    std::string flag_text;
    bool has_url;
  };
  // The flag and the link are sent independently: a missing or blank link leaves out "board_url",
  // but "include_board_link" still says "true" because the user asked for it.
  const std::vector<Case> cases{{false, "https://app.example/b/1", "false", false},
                                {true, std::nullopt, "true", false},
                                {true, "   ", "true", false},
                                {true, "https://app.example/b/1", "true", true}};
  for (const Case& c : cases) {
    // The path ends in a slash and so has no file name. It is skipped silently, unlike an
    // unreadable file, which is why the log must be empty at the end.
    SupportReportInput input{"шаги", "", "", c.flag, c.link, "{}", {dir().string() + "/"}};
    EXPECT_FALSE(one<Message::SupportReportSent>(support_report_task(api(), "test-token", input)).error);
    const auto report = service_.command({{"cmd", "reports"}}).at("reports").back();
    // Index 4 holds in each case, because the empty texts before it are sent as parts too.
    EXPECT_EQ(report.at("parts")[4].at("text"), c.flag_text);
    const auto names = part_names(report);
    EXPECT_EQ(std::count(names.begin(), names.end(), "board_url"), c.has_url ? 1 : 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "attachments"), 0) << "a path without a file name is left out";
  }
  EXPECT_TRUE(logs().empty());
}

TEST_F(SupportTasks, ARefusalCarriesTheServicesWords) {
  struct Case {
    nlohmann::json knob;
    std::string error;
  };
  // The body of the answer is added after the status as it came. When it is empty, the text ends
  // with the status and has no trailing colon.
  const std::vector<Case> cases{
      {{{"status", 422}, {"body", R"({"detail":"too long"})"}}, R"(support report failed: HTTP 422 Unprocessable Entity: {"detail":"too long"})"},
      {{{"status", 500}, {"body", ""}}, "support report failed: HTTP 500 Internal Server Error"}};
  for (const Case& c : cases) {
    // The case is const, so the route and the single use are added to a copy.
    nlohmann::json knob = c.knob;
    knob["route"] = "POST /support/reports";
    knob["times"] = 1;
    fault(knob);
    EXPECT_EQ(one<Message::SupportReportSent>(support_report_task(api(), "test-token", {"a", "", "", false, {}, "{}", {}})).error,
              c.error);
  }
  EXPECT_TRUE(one<Message::SupportReportSent>(support_report_task("http://127.0.0.1:1", "t", {"a", "", "", false, {}, "{}", {}}))
                  .error->starts_with("support report request: "));
  EXPECT_EQ(one<Message::SupportReportSent>(support_report_task(api(), "wrong", {"a", "", "", false, {}, "{}", {}})).error,
            "support report failed: HTTP 401 Unauthorized: {\"error\":\"unauthorized\"}");
}

}  // namespace
}  // namespace tarvel::desktop
