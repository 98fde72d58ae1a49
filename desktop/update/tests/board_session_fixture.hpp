#pragma once
// An open board for the handlers: a session built from a board of the service stand-in on a
// headless GPU device, in the registry and active, with frame steps the test runs itself.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "stand_in.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/gpu/device.hpp"
#include "update_fixture.hpp"
#include "../../board/tests/frame_stepper.hpp"

namespace tarvel::desktop::testing {

inline constexpr std::uint64_t kClientBand = std::uint64_t{1} << 32;

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class BoardSessionTest : public UpdateTest {
 protected:
  static void SetUpTestSuite() {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
  }

  void SetUp() override {
    UpdateTest::SetUp();
    auto created = gpu::Instance::create_headless();
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    instance = *created;
    auto devices = instance.request_adapter().request_device("update_test_device");
    ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
    device = devices->device;
    queue = devices->queue;
    board::pending_local_commits_tls().clear();
    utils::net::service_base().set(service.base_url());  // as the program's start does from TARVEL_API
  }

  void TearDown() override {
    utils::net::service_base().set(std::nullopt);
    board::pending_local_commits_tls().clear();
    (void)board::take_reload_requests();
    UpdateTest::TearDown();
  }

  // An empty canonical board in the stand-in.
  void seed(const std::string& id) {
    service.command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", "Доска " + id}}}});
    service.command({{"cmd", "edit"}, {"board", id}, {"map", "meta"}, {"key", "schema_version"}, {"value", 2}});
  }

  board::LoadedBoard loaded(const std::string& id) {
    const nlohmann::json base = service.command({{"cmd", "base"}, {"board", id}});
    auto bytes = client::base64_decode(base.at("update_b64").get<std::string>());
    board::LoadedBoard b;
    b.board_id = id;
    b.title = "Доска " + id;
    b.grid_type = "dots";
    b.background_color = "#FFFFFF";
    const std::int64_t seq = base.at("seq");
    b.connection = board::BoardConnection{seq, service.base_url(), id, "test-token", seq};
    b.canonical = board::CanonicalBase{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), {},
                                       base.at("generation"), seq, true, true};
    return b;
  }

  std::unique_ptr<board::BoardSession> build(const std::string& id) {
    auto built = board::build_board_session(device, queue, loaded(id));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    if (!built) return nullptr;
    return std::move(*built);
  }

  // Seeds and opens the board as the shown one, with that many shapes in its document.
  board::BoardSession* open(const std::string& id, int shapes = 0) {
    seed(id);
    if (shapes > 0) service.command({{"cmd", "seed_shapes"}, {"board", id}, {"count", shapes}});
    auto session = build(id);
    if (!session) return nullptr;
    board::BoardSession* raw = session.get();
    board::board_runtimes_tls().insert(id, std::move(session));
    board::active_board_id_tls() = id;
    board_id = id;
    return raw;
  }

  board::BoardSession& session() { return *board::board_runtimes_tls().find(board_id); }
  renderer::CanvasHost& host() { return *session().scene; }

  // One frame step of a session; the host draws when there was recent activity.
  bool step(board::BoardSession& s, std::vector<client::RealtimeEvent> inbox = {}) {
    board::board_last_activity_ms_tls() = now_;
    return stepper.step(device, s, board_id, std::move(inbox));
  }
  bool step() { return step(session()); }
  // One frame step with every event the realtime link has handed the shown board so far.
  bool step_with_realtime() {
    std::vector<client::RealtimeEvent> events;
    while (auto e = session().inbox->try_recv()) events.push_back(std::move(*e));
    return step(session(), std::move(events));
  }
  // Frame steps until the shown board has its connection's id ordinal.
  bool take_id_ordinal() {
    return eventually([&] {
      step_with_realtime();
      return host().client_ids.client_ordinal.has_value();
    });
  }
  std::size_t service_commits(const std::string& id) {
    return service.command({{"cmd", "ws_stats"}, {"board", id}}).at("commits").size();
  }

  // The stable ids of the shapes `seed_shapes` writes.
  static std::vector<std::uint64_t> seeded_ids(std::size_t count) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(kClientBand + i);
    return ids;
  }

  tarvel::test::ServiceStandIn service;
  gpu::Instance instance;
  gpu::Device device;
  gpu::Queue queue;
  std::string board_id;
  board::testing::FrameStepper stepper;
};

}  // namespace tarvel::desktop::testing
