// The board scene: the background grid, the initial commands, the grid setting
// and the starting camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "board_fixture.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/plugins/grid/renderer.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::LogCapture;

// Builds board scenes from lists of spawn commands and inspects the resulting host: which grid
// entity exists, which settings and tool are active, and where the camera is heading. The helpers
// write components as JSON, wrap them in a command, and the fixture's build hands the list to
// build_board_scene with fixed grid settings. The task set is a fixture member because the scene
// inputs take its address, and it outlives the scenes local to a test. The final test needs no
// scene and checks which numbers form a saved view.
core::WorldCommand spawn_world_command(std::uint64_t id, const json& components) {
  core::WorldCommand::Spawn out{id, {}};
  for (const auto& c : components) out.components.emplace_back(c);
  return core::WorldCommand(std::move(out));
}

json shape_components(float x, float y, float w, float h) {
  return {{{"type", "transform"}, {"position", {x, y}}},
          {{"type", "shape"}, {"shape", "rect"}, {"size", {w, h}}, {"fill", "#0000FF"}}};
}

json grid_components() {
  return {{{"type", "grid"}}, {{"type", "bounds"}, {"size", {10000000.0, 10000000.0}}}, {{"type", "layer.back"}}};
}

class SceneTest : public BoardTest {
 protected:
  BoardScene build(std::vector<core::WorldCommand> commands, std::optional<SavedView> view = std::nullopt) {
    BoardSceneInputs in;
    in.local_set = &local;
    in.device = device;
    in.queue = queue;
    in.commands = std::move(commands);
    in.grid_type = "lines";
    in.background_color = "#123456";
    in.saved_view = view;
    return build_board_scene(std::move(in));
  }

  static std::vector<core::Entity> grids(BoardScene& scene) {
    std::vector<core::Entity> out;
    // Collects each match instead of stopping at the first, so a duplicate grid shows up as a size
    // of 2.
    scene.host->world.view<plugin_grid::components::Grid>().each([&](core::Entity e, plugin_grid::components::Grid&) { out.push_back(e); });
    return out;
  }

  utils::tasks::LocalSet local;
};

TEST_F(SceneTest, ABoardWithoutAGridGetsExactlyOneFirstUnderAnUnusedId) {
  // Ids 1 and 2 are taken here, so the grid that the build adds has to find a stable id of its
  // own.
  BoardScene scene = build({spawn_world_command(1, shape_components(0, 0, 10, 10)), spawn_world_command(2, shape_components(20, 0, 10, 10))});
  auto& world = scene.host->world;
  const auto found = grids(scene);
  ASSERT_EQ(found.size(), 1u);
  const auto id = world.entity_stable_id(found[0]);
  ASSERT_TRUE(id.has_value());
  EXPECT_NE(*id, 1u);
  EXPECT_NE(*id, 2u);
  // Spawned first: the shapes' entities come after it.
  EXPECT_LT(found[0].index(), world.resolve_entity(1)->index());
  EXPECT_LT(found[0].index(), world.resolve_entity(2)->index());
  const auto* settings = world.resources().get<core::HostSettings>();
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(settings->get("grid"), nullptr);
  EXPECT_EQ(*settings->get("grid"), (json{{"gridType", "lines"}, {"backgroundColor", "#123456"}}));
  EXPECT_EQ(scene.host->tool_manager.active(), "select");
  EXPECT_EQ(scene.plugins, scene.host->plugin_set());
}

TEST_F(SceneTest, ABoardWithAGridGetsNoSecond) {
  // The board's own grid has id 7; finding that id again shows it was kept and not replaced by a
  // new one.
  BoardScene scene = build({spawn_world_command(7, grid_components()), spawn_world_command(1, shape_components(0, 0, 10, 10))});
  const auto found = grids(scene);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(scene.host->world.entity_stable_id(found[0]), std::optional<std::uint64_t>(7));
}

TEST_F(SceneTest, AFailedInitialCommandIsLoggedAndTheOthersApplied) {
  LogCapture log;
  // The bad command comes first, so entity 2 exists only if the build carries on after a failure.
  BoardScene scene = build({spawn_world_command(1, {{{"type", "no-such-component"}}}), spawn_world_command(2, shape_components(0, 0, 10, 10))});
  EXPECT_TRUE(log.has("apply_command failed: "));
  EXPECT_TRUE(scene.host->world.resolve_entity(2).has_value());
}

TEST_F(SceneTest, TheCameraFitsTheContentOrOpensTheSavedView) {
  struct Case {
    const char* what;
    std::optional<SavedView> view;
    float x, y, zoom;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zooms of 0 and -2 are finite, so they stay saved views and are raised to 0.01. An infinite or
  // NaN value makes finite_saved_view return nothing, so those cases expect the same fit as the
  // first one.
  const std::vector<Case> cases{
      // min(1280 / 100, 720 / 50) × 0.9 = 11.52, clamped to 4.
      {"fit", std::nullopt, 50.0f, 25.0f, 4.0f},
      {"saved", SavedView{10.0f, -20.0f, 2.5f}, 10.0f, -20.0f, 2.5f},
      {"saved zoom 0", SavedView{3.0f, 4.0f, 0.0f}, 3.0f, 4.0f, 0.01f},
      {"saved negative zoom", SavedView{3.0f, 4.0f, -2.0f}, 3.0f, 4.0f, 0.01f},
      {"infinite x", finite_saved_view(inf, 0.0f, 1.0f), 50.0f, 25.0f, 4.0f},
      {"NaN zoom", finite_saved_view(0.0f, 0.0f, nan), 50.0f, 25.0f, 4.0f},
  };
  for (const auto& c : cases) {
    // A shape's position is its centre: this one covers (0, 0)–(100, 50).
    BoardScene scene = build({spawn_world_command(1, shape_components(50, 25, 100, 50))}, c.view);
    const auto& cam = scene.host->camera_controller;
    // A saved view is taken at once; the fit flies there, so its target is what it chose.
    EXPECT_FLOAT_EQ(cam.to_x, c.x) << c.what;
    EXPECT_FLOAT_EQ(cam.to_y, c.y) << c.what;
    EXPECT_FLOAT_EQ(cam.to_zoom, c.zoom) << c.what;
    // This tests the view after filtering, so the infinite and NaN cases take the flying branch
    // together with the plain fit.
    if (c.view) {
      EXPECT_FLOAT_EQ(cam.x, c.x) << c.what;
      EXPECT_FLOAT_EQ(cam.y, c.y) << c.what;
      EXPECT_FLOAT_EQ(cam.zoom, c.zoom) << c.what;
    } else {
      EXPECT_TRUE(cam.flying()) << c.what;
    }
  }
}

TEST_F(SceneTest, AnEmptyBoardKeepsTheDefaultCamera) {
  // The build adds a grid even here, but a grid is not content to fit, so the camera must equal a
  // freshly constructed one.
  BoardScene scene = build({});
  const core::CameraController fresh;
  EXPECT_EQ(scene.host->camera_controller.x, fresh.x);
  EXPECT_EQ(scene.host->camera_controller.y, fresh.y);
  EXPECT_EQ(scene.host->camera_controller.zoom, fresh.zoom);
}

TEST(SavedView, OnlyFiniteValuesMakeAView) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A zoom of 0 passes because only finiteness is judged here; the lower limit is applied when the
  // camera opens the view.
  EXPECT_TRUE(finite_saved_view(1, 2, 0).has_value());
  EXPECT_FALSE(finite_saved_view(nan, 2, 1).has_value());
  EXPECT_FALSE(finite_saved_view(1, -inf, 1).has_value());
  EXPECT_FALSE(finite_saved_view(1, 2, inf).has_value());
}

}  // namespace
}  // namespace tarvel::desktop::board
