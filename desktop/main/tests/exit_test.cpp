// The program's last step against the service stand-in seeded with the demo board: the
// active board's view reaches the service before the status is given; without an active
// board nothing is sent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../../board/tests/session_folder.hpp"
#include "stand_in.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/main/boot.hpp"
#include "tarvel/gpu/device.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// The stand-in as the run command starts it: the seed variable is set only while it starts.
struct SeedVariable {
  // A base class is constructed before its derived class's members, so the variable is set before
  // `service` starts. The constructor body of DemoStandIn runs after those members, so it unsets
  // the variable once `service` is constructed.
  SeedVariable() { ::setenv("TARVEL_DEMO_SEED", TARVEL_SERVICE_DIR "/demo_board.json", 1); }
};
struct DemoStandIn : SeedVariable {
  DemoStandIn() { ::unsetenv("TARVEL_DEMO_SEED"); }
  tarvel::test::ServiceStandIn service;
};

class ProgramEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
  }
  // Runs while `stand_in` and `session_folder` still exist, as fixture members are destroyed only
  // after TearDown.
  void TearDown() override { board::forget_all_boards(); }

  // Loading a board also makes requests, so only a POST to this board's view counts as a save.
  std::vector<json> view_saves() {
    std::vector<json> out;
    for (const auto& r : stand_in.service.requests())
      if (r.at("method") == "POST" && r.at("target") == "/boards/demo-board/view") out.push_back(r);
    return out;
  }

  board::testing::SessionFolder session_folder{"tarvel-program-end"};
  DemoStandIn stand_in;
};

TEST_F(ProgramEnd, TheActiveBoardsViewIsSentBeforeTheStatusIsGiven) {
  auto instance = gpu::Instance::create_headless();
  ASSERT_TRUE(instance.has_value()) << instance.error().to_string();
  auto devices = instance->request_adapter().request_device("program_end_device");
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  board::set_session_credentials(stand_in.service.base_url(), std::string("demo-token"));
  auto loaded = board::load_board_task("demo-board");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // 120, -40 and 1.5 are exact in binary, so the sent numbers can be compared for equality below.
  loaded->saved_view = board::finite_saved_view(120, -40, 1.5f);
  auto built = board::build_board_session(devices->device, devices->queue, std::move(*loaded));
  ASSERT_TRUE(built.has_value()) << built.error();
  board::board_runtimes_tls().insert("demo-board", std::move(*built));
  board::insert_open_board("demo-board");
  board::set_active_board(std::string("demo-board"));

  EXPECT_EQ(end_program(true), 0);
  // Read at once, without waiting: a save arriving after end_program returned could be missed.
  const auto saves = view_saves();
  ASSERT_EQ(saves.size(), 1u);
  // With exceptions off, a malformed body parses to a discarded value, which fails the comparison
  // instead of throwing.
  EXPECT_EQ(json::parse(saves[0].at("body").get<std::string>(), nullptr, false),
            json::parse(R"({"x": 120.0, "y": -40.0, "zoom": 1.5})"))
      << saves[0].dump();
}

TEST_F(ProgramEnd, OnTheHomeTabNothingIsSentAndAFailedStartGivesOne) {
  board::set_active_board(std::nullopt);
  EXPECT_EQ(end_program(false), 1);
  EXPECT_EQ(end_program(true), 0);
  // Covers both calls above, the failed start and the normal end.
  EXPECT_TRUE(view_saves().empty());
}

}  // namespace
}  // namespace tarvel::desktop
