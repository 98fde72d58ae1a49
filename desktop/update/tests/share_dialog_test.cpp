// The share dialog and the backup export through the toolkit's own loop (its timer on a clock
// the test moves, its tasks on a runtime) against the stand-in: the debounced search, the
// copied feedback, a refused link access, stale search answers, and the backup file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "fake_host.hpp"
#include "service_fixture.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/ui/runtime/application.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "ui_fixture.hpp"

namespace tarvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ShareDialogLoop : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    utils::net::asset_base().set("https://tarvel.example/");
    service.command({{"cmd", "user"}, {"id", "u2"}, {"username", "anna"}, {"token", "tok-2"}});
    service.command({{"cmd", "user"}, {"id", "u3"}, {"username", "annette"}, {"token", "tok-3"}});
    service.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"id", "b1"}, {"title", "План"}}},
                     {"roles", {{"u1", "owner"}}}, {"link_access", "viewer"}});
    ui::Application<AppState, Message> app;
    app.state.auth_token = "test-token";
    app.update = [](AppState& s, Message m) { return update(s, std::move(m)); };
    app.view = [this](const AppState&) -> ui::Element {
      ++views;
      return ui::space();
    };
    runner = std::make_unique<ui::Runner<AppState, Message>>(std::move(app), host, context, clock.fn(), &runtime);
    runner->start();
  }
  void TearDown() override {
    runner.reset();
    utils::net::asset_base().set("");
    ServiceTest::TearDown();
  }

  AppState& state() { return runner->state(); }
  void send(Message m) {
    runner->send(std::move(m));
    runner->process({});
  }
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    runner->process({});
  }
  // Runs the loop until the condition holds; the service answers on the runtime's threads.
  bool settle(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      runner->process({});
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::vector<std::string> targets_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const json& r : service.requests())
      if (r.at("target").get<std::string>().starts_with(prefix)) out.push_back(r.at("target"));
    return out;
  }

  utils::tasks::Runtime runtime;
  ui::PictureCache pictures;
  ui::Context context{ui::testing::shared_fonts(), pictures};
  ui::testing::FakeHost host;
  ui::testing::ManualClock clock;
  std::unique_ptr<ui::Runner<AppState, Message>> runner;
  int views = 0;
};

TEST_F(ShareDialogLoop, ThreeQuickEditsSearchOnceForTheLastText) {
  send(Message::OpenShareDialog{"b1"});
  ASSERT_TRUE(settle([&] { return state().share.is_owner; }));
  EXPECT_EQ(state().share.link_access, 1);
  service.clear_requests();
  send(Message::ShareInviteQueryChanged{"a"});
  advance(100ms);
  send(Message::ShareInviteQueryChanged{"an"});
  advance(100ms);
  send(Message::ShareInviteQueryChanged{"ann"});
  advance(299ms);
  EXPECT_TRUE(targets_starting("/users/search").empty());
  advance(1ms);
  ASSERT_TRUE(settle([&] { return !state().share.search_results.empty(); }));
  advance(1000ms);  // every older debounce has fired by now
  ASSERT_TRUE(settle([&] { return true; }));
  EXPECT_EQ(targets_starting("/users/search"), (std::vector<std::string>{"/users/search?q=ann&limit=10"}));
  EXPECT_EQ(state().share.search_results.size(), 2u);  // anna and annette

  // A query of spaces clears the results and starts nothing.
  service.clear_requests();
  send(Message::ShareInviteQueryChanged{"   "});
  EXPECT_TRUE(state().share.search_results.empty());
  advance(1000ms);
  EXPECT_TRUE(targets_starting("/users/search").empty());
}

TEST_F(ShareDialogLoop, AStaleSearchAnswerIsDropped) {
  state().share.open = true;
  state().share.search_generation = 5;
  state().share.members = {json{{"user_id", "u3"}}};
  const std::vector<json> found{{{"id", "u2"}}, {{"id", "u3"}}, json("odd")};
  send(Message::ShareSearchResults{found, 4});
  EXPECT_TRUE(state().share.search_results.empty());
  send(Message::ShareSearchResults{found, 5});
  // A member is not offered again, whatever the service returns.
  EXPECT_EQ(state().share.search_results, (std::vector<json>{{{"id", "u2"}}, json("odd")}));
  send(Message::ShareSearchResults{std::unexpected(std::string("boom")), 5});
  EXPECT_EQ(state().share.search_results.size(), 2u);
}

TEST_F(ShareDialogLoop, CopyingTheLinkAndThenTheCodeShowsBothUntilTheFirstTimer) {
  send(Message::OpenShareDialog{"b1"});
  send(Message::CopyEmbedCode{});  // no code yet: nothing
  EXPECT_FALSE(state().share.embed_copied);
  send(Message::CopyShareLink{});
  EXPECT_EQ(host.clip.text, "https://tarvel.example/board/b1");
  state().share.embed_token = "tok";
  advance(1000ms);
  send(Message::CopyEmbedCode{});
  EXPECT_TRUE(state().share.link_copied);
  EXPECT_TRUE(state().share.embed_copied);
  EXPECT_EQ(host.clip.text, "<iframe src=\"https://tarvel.example/embed/b1?embed_token=tok\" width=\"800\" height=\"600\" "
                            "style=\"border:0;border-radius:8px\" allowfullscreen></iframe>");
  advance(799ms);
  EXPECT_TRUE(state().share.link_copied);
  advance(1ms);
  EXPECT_FALSE(state().share.link_copied);
  EXPECT_FALSE(state().share.embed_copied);
}

TEST_F(ShareDialogLoop, ARefusedLinkAccessShowsTheServicesValueAgain) {
  service.command({{"cmd", "board"}, {"id", "b1"}, {"roles", {{"u1", "owner"}, {"u2", "editor"}}}});
  send(Message::OpenShareDialog{"b1"});
  ASSERT_TRUE(settle([&] { return state().share.is_owner; }));
  state().share.embed_expanded = true;
  send(Message::CreateEmbedCode{});
  ASSERT_TRUE(settle([&] { return state().share.embed_token.has_value(); }));
  const std::string token = *state().share.embed_token;
  // The changes below are refused: this user may edit the board but not share it.
  state().auth_token = "tok-2";
  // Closed for now, so the refusal does not read the code back and only the revoke's refusal can.
  state().share.embed_expanded = false;
  send(Message::SetLinkAccess{2});
  EXPECT_EQ(state().share.link_access, 2);  // shown at once
  EXPECT_TRUE(state().share.busy);
  ASSERT_TRUE(settle([&] { return !state().share.busy && state().share.link_access == 1; }));
  EXPECT_EQ(service.command({{"cmd", "sharing"}, {"board", "b1"}}).at("link_access"), "viewer");
  // A refused revoke brings the code back while the section is open.
  state().share.embed_expanded = true;
  service.clear_requests();
  send(Message::RevokeEmbedCode{});
  EXPECT_FALSE(state().share.embed_token);
  // The refusal's reloads are sent from the dialog's answer: once the board's is at the service
  // they carry this user's token, whatever the token is afterwards.
  const auto refusal_reloaded = [&] {
    for (const json& r : service.requests())
      if (r.value("method", "") == "GET" && r.at("target") == "/boards/b1") return true;
    return false;
  };
  ASSERT_TRUE(settle([&] { return refusal_reloaded() && state().share.embed_token == token; }));
  // A change that goes through reloads only the members. The refusals' reloads above can still
  // be on their way, so only what carries the owner's token counts.
  state().auth_token = "test-token";
  const auto owners_targets = [&] {
    std::vector<std::string> out;
    for (const json& r : service.requests())
      if (r.at("target").get<std::string>().starts_with("/boards/b1") &&
          r.at("headers").value("authorization", "") == "Bearer test-token")
        out.push_back(r.at("target"));
    return out;
  };
  service.clear_requests();
  send(Message::SetLinkAccess{2});
  ASSERT_TRUE(settle([&] { return std::ranges::count(owners_targets(), "/boards/b1/members") == 1; }));
  EXPECT_EQ(service.command({{"cmd", "sharing"}, {"board", "b1"}}).at("link_access"), "editor");
  EXPECT_EQ(owners_targets(), (std::vector<std::string>{"/boards/b1", "/boards/b1/members"}));
}

TEST_F(ShareDialogLoop, TheBackupIsWrittenAsTheServiceSentIt) {
  std::vector<std::uint8_t> backup(70000);
  for (std::size_t i = 0; i < backup.size(); ++i) backup[i] = static_cast<std::uint8_t>(i * 7);
  service.command({{"cmd", "board"}, {"id", "b1"}, {"backup_b64", client::base64_encode(backup)}});
  const auto target = dir() / "План.tarvel";
  std::ofstream(target) << "an older backup";
  dialogs->save_answers.push_back(target);
  send(Message::ExportBoard{{"b1", " ../План/\x07 "}});
  ASSERT_TRUE(settle([&] { return !dialogs->save_requests.empty(); }));
  EXPECT_EQ(dialogs->save_requests[0], (platform::SaveFileRequest{"Сохранить доску", "..План.tarvel", std::nullopt}));
  std::ifstream in(target, std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, backup);
  // Only the target is left in the folder: the temporary file was renamed over it.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) files += entry.path().extension() == ".tarvel";
  EXPECT_EQ(files, 1u);
  // An empty title proposes ".tarvel"; a cancelled dialog writes nothing.
  send(Message::ExportBoard{{"b1", "   "}});
  ASSERT_TRUE(settle([&] { return dialogs->save_requests.size() == 2; }));
  EXPECT_EQ(dialogs->save_requests[1].file_name, ".tarvel");
}

TEST_F(ShareDialogLoop, ABatchOfPreviewsRebuildsTheViewOnceNotPerMessage) {
  const int before = views;
  for (int i = 0; i < 1000; ++i)
    runner->send(Message::BoardPreviewLoaded{"b" + std::to_string(i), {1, 2, 3}, ""});
  runner->process({});
  EXPECT_EQ(state().board_previews.size(), 1000u);
  EXPECT_EQ(views - before, 1);
}

}  // namespace
}  // namespace tarvel::desktop
