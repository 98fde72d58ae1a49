/*
 * Pins how a canvas host is opened from a saved board and how the helpers around it route
 * settings, tools, events and component edits. The fixture registers a tool, gives host_set_up an
 * offscreen GPU target and then flushes the queue, so the events of the set-up arrive in
 * parts.delivered. Tests without the fixture create a host themselves and, where events matter,
 * read queued_events. The recording box plugin logs its calls in HostParts, and the order of those
 * calls is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "headless_device.hpp"
#include "host_fixture.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/plugins/grid/renderer.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using testing::HostParts;
using nlohmann::json;

// Two boxes as a board snapshot: stable id -> components by key.
json two_box_snapshot() {
  auto box = [](float x, float y) {
    return json{{"entity_type", {{"entity_type", "box"}}},
                {"transform", {{"position", {x, y}}, {"rotation", 0}, {"scale", {1, 1}}}},
                {"bounds", {{"min", {0, 0}}, {"max", {100, 50}}}}};
  };
  return json{{"4294967297", box(0, 0)}, {"4294967298", box(300, 150)}};
}

class HostSetUp : public testing::HeadlessTest {
 protected:
  // Runs the whole opening sequence. The select tool is registered first because it is expected to
  // be active once set-up is done. The callback is installed after host_set_up, so whatever set-up
  // emits stays queued until flush_host_events hands it over.
  void build(BoardLoad board) {
    host.tool_manager.register_tool(
        std::make_unique<scene::OptionTool>(scene::ToolSpec{"select", "", std::string_view("KeyV"), {}}));
    auto backend = std::make_unique<GpuBackend>();
    backend->set_target(board_offscreen_target(instance, adapter, device, queue));
    spawned = host_set_up(host, board, std::move(backend));
    host.event_callback = [this](HostEvent e) { parts.delivered.push_back(std::move(e)); };
    flush_host_events(host);
  }
  // Members are built in this order and destroyed in reverse: parts must exist before
  // create_canvas_host receives it, and must still exist while the host is being destroyed.
  HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  std::size_t spawned = 0;
};

TEST_F(HostSetUp, ConstructionStepsWithTheDefaultPluginList) {
  BoardLoad board;
  board.entities = two_box_snapshot();
  build(board);
  EXPECT_EQ(spawned, 2u);
  EXPECT_EQ(host.tool_manager.active(), "select");
  ASSERT_EQ(parts.delivered.size(), 1u);
  EXPECT_EQ(parts.delivered[0].name, "tool");
  EXPECT_EQ(parts.delivered[0].payload->get(), (json{{"tool", "select"}}));
  // 22 render plugins of the table, then the fixture's.
  EXPECT_EQ(host.render_plugins().size(), 23u);
  // Indices follow the plugin list from zero: the 22 table plugins take 0 to 21, with the grid
  // first, so the fixture's box plugin lands at 22.
  EXPECT_EQ(internals(host).render_plugin_index.at("grid"), 0u);
  EXPECT_EQ(internals(host).render_plugin_index.at("box"), 22u);
  EXPECT_NE(host.world.resources().get<std::shared_ptr<const scene::PluginSet>>(), nullptr);

  // The grid got the board's grid setting; the content decides the camera.
  auto& grid = dynamic_cast<plugin_grid::GridRenderer&>(*host.render_plugins()[0]);
  EXPECT_EQ(grid.grid_type(), plugin_grid::kGridDots);
  const auto& c = host.camera_controller;
  // The boxes cover (0, 0) to (400, 200), so the centre is (200, 100). In a view of 1280 by 720
  // the width allows a zoom of 3.2 and the height 3.6; the smaller one is taken and multiplied by
  // 0.9 to leave a margin, giving 2.88.
  EXPECT_FLOAT_EQ(c.to_x, 200.0f);
  EXPECT_FLOAT_EQ(c.to_y, 100.0f);
  EXPECT_FLOAT_EQ(c.to_zoom, std::min(1280.0f / 400.0f, 720.0f / 200.0f) * 0.9f);
  EXPECT_EQ(internals(host).physical_width, 1280u);

  // Construction calls of the recording plugin, in order.
  const testing::Calls gpu_calls(parts.calls.begin(), parts.calls.begin() + 4);
  // The plugin is asked for its backends before init_gpu and again before its targets are sized.
  // The question about bounds comes fifth, after this GPU work.
  EXPECT_EQ(gpu_calls, (testing::Calls{"box.supported_backends", "box.init_gpu", "box.supported_backends",
                                       "box.resize_targets 1280x720"}));
  EXPECT_EQ(parts.calls[4], "box.contributes_to_bounds");
}

// A saved zoom below 0.01 is raised to 0.01, and NaN or infinity becomes 1. So 0.5 passes
// unchanged while 0.001 opens at 0.01. The saved position must win over fitting the two boxes,
// which is why x stays at 10.
TEST_F(HostSetUp, SavedViewIsTakenWithAFloorOnTheZoom) {
  struct Case {
    float zoom;
    float expected;
  };
  const Case cases[] = {{0.5f, 0.5f}, {0.001f, 0.01f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                        {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const auto& c : cases) {
    auto owned_fresh = create_canvas_host(testing::default_set_with_box(parts));
    CanvasHost& fresh = *owned_fresh;
    host_set_up(fresh, BoardLoad{two_box_snapshot(), "dots", "#FFFFFF", BoardLoad::View{10, 20, c.zoom}}, nullptr);
    EXPECT_EQ(fresh.camera_controller.zoom, c.expected) << c.zoom;
    EXPECT_EQ(fresh.render_camera().zoom, c.expected) << c.zoom;
    EXPECT_EQ(fresh.render_camera().x, 10.0f);
    EXPECT_TRUE(fresh.redraw_requested);
  }
}

// Saved zooms that are not numbers must not reach the camera.
TEST(HostMends, NonFiniteSavedZoomOpensAtTheDefaultZoom) {
  HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  // Comparisons with NaN are false, so a plain lower bound need not catch it. The board is empty,
  // so there is no content whose fit could replace the bad zoom.
  host_set_up(host, BoardLoad{json::object(), "dots", "#FFFFFF", BoardLoad::View{0, 0, -std::nanf("")}}, nullptr);
  EXPECT_TRUE(std::isfinite(host.render_camera().zoom));
  const auto [wx, wy] = screen_to_world(host.render_camera(), 0, 0);
  EXPECT_TRUE(std::isfinite(wx) && std::isfinite(wy));
}

// A setting raises the counter of full refresh frames to at least 2 when the plugin wants a
// redraw: 0 and 1 become 2, while 3 and 5 stay. An answer of false leaves the counter alone, yet
// the plugin is still listed as changed and the host still asks for a redraw.
TEST(HostSettingsRouting, FullRefreshFramesByPluginAnswer) {
  struct Case {
    bool redraw_on_setting;
    std::uint32_t before;
    std::uint32_t after;
  };
  const Case cases[] = {{true, 0, 2}, {true, 1, 2}, {true, 2, 2}, {true, 3, 3}, {true, 5, 5}, {false, 0, 0}};
  for (const auto& c : cases) {
    HostParts parts;
    auto owned_host = create_canvas_host(testing::default_set_with_box(parts, c.redraw_on_setting));
    CanvasHost& host = *owned_host;
    internals(host).full_refresh_frames = c.before;
    parts.calls.clear();
    set_host_setting(host, "box", json{{"size", 3}});
    EXPECT_EQ(internals(host).full_refresh_frames, c.after) << c.redraw_on_setting << " " << c.before;
    // The value is delivered before the plugin is asked about the redraw, so its answer can depend
    // on the new setting.
    EXPECT_EQ(parts.calls, (testing::Calls{"box.set_host_setting {\"size\":3}", "box.redraw_on_setting"}));
    EXPECT_TRUE(internals(host).settings_changed_plugins.contains("box"));
    EXPECT_TRUE(host.redraw_requested);
  }
  // A name that is no plugin only stores the value; every store moves the revision.
  HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  set_host_setting(host, "nobody", 1);
  set_host_setting(host, "nobody", 2);
  const auto* settings = host.world.resources().get<core::HostSettings>();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->revision, 2u);
  EXPECT_EQ(*settings->get("nobody"), 2);
  EXPECT_TRUE(internals(host).settings_changed_plugins.empty());
}

TEST(HostSettingsRouting, BackgroundReachesThePluginsThatDrawOverIt) {
  HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  // Cleared first because a new host may already want a redraw; the last check then shows that
  // changing the background does not set the flag.
  host.redraw_requested = false;
  set_background_color(host, 0.2, 0.4, 0.6);
  EXPECT_EQ(parts.calls, (testing::Calls{"box.set_background_color"}));
  EXPECT_TRUE(internals(host).settings_changed_plugins.contains("grid")) << "the grid draws over the background";
  EXPECT_FALSE(internals(host).settings_changed_plugins.contains("box")) << "the box plugin answered false";
  EXPECT_FALSE(host.redraw_requested);
}

// A request raises the counter to at least 1 and does not lower it: 0 becomes 1, 2 stays 2. Plain
// assignment would cut a longer refresh short.
TEST(HostSettingsRouting, FullRefreshKeepsALongerOne) {
  HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  EXPECT_FALSE(frame_pending(host));
  request_full_refresh(host);
  EXPECT_EQ(internals(host).full_refresh_frames, 1u);
  EXPECT_TRUE(frame_pending(host));
  internals(host).full_refresh_frames = 2;
  request_full_refresh(host);
  EXPECT_EQ(internals(host).full_refresh_frames, 2u);
}

// Selecting the active tool again or naming an unknown one queues nothing, so the first three
// calls leave one event. The switch to the table tool adds the second and passes rows on to the
// tool.
TEST(HostTools, ActiveToolIsReportedOnce) {
  HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  host_select_tool(host, "pen", json::object());
  host_select_tool(host, "pen", json::object());
  host_select_tool(host, "no such tool", json::object());
  ASSERT_EQ(host.queued_events().size(), 1u);
  EXPECT_EQ(host.queued_events()[0].payload->get(), (json{{"tool", "pen"}}));
  host_select_tool(host, "table", json{{"rows", 7}});
  auto& table = dynamic_cast<plugin_table::TableTool&>(*host.tool_manager.tool("table"));
  EXPECT_EQ(table.rows, 7u);
  EXPECT_EQ(host.queued_events().size(), 2u);
}

// The literals fix both the hash and the colour made from it; a change in either would give
// existing users new colours.
TEST(UserColor, DerivedFromTheIdAlone) {
  struct Case {
    const char* id;
    std::uint32_t hash;
    const char* hex;
  };
  const Case cases[] = {{"", 0x811C9DC5u, "#e3e550"},     {"alice", 0x872213E7u, "#5052e5"},
                        {"bob", 0x86C6A0D4u, "#bd50e5"},  {"user-42", 0x026073ABu, "#84e550"},
                        {"Жанна", 0xD1FB3B03u, "#e59350"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fnv1a32(c.id), c.hash) << c.id;
    EXPECT_EQ(color_hex(user_color(c.id)), c.hex) << c.id;
    EXPECT_EQ(user_color(c.id)[3], 1.0f);
  }
}

// A change within one component type is a set; a change of type is a remove and an add, because a
// remove names the component by its type. Going from fill to stroke is undone by adding fill back
// and removing stroke. Equal values give no commands in either list.
TEST(HostHelpers, DiffComponentCommands) {
  using C = core::WorldCommand;
  const json a{{"type", "fill"}, {"color", "red"}};
  const json b{{"type", "fill"}, {"color", "blue"}};
  const json s{{"type", "stroke"}, {"width", 2}};
  struct Case {
    std::optional<json> before, after;
    std::vector<C> forward, inverse;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, {}, {}},
      {std::nullopt, a, {C::AddComponent{7, a}}, {C::RemoveComponent{7, "fill"}}},
      {a, std::nullopt, {C::RemoveComponent{7, "fill"}}, {C::AddComponent{7, a}}},
      {a, a, {}, {}},
      {a, b, {C::SetComponent{7, b}}, {C::SetComponent{7, a}}},
      {a, s, {C::RemoveComponent{7, "fill"}, C::AddComponent{7, s}}, {C::AddComponent{7, a}, C::RemoveComponent{7, "stroke"}}},
      {json{{"type", ""}}, std::nullopt, {}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<C> forward, inverse;
    diff_component_commands(forward, inverse, 7, cases[i].before, cases[i].after);
    EXPECT_EQ(forward, cases[i].forward) << i;
    EXPECT_EQ(inverse, cases[i].inverse) << i;
  }
}

TEST(HostHelpers, SmallFiltersAndIds) {
  EXPECT_FALSE(json_type_is_not_group_member(json{{"type", "group.member"}}));
  EXPECT_TRUE(json_type_is_not_group_member(json{{"type", "group.members"}}));
  EXPECT_TRUE(json_type_is_not_group_member(json{{"type", 3}}));
  EXPECT_TRUE(json_type_is_not_group_member(json::array()));

  core::World world;
  const Entity plain = world.spawn_empty_entity();
  const Entity locked = world.spawn_empty_entity();
  (void)world.insert(locked, core::Locked{});
  EXPECT_TRUE(entity_has_none_of_three(world, plain));
  EXPECT_FALSE(entity_has_none_of_three(world, locked));
  EXPECT_TRUE(entity_has_none_of_three(world, Entity(99, 3)));

  CanvasHost host;
  set_client_event_prefix(host, "board");
  // The id is the prefix, a colon and a counter of the host that starts at 0. Building an event
  // uses up a number even though nothing is queued.
  const HostEvent first = emit_intent_world_commit(host, json::array(), {}, "undo");
  const HostEvent second = emit_intent_world_commit(host, json::array(), {}, "redo");
  EXPECT_EQ(first.payload->get()["client_event_id"], "board:0");
  EXPECT_EQ(second.payload->get()["client_event_id"], "board:1");
  EXPECT_EQ(second.payload->get()["intent"], "redo");
  EXPECT_EQ(second.payload->get()["ops"], json::array());
  EXPECT_TRUE(host.queued_events().empty()) << "built, not queued";
}

// The stacking counter must not wrap to the bottom of the board.
TEST(HostMends, NextZIndexSaturatesInsteadOfWrapping) {
  // The result is the highest counted z plus one, but not below 0: -5 gives 0 and 41 gives 42. The
  // largest int32 is returned as it is, since adding one would overflow.
  core::World world;
  EXPECT_EQ(next_z_index(world), 0);
  const Entity e = world.spawn_empty_entity();
  set_z_index(world, e, -5);
  EXPECT_EQ(next_z_index(world), 0);
  set_z_index(world, e, 41);
  EXPECT_EQ(next_z_index(world), 42);
  set_z_index(world, e, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(next_z_index(world), std::numeric_limits<std::int32_t>::max());
  (void)world.insert(e, core::ZIndex{std::numeric_limits<std::int32_t>::max(), core::kOverlayLayer});
  EXPECT_EQ(next_z_index(world), 0) << "only the normal layer counts";
  // set_z_index brings the element back into the normal layer, so its 3 counts again. The child at
  // 5 and the non-selectable entity at 100 do not, which gives 3 + 1 = 4. Binding a stable id to
  // the latter makes it count, hence 101.
  set_z_index(world, e, 3);
  const Entity part = world.spawn_empty_entity();
  (void)world.insert(part, core::Parent{e});
  set_z_index(world, part, 5);
  const Entity chrome = world.spawn_empty_entity();
  (void)world.insert(chrome, core::NonSelectable{});
  set_z_index(world, chrome, 100);
  EXPECT_EQ(next_z_index(world), 4) << "parts and chrome made here do not count";
  world.bind_stable_id(std::uint64_t{1} << 32, chrome);
  EXPECT_EQ(next_z_index(world), 101) << "an element of the document counts";
}

// A render plugin whose elements still wait for some of their assets.
class LoadingPlugin : public scene::RenderPlugin {
 public:
  LoadingPlugin(std::string id, std::uint64_t loaded, std::uint64_t total) : id_(std::move(id)), progress_{loaded, total} {}
  std::string_view id() const override { return id_; }
  std::vector<ecs::ComponentId> watched_component_types() const override { return {}; }
  std::pair<std::uint64_t, std::uint64_t> load_progress(const core::World&) const override { return progress_; }

 private:
  std::string id_;
  std::pair<std::uint64_t, std::uint64_t> progress_;
};

TEST(HostAssets, LoadingProgressSumsThePluginsAndIsActiveWhileSomeWait) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> plugins;
    AssetLoadingProgress expected;
  };
  const Case cases[] = {
      {"no plugin loads anything", {{0, 0}}, {false, 0, 0}},
      {"two plugins, one still loading", {{2, 2}, {1, 3}}, {true, 3, 5}},
      {"everything loaded", {{2, 2}, {3, 3}}, {false, 5, 5}},
  };
  for (const Case& c : cases) {
    HostParts parts;
    auto host = create_canvas_host(testing::default_set_with_box(parts));
    // The default plugins may report progress of their own, so sums are compared as differences
    // from this reading. With (2, 2) and (1, 3) they grow by 3 and 5, and loading is active
    // because something still waits.
    const AssetLoadingProgress before = asset_loading_progress(*host);
    for (std::size_t i = 0; i < c.plugins.size(); ++i) {
      internals(*host).render_plugins.push_back(
          std::make_unique<LoadingPlugin>("loading" + std::to_string(i), c.plugins[i].first, c.plugins[i].second));
    }
    const AssetLoadingProgress p = asset_loading_progress(*host);
    EXPECT_EQ(p.active, c.expected.active) << c.what;
    EXPECT_EQ(p.loaded - before.loaded, c.expected.loaded) << c.what;
    EXPECT_EQ(p.total - before.total, c.expected.total) << c.what;
  }
}

}  // namespace
}  // namespace tarvel::renderer
