// The support report through `update` against the stand-in: attachments from the multi-file
// dialog (five at most, no duplicates), the context the application collects, the parts the
// service receives, and a failure that keeps what was typed.
#include <gtest/gtest.h>

#include <fstream>

#include "support_context.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "service_fixture.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Gives each test a token, seven small files to attach and a dialog whose answers are queued in
// advance. An `update` that opens the dialog takes the next answer, so answers must be pushed
// before the message is sent.
class SupportReportTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The two trailing slashes are deliberate: the board link checked later has a single slash
    // before "board". The base is shared outside the fixture, so TearDown resets it.
    utils::net::asset_base().set("https://tarvel.example//");
    state.auth_token = "test-token";
    for (int i = 0; i < 7; ++i) {
      files.push_back(dir() / ("shot" + std::to_string(i) + ".png"));
      // Each file gets its own content and is closed at once, so it is complete on disk when a
      // report reads it.
      std::ofstream(files.back(), std::ios::binary) << "picture " << i;
    }
  }
  void TearDown() override {
    utils::net::asset_base().set("");
    ServiceTest::TearDown();
  }

  // The report's parts by name (texts, or file names for files).
  std::vector<std::pair<std::string, std::string>> sent_parts() {
    std::vector<std::pair<std::string, std::string>> out;
    // Kept in a local, because the loop walks a reference into this value and a temporary could be
    // gone before the first part is read.
    const json reports = service.command({{"cmd", "reports"}});
    for (const json& part : reports.at("reports").back().at("parts"))
      out.emplace_back(part.at("name"), part.contains("text") ? part.at("text") : part.at("file_name"));
    return out;
  }

  AppState state;
  std::vector<std::filesystem::path> files;
};

TEST_F(SupportReportTest, OfSevenChosenFilesTheFirstFiveAreKeptWithoutDuplicates) {
  dialogs->open_answers.push_back({files[0]});
  update(state, Message::AttachSupportFile{});
  ASSERT_EQ(dialogs->open_requests.size(), 1u);
  // The last field asks for a dialog that allows several files.
  EXPECT_EQ(dialogs->open_requests[0], (platform::OpenFileRequest{"Приложить скриншот или видео", std::nullopt, true}));
  // The same file again (spelled with a dot component) is not added twice.
  dialogs->open_answers.push_back({dir() / "." / "shot0.png", files[1], files[2], files[3], files[4], files[5], files[6]});
  update(state, Message::AttachSupportFile{});
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(files[i].string());
  EXPECT_EQ(state.support.attachments, expected);
  // A cancelled dialog changes nothing; an index past the list removes nothing.
  update(state, Message::AttachSupportFile{});
  // With five entries the last index is 4, so 5 is the first one outside the list.
  update(state, Message::RemoveSupportAttachment{5});
  EXPECT_EQ(state.support.attachments.size(), 5u);
  update(state, Message::RemoveSupportAttachment{1});
  // Removing index 1 takes out shot1 and keeps the others in order.
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(state.support.attachments, expected);
}

TEST_F(SupportReportTest, OnTheHomeTabTheContextHasNoBoardAndNoLinkIsSent) {
  // A fixed clock in milliseconds: 1'700'000'123'456 becomes 1'700'000'123 in the context, cut
  // down to whole seconds.
  board::set_now_ms([] { return 1'700'000'123'456.0; });
  // Details left blank here must show up in the context as null, as the e-mail does, and not as
  // empty strings.
  state.current_user = CurrentUser{"u1", "Анна", "", "", "", std::nullopt};
  update(state, Message::OpenSupportReport{});
  update(state, Message::SupportStepsChanged{"  нажал  "});
  update(state, Message::SupportActualChanged{" \n "});
  dialogs->open_answers.push_back({files[0], files[1]});
  update(state, Message::AttachSupportFile{});
  // The task is held back and not run yet, so the sending state can be seen.
  AppTask task = update(state, Message::SubmitSupportReport{});
  EXPECT_TRUE(state.support.sending);
  EXPECT_TRUE(update(state, Message::SubmitSupportReport{}).actions().empty());  // one at a time
  // Only feeding the answers back ends the sending state, closes the form and clears it.
  for (Message& m : run(std::move(task))) update(state, std::move(m));
  EXPECT_FALSE(state.support.sending);
  EXPECT_FALSE(state.support.open);
  EXPECT_EQ(state.support.status, "Обращение отправлено. Мы получили описание проблемы и технический контекст.");
  EXPECT_TRUE(state.support.steps.empty());
  EXPECT_TRUE(state.support.attachments.empty());
  // Clearing the form leaves the link option switched on.
  EXPECT_TRUE(state.support.include_board_link);

  const auto parts = sent_parts();
  std::vector<std::string> names;
  for (const auto& [name, value] : parts) names.push_back(name);
  // Names and order are both fixed. There is no "board_url", although the option is on, because no
  // board is shown; texts that are blank or were not typed are still sent as empty parts.
  EXPECT_EQ(names, (std::vector<std::string>{"source", "what_did_you_do", "expected", "actual", "include_board_link",
                                             "context_json", "attachments", "attachments"}));
  EXPECT_EQ(parts[1].second, "нажал");
  EXPECT_EQ(parts[3].second, "");
  EXPECT_EQ(parts[4].second, "true");
  EXPECT_EQ(parts[6].second, "shot0.png");
  const json context = json::parse(parts[5].second);
  const RunningSystem system = running_system();
  // The whole context is compared, so an added or missing key fails as well.
  EXPECT_EQ(context, (json{{"source", "desktop"},
                           {"collectedAtUnix", 1'700'000'123},
                           {"app", {{"name", "Tarvel"}, {"version", "0.1.13"}}},
                           {"runtime",
                            {{"boardId", nullptr},
                             {"boardTitle", nullptr},
                             {"userId", "u1"},
                             {"email", nullptr},
                             {"displayName", "Анна"},
                             {"zoom", 100}}},
                           {"desktop", {{"os", system.os}, {"arch", system.arch}, {"family", system.family}}},
                           {"apiBase", service.base_url()}}));
  // The running system, not a fixed one; keys in ascending order as written.
  EXPECT_EQ(system.os, "linux");
  EXPECT_EQ(system.family, "unix");
  EXPECT_FALSE(system.arch.empty());
  // In ascending order "apiBase" comes before "app", since "i" sorts before "p".
  EXPECT_LT(parts[5].second.find("\"apiBase\""), parts[5].second.find("\"app\""));
}

TEST_F(SupportReportTest, OnABoardTheLinkGoesAndAFailureKeepsTheTexts) {
  state.tabs.push_back(BoardTab{"b1", "План"});
  state.active_tab = 1;
  update(state, Message::SupportExpectedChanged{"работало"});
  dialogs->open_answers.push_back({files[2]});
  update(state, Message::AttachSupportFile{});
  // Fails one request only, so the second submit below goes through without further setup.
  service.command({{"cmd", "fault"}, {"route", "POST /support/reports"}, {"status", 500}, {"times", 1}});
  for (Message& m : run(update(state, Message::SubmitSupportReport{}))) update(state, std::move(m));
  ASSERT_TRUE(state.support.status);
  // Only the fixed beginning is checked; the rest depends on the error.
  EXPECT_TRUE(state.support.status->starts_with("Не удалось отправить обращение: ")) << *state.support.status;
  // Text and attachment survive the failure, so the second submit needs no new input.
  EXPECT_EQ(state.support.expected, "работало");
  EXPECT_EQ(state.support.attachments.size(), 1u);
  // Sent again, it carries the board's link and the board in its context.
  for (Message& m : run(update(state, Message::SubmitSupportReport{}))) update(state, std::move(m));
  EXPECT_FALSE(state.support.status->starts_with("Не удалось"));
  const auto parts = sent_parts();
  EXPECT_TRUE(std::ranges::count(parts, std::pair<std::string, std::string>{"board_url", "https://tarvel.example/board/b1"}));
  const auto context = std::ranges::find(parts, std::string("context_json"), &std::pair<std::string, std::string>::first);
  // Stops here if the part is missing, as the lines below dereference the iterator.
  ASSERT_NE(context, parts.end());
  EXPECT_EQ(json::parse(context->second).at("runtime").at("boardId"), "b1");
  EXPECT_EQ(json::parse(context->second).at("runtime").at("boardTitle"), "План");
  // Texts of only white space send nothing.
  update(state, Message::OpenSupportReport{});
  update(state, Message::SupportStepsChanged{" \t\n"});
  // The success above cleared the other texts, so white space is all that is left and no task is
  // started.
  EXPECT_TRUE(update(state, Message::SubmitSupportReport{}).actions().empty());
}

}  // namespace
}  // namespace tarvel::desktop
