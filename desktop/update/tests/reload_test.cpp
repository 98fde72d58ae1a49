// A board reload on the program's own path: a failed local commit asks for it in the frame
// step, the next tick drops the session and starts the board's load again.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "stand_in.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/gpu/device.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class Reload : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unset_env(var);
    }
    set_env("TARVEL_API", service.base_url());
    board::set_session_credentials(service.base_url(), "test-token");
    board::pending_local_commits_tls().clear();
    (void)board::take_reload_requests();
  }
  void TearDown() override {
    board::pending_local_commits_tls().clear();
    board::forget_all_boards();
    UpdateTest::TearDown();
  }

  std::size_t base_requests(const std::string& id) {
    std::size_t n = 0;
    for (const auto& r : service.requests()) {
      const std::string target = r.at("target");
      // `rfind` from position 0 can match only at the start, so this is a prefix test: a target
      // with a query after `/yrs/base` counts too.
      if (target.rfind("/boards/" + id + "/yrs/base", 0) == 0) ++n;
    }
    return n;
  }

  // Built with the fixture, before `SetUp` runs, which is why `base_url()` can already be used
  // there.
  tarvel::test::ServiceStandIn service;
};

TEST_F(Reload, AFailedCommitReloadsTheBoardOnTheNextTick) {
  const std::string id = "reload";
  service.command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", "Доска"}}}});
  service.command({{"cmd", "edit"}, {"board", id}, {"map", "meta"}, {"key", "schema_version"}, {"value", 2}});

  // Opening the tab loads the board; the first frame builds its session.
  AppState state;
  state.auth_token = "test-token";
  const auto opened = run(update(state, Message::OpenBoard{id, "Доска"}));
  EXPECT_TRUE(std::ranges::any_of(opened, [](const Message& m) { return m.kind() == Message::Kind::BoardFetchDone; }));
  // The baseline for the count after the reload: opening costs exactly one base request.
  ASSERT_EQ(base_requests(id), 1u);
  auto loaded = board::take_loaded_board(id);
  ASSERT_TRUE(loaded.has_value());

  auto created = gpu::Instance::create_headless();
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  auto devices = created->request_adapter().request_device("reload_test_device");
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  auto built = board::build_board_session(devices->device, devices->queue, std::move(*loaded));
  ASSERT_TRUE(built.has_value()) << built.error();
  // Taken before the owning pointer moves into the runtimes. The tick below drops that runtime, so
  // `session` must not be used after it.
  board::BoardSession* session = built->get();
  board::board_runtimes_tls().insert(id, std::move(*built));
  board::insert_open_board(id);

  // A commit the document refuses: the frame step asks for the reload.
  auto texture = devices->device.create_texture({.label = "board_offscreen",
                                                 .size = {16, 16, 1},
                                                 .mip_level_count = 1,
                                                 .sample_count = 1,
                                                 .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                                 .usage = gpu::TextureUsage::RenderAttachment});
  ASSERT_TRUE(texture.has_value());
  // The operation name is one the document does not know, so the commit fails when the frame step
  // applies it.
  board::pending_local_commits_tls().push_back({id, {{"ops", {{{"op", "no-such-op"}}}}}});
  board::FrameStepInputs step;
  step.board_id = id;
  step.target = texture->create_view();
  step.width = step.height = 16;
  EXPECT_FALSE(board::run_until_board_frame(*session, step));

  // The tick drops the session and loads the board again.
  const AppTask reloading = update(state, Message::Tick{});
  // Checked before the returned task runs: `update` itself drops the session, and the task only
  // does the loading.
  EXPECT_EQ(board::board_runtimes_tls().find(id), nullptr);
  EXPECT_FALSE(board::is_board_open(id));
  const auto records = logs();
  // The text names the board by its id, here "reload", and has the same wording as after a resync
  // although a failed commit was the cause.
  EXPECT_TRUE(std::ranges::any_of(records, [&](const testing::LogRecord& r) {
    return r.level == utils::LogLevel::Warn && r.target == "tarvel::update" &&
           r.message == "board reload: reloading after reconnect snapshot gap";
  }));
  const auto answers = run(reloading);
  EXPECT_TRUE(std::ranges::any_of(answers, [](const Message& m) { return m.kind() == Message::Kind::BoardFetchDone; }));
  // One request from opening plus one from the reload; a third would mean the board was fetched
  // twice.
  EXPECT_EQ(base_requests(id), 2u);
  EXPECT_TRUE(board::has_loaded_board(id));
  // The tick used up the request, so a following tick finds none left to act on.
  EXPECT_TRUE(board::take_reload_requests().empty());
}

// The service asks for a resync on the open socket: the frame step asks for the reload, the
// tick drops the session once and fetches the board, which is then built again.
class ReloadOnResync : public testing::BoardSessionTest {};

TEST_F(ReloadOnResync, AResyncFromTheServiceRebuildsTheBoard) {
  board::set_session_credentials(service.base_url(), "test-token");
  ASSERT_TRUE(open("resync", 1));
  board::insert_open_board("resync");
  // The resync goes out over the board's socket, so the test waits until the service counts one
  // connected.
  ASSERT_TRUE(testing::eventually([&] { return service.command({{"cmd", "ws_stats"}, {"board", "resync"}}).at("sockets") == 1; }));
  service.command({{"cmd", "ws_resync"}, {"board", "resync"}});
  std::vector<client::RealtimeEvent> events;
  // The predicate may run several times, so the events gather in a vector outside it and none is
  // lost between tries.
  ASSERT_TRUE(testing::eventually([&] {
    while (auto e = session().inbox->try_recv()) events.push_back(std::move(*e));
    return std::ranges::any_of(events, [](const auto& e) { return std::holds_alternative<client::Resync>(e); });
  }));
  // The test has emptied the inbox itself, so it must hand the events to the frame step, or the
  // step would not see the resync.
  step(session(), std::move(events));

  AppState state;
  state.auth_token = "test-token";
  const AppTask reloading = update(state, Message::Tick{});
  EXPECT_EQ(board::board_runtimes_tls().find("resync"), nullptr);
  const auto records = logs();
  // Counted rather than searched for, since a second warning would mean a second reload.
  EXPECT_EQ(std::ranges::count_if(records, [](const testing::LogRecord& r) {
              return r.level == utils::LogLevel::Warn && r.message == "board resync: reloading after reconnect snapshot gap";
            }),
            1);
  const auto answers = run(reloading);
  EXPECT_TRUE(std::ranges::any_of(answers, [](const Message& m) { return m.kind() == Message::Kind::BoardFetchDone; }));
  auto loaded = board::take_loaded_board("resync");
  ASSERT_TRUE(loaded.has_value());
  auto rebuilt = board::build_board_session(device, queue, std::move(*loaded));
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  // The seeded shape is looked up by its stable id, which shows the new session holds the board's
  // content and is not merely built.
  EXPECT_TRUE((*rebuilt)->scene->world.resolve_entity(seeded_ids(1)[0]).has_value());
  board::forget_all_boards();
}

}  // namespace
}  // namespace tarvel::desktop
