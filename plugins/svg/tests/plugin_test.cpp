// The icon render plugin on a headless device, its atlases loaded from a loopback server
// serving the generated sets while the board's local set ticks like a frame loop.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "atlas_writer.hpp"
#include "headless_device.hpp"
#include "http_test_server.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/svg/atlas_preload.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_svg {
namespace {

namespace fs = std::filesystem;
namespace tasks = utils::tasks;
using scene::DrawItem;
using scene::Entity;

constexpr const char* kIcons = "/assets/svg/icons.atlas";
constexpr const char* kSmiles = "/assets/emoji/smiles/emoji.atlas";
constexpr const char* kHostile = "/assets/svg/hostile.atlas";

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Drives the render plugin by hand, without a canvas host: a test adds icons to the world, calls
// prepare for a frame, ticks the loads in and calls prepare again to have the results taken over.
class SvgPlugin : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    const fs::path root = TARVEL_ICON_ASSETS_DIR;
    server_.route(kIcons, test::Route::ok(file_bytes(root / "svg/icons.atlas")));
    server_.route(kSmiles, test::Route::ok(file_bytes(root / "emoji/smiles/emoji.atlas")));
    // The smiles atlas also stands behind the system emoji path, so both URLs give the same glyph
    // names.
    server_.route(kSystemEmojiAtlas, test::Route::ok(file_bytes(root / "emoji/smiles/emoji.atlas")));
    utils::net::asset_base().set(server_.base());
    // Warnings and errors are kept whatever their target, so a test that compares the whole list
    // also notices unrelated lines.
    previous_sink_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view, std::string_view m) {
      std::lock_guard lock(log_mutex_);
      if (level == utils::LogLevel::Warn) warnings_.emplace_back(m);
      if (level == utils::LogLevel::Error) errors_.emplace_back(m);
    });
    target_ = renderer::board_offscreen_target(instance, adapter, device, queue);
    // The GPU side is set up before any test calls prepare, which builds buffers and grids for the
    // atlases it takes over.
    plugin_.init_gpu(target_);
  }
  void TearDown() override {
    utils::set_log_sink(previous_sink_);
    utils::net::asset_base().set(std::nullopt);
  }

  // Without further arguments the icon sits at the origin, 24 × 24, untinted and fully opaque.
  Entity icon(std::string name, std::string atlas, core::Transform t = {}, float w = 24, float h = 24) {
    const Entity e = world_.spawn_empty_entity();
    (void)world_.insert(e, t);
    (void)world_.insert(e, SvgIconSource{std::move(name), std::move(atlas), w, h, std::nullopt, 1.0f});
    return e;
  }
  // One frame's worth of preparation. An empty span still lets the plugin take over finished loads
  // and drop the instances of despawned icons.
  std::vector<DrawItem> prepare(std::span<const Entity> visible) {
    scene::RenderContext ctx;
    ctx.gpu = &target_;
    std::vector<DrawItem> items;
    plugin_.prepare(world_, visible, ctx, items);
    // Replaces the requests of the previous call, so refreshed_ speaks only for the latest frame.
    refreshed_ = std::move(ctx.refresh_requests);
    return items;
  }
  // Ticks until every load started so far has handed in its result.
  void settle_loads() {
    // Loaded and failed results both count, since either one ends a load.
    const auto handed_in = [&] {
      return plugin_.loaded_list()->borrow()->size() + plugin_.failed_list()->borrow()->size();
    };
    // An entry stays in its loading state until the plugin takes the result over, so the number of
    // loading entries is the number of results to wait for. Only the URLs listed here are looked
    // at: a test with another atlas has to add its own.
    std::size_t loading = 0;
    for (const char* url : {kIcons, kSmiles, kSystemEmojiAtlas, "/assets/svg/missing.atlas", kHostile}) {
      const AtlasEntry* entry = plugin_.atlas_entry(url);
      loading += entry && std::holds_alternative<AtlasLoading>(*entry) ? 1 : 0;
    }
    for (int frames = 0; handed_in() < loading && frames < 20000; ++frames) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Also fails when the loop ran out of ticks. It leaves only this helper, not the calling test.
    ASSERT_EQ(handed_in(), loading);
  }
  std::size_t warnings_starting(std::string_view prefix) {
    std::lock_guard lock(log_mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(warnings_, [&](const std::string& w) { return w.starts_with(prefix); }));
  }

  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 1}};
  tasks::LocalSet local_;
  // Has to follow the local set it enters, as members are built in the order of their declaration.
  tasks::LocalSet::Enter enter_{local_};
  renderer::RenderTarget target_;
  core::World world_;
  SvgRenderPlugin plugin_{&runtime_};
  // The icons the latest prepare asked to have drawn again.
  std::vector<Entity> refreshed_;
  utils::LogSink previous_sink_;
  std::mutex log_mutex_;
  std::vector<std::string> warnings_;
  std::vector<std::string> errors_;
};

TEST_F(SvgPlugin, FiftyIconsOfOneAtlasLoadItOnceAndAllDrawOnceItArrives) {
  std::vector<Entity> icons;
  for (int i = 0; i < 50; ++i) icons.push_back(icon("star", kIcons, {.x = float(i) * 30.0f}));
  // The first frame starts the load and puts the icons on the waiting list; each still returns an
  // item although it has no instance yet.
  EXPECT_EQ(prepare(icons).size(), 50u) << "a waiting icon keeps its draw item";
  EXPECT_TRUE(plugin_.is_animating());
  EXPECT_EQ(plugin_.waiting().at(kIcons).size(), 50u);
  for (const Entity e : icons) EXPECT_EQ(plugin_.instance_of(e), nullptr);
  settle_loads();
  EXPECT_TRUE(plugin_.is_animating()) << "a result not yet taken over keeps frames coming";
  (void)prepare({});
  EXPECT_FALSE(plugin_.is_animating());
  // Taking the atlas over asks for the waiting icons even though none was passed as visible in
  // that frame. Compared as sets, because their order is not part of the rule.
  EXPECT_EQ(std::unordered_set<Entity>(refreshed_.begin(), refreshed_.end()),
            std::unordered_set<Entity>(icons.begin(), icons.end()));
  EXPECT_TRUE(plugin_.waiting().empty());
  const auto items = prepare(icons);
  for (const Entity e : icons) EXPECT_NE(plugin_.instance_of(e), nullptr);
  // Fifty icons and several frames, yet one request: later icons join the load already running.
  EXPECT_EQ(server_.requests(kIcons), 1);
  // Equal keys let icons of one atlas share a batch; the first part of the key comes from the
  // atlas URL.
  EXPECT_EQ(items.front().batch_key, items.back().batch_key);
  EXPECT_EQ(items.front().batch_key[0], atlas_batch_key(kIcons));
  // Drawn at 24 pixels, below the grid's threshold, the glyph still has its grid built now.
  const auto& loaded = std::get<AtlasLoaded>(*plugin_.atlas_entry(kIcons));
  ASSERT_TRUE(loaded.gpu);
  const std::uint32_t star = *find_glyph(loaded.atlas, "star");
  EXPECT_FALSE(loaded.gpu->grid_blocks.at(star).empty());
  // 0 here would mean the glyph has no grid block; the first block built gives 1.
  EXPECT_EQ(loaded.gpu->geometry.glyphs.at(star)._pad1, 1);
  // Grids are built for glyphs in use, not for the whole atlas, so only the star has one.
  EXPECT_EQ(std::ranges::count_if(loaded.gpu->grid_blocks, [](const auto& b) { return !b.empty(); }), 1);
}

// The bounds hold the quad the shader draws, 2 px past the icon's box at zoom 1, and the
// icon's bounding box where that is larger.
TEST_F(SvgPlugin, InstancesAndBoundsCarryTheIconsPlacement) {
  (void)prepare(std::vector{icon("star", kIcons)});
  settle_loads();
  (void)prepare({});
  // In the first row the centre (100, 50) minus half of 24 gives the offset (88, 38), and 2 more
  // the bounds' corner (86, 36); a width of 0 also discards the height of 40. In the second, scale
  // 2 turns 10 × 20 into 20 × 40, while the margin stays at 2. In the fourth, alpha 0.5 times
  // opacity 0.5 gives 0.25.
  const struct {
    const char* what;
    core::Transform t;
    float w, h;
    std::optional<std::array<float, 4>> color;
    float opacity;
    bool box;
    StrokeIconInstance want;
    scene::DrawBounds bounds;
  } cases[] = {
      {"width 0 takes 24 × 24", {.x = 100, .y = 50}, 0, 40, std::nullopt, 1, false,
       {{88, 38}, {24, 24}, 0, 0, {1, 1, 1, 1}}, {86, 36, 114, 64}},
      {"scale 2 doubles size and bounds", {.x = 0, .y = 0, .scale_x = 2, .scale_y = 2}, 10, 20, std::nullopt, 1, false,
       {{-10, -20}, {20, 40}, 0, 0, {1, 1, 1, 1}}, {-12, -22, 12, 22}},
      {"no colour at half opacity", {}, 10, 10, std::nullopt, 0.5f, false, {{-5, -5}, {10, 10}, 0, 0, {1, 1, 1, 0.5f}},
       {-7, -7, 7, 7}},
      {"a colour takes the opacity into alpha", {}, 10, 10, std::array<float, 4>{1, 0, 0, 0.5f}, 0.5f, false,
       {{-5, -5}, {10, 10}, 0, 0, {1, 0, 0, 0.25f}}, {-7, -7, 7, 7}},
      {"a bounding box larger than the quad gives the bounds", {.x = 10}, 10, 10, std::nullopt, 1, true,
       {{5, -5}, {10, 10}, 0, 0, {1, 1, 1, 1}}, {-10, -30, 30, 30}},
  };
  const auto star = find_glyph(std::get<AtlasLoaded>(*plugin_.atlas_entry(kIcons)).atlas, "star");
  ASSERT_TRUE(star);
  for (const auto& c : cases) {
    const Entity e = icon("star", kIcons, c.t, c.w, c.h);
    world_.get_mut<SvgIconSource>(e)->color = c.color;
    world_.get_mut<SvgIconSource>(e)->opacity = c.opacity;
    // The box is relative to the icon: -20 to 20 around x = 10 becomes -10 to 30, well past the
    // quad's own 3 to 17.
    if (c.box) (void)world_.insert(e, core::BoundingBox{-20, -30, 20, 30});
    const auto items = prepare(std::vector{e});
    ASSERT_EQ(items.size(), 1u) << c.what;
    EXPECT_EQ(items[0].bounds, c.bounds) << c.what;
    EXPECT_EQ(items[0].layer, 1u) << c.what;
    ASSERT_NE(plugin_.instance_of(e), nullptr) << c.what;
    StrokeIconInstance want = c.want;
    // The table leaves the glyph index at 0, because it is known only once the atlas is loaded.
    want.glyph_index = *star;
    EXPECT_EQ(plugin_.instance_of(e)->second, want) << c.what;
  }
}

// Kept, it still goes where the icon is, inside the bounds its item states.
TEST_F(SvgPlugin, AnIconKeepsItsEarlierInstanceUntilItCanDrawAgainAndLosesItWhenDespawned) {
  const Entity e = icon("star", kIcons);
  (void)prepare(std::vector{e});
  settle_loads();
  (void)prepare(std::vector{e});
  ASSERT_NE(plugin_.instance_of(e), nullptr);
  // Copied by value, since the next prepare changes the stored instance that the pointer leads to.
  const StrokeIconInstance before = plugin_.instance_of(e)->second;
  // The atlas has no such glyph, so no new instance can be made; the move by 500 must still reach
  // the old one.
  world_.get_mut<SvgIconSource>(e)->icon = "no-such-glyph";
  world_.get_mut<core::Transform>(e)->x = 500;
  EXPECT_EQ(prepare(std::vector{e}).size(), 1u);
  ASSERT_NE(plugin_.instance_of(e), nullptr);
  StrokeIconInstance moved = before;
  // Only the offset follows the icon; size, glyph and colour stay as they were.
  moved.offset[0] += 500;
  EXPECT_EQ(plugin_.instance_of(e)->second, moved);
  // Despawning alone leaves the plugin's entry in place; the next prepare removes it, even with
  // nothing visible.
  ASSERT_TRUE(world_.world_despawn(e));
  (void)prepare({});
  EXPECT_EQ(plugin_.instance_of(e), nullptr);
}

// An icon whose atlas changed keeps its old instance; a batch of the new atlas holding it draws
// each instance with the atlas it was made from.
TEST_F(SvgPlugin, ABatchDrawsEachInstanceWithItsOwnAtlas) {
  const Entity moved = icon("star", kIcons);
  const Entity smile = icon("1f600", kSmiles);
  (void)prepare(std::vector{moved, smile});
  settle_loads();
  (void)prepare(std::vector{moved, smile});
  world_.get_mut<SvgIconSource>(moved)->atlas = kSmiles;  // "star" is no glyph there
  const auto items = prepare(std::vector{smile, moved});
  ASSERT_EQ(items.size(), 2u);
  // The batch key follows the atlas the icon names now, so both icons share a batch although one
  // instance still belongs to the old atlas.
  ASSERT_EQ(items[0].batch_key, items[1].batch_key);
  scene::DrawBatch batch;
  batch.items = items;
  const auto groups = plugin_.instance_groups(batch);
  // One group for each atlas, because an instance's glyph index only makes sense in the atlas it
  // was looked up in: the star's index would pick some other glyph among the smiles.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].atlas, kSmiles);
  EXPECT_EQ(groups[0].instances, std::vector{plugin_.instance_of(smile)->second});
  EXPECT_EQ(groups[1].atlas, kIcons);
  EXPECT_EQ(groups[1].instances, std::vector{plugin_.instance_of(moved)->second});
}

TEST_F(SvgPlugin, AFailedAtlasWarnsOnceIsNeverRetriedAndKeepsTheBoardUnready) {
  const Entity e = icon("star", "/assets/svg/missing.atlas");
  plugin_.attach_world(world_);
  // Attaching finds an icon in the world, and until a preload has asked for its atlas the plugin
  // cannot count as ready.
  EXPECT_FALSE(plugin_.world_ready(world_)) << "icons wait for the first preload";
  plugin_.preload(world_, std::vector{e});
  EXPECT_FALSE(plugin_.world_ready(world_));
  settle_loads();
  // The first of these frames takes the failure over; the other two would show a second request or
  // a second warning. The icon keeps its item throughout.
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(prepare(std::vector{e}).size(), 1u);
  EXPECT_EQ(plugin_.instance_of(e), nullptr);
  EXPECT_EQ(server_.requests("/assets/svg/missing.atlas"), 1);
  EXPECT_EQ(warnings_starting("SVG atlas load failed for /assets/svg/missing.atlas: HTTP error: 404"), 1u);
  EXPECT_FALSE(plugin_.world_ready(world_));
  // A failed load is finished, so it must not keep frames coming, even though the board never
  // becomes ready.
  EXPECT_FALSE(plugin_.is_animating());
}

// An atlas whose "huge" glyph is one fill of 5,000 curves, beside a one-curve "dot": the huge
// glyph's grid is refused once with an error naming the cap and it is drawn without one.
TEST_F(SvgPlugin, AGlyphOverTheGridBuildCapIsDrawnWithoutAGridAndLoggedOnce) {
  testing::AtlasFile file;
  file.names = {"huge", "dot"};
  // Each curve is a thin sliver from the circle of radius 0.4 to the centre and back, ending 0.001
  // radians further on. The first 5,000 belong to "huge" and the last one, at index 5000, to
  // "dot".
  for (int i = 0; i < 5001; ++i) {
    const float a = float(i) * 6.2831853f / 5001.0f;
    file.curves.insert(file.curves.end(), {0.5f + 0.4f * std::cos(a), 0.5f + 0.4f * std::sin(a), 0.5f, 0.5f,
                                           0.5f + 0.4f * std::cos(a + 0.001f), 0.5f + 0.4f * std::sin(a + 0.001f)});
  }
  file.paths = {{.curve_start = 0, .curve_count = 5000, .fill_color = 0xFF0000FFu},
                {.curve_start = 5000, .curve_count = 1, .fill_color = 0xFF0000FFu}};
  // Pairs of first path and path count: glyph 0 has one path from 0, glyph 1 has one path from 1.
  file.glyph_paths = {0, 1, 1, 1};
  const auto bytes = file.bytes();
  server_.route(kHostile, test::Route::ok(std::string(bytes.begin(), bytes.end())));
  const Entity huge = icon("huge", kHostile, {}, 200, 200), dot = icon("dot", kHostile, {.x = 300}, 200, 200);
  (void)prepare(std::vector{huge, dot});
  settle_loads();
  (void)prepare({});
  // Drawn for three frames, so an attempt to build the refused grid again would log its error
  // again.
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(prepare(std::vector{huge, dot}).size(), 2u);
  EXPECT_NE(plugin_.instance_of(huge), nullptr) << "still drawn, path by path";
  const auto& loaded = std::get<AtlasLoaded>(*plugin_.atlas_entry(kHostile));
  ASSERT_TRUE(loaded.gpu);
  EXPECT_TRUE(loaded.gpu->grid_blocks.at(0).empty());
  EXPECT_EQ(loaded.gpu->geometry.glyphs.at(0)._pad1, 0) << "no block of its own to point at";
  // The refusal concerns one glyph only: its neighbour in the same atlas gets a grid, and as the
  // first block built.
  EXPECT_EQ(loaded.gpu->geometry.glyphs.at(1)._pad1, 1);
  std::lock_guard lock(log_mutex_);
  // The whole list is compared, so a repeated line or any other error fails the test as well.
  EXPECT_EQ(errors_, std::vector<std::string>{"[SVG Stroke] glyph 0 has 5000 curves, more than the grid build cap of "
                                              "4096; drawn without a grid"});
}

TEST_F(SvgPlugin, ReadinessFollowsTheFirstPreloadsAtlases) {
  core::World empty;
  // Never given a GPU target: readiness does not depend on one.
  SvgRenderPlugin fresh(&runtime_);
  fresh.attach_world(empty);
  EXPECT_TRUE(fresh.world_ready(empty)) << "a board without icons is ready from the attachment on";

  const Entity e = icon("star", kIcons);
  plugin_.attach_world(world_);
  plugin_.preload(world_, std::vector{e});
  // The preload has started the load, but readiness waits for its result to be taken over, which
  // the prepare after settle_loads does.
  EXPECT_FALSE(plugin_.world_ready(world_));
  settle_loads();
  (void)prepare({});
  EXPECT_TRUE(plugin_.world_ready(world_));
}

TEST_F(SvgPlugin, TheSystemEmojiNamesArePublishedOnceWhenTextBoxesWantThem) {
  world_.resources().insert(EmojiAtlasWanted{});
  // Both resources are in the world before it is attached, so attaching alone starts the two
  // loads, without any icon asking for them.
  world_.resources().insert(AtlasPreloadList{{kSmiles}});
  plugin_.attach_world(world_);
  EXPECT_NE(plugin_.atlas_entry(kSystemEmojiAtlas), nullptr);
  EXPECT_NE(plugin_.atlas_entry(kSmiles), nullptr);
  plugin_.update_world(world_, {});
  // While the atlas is loading the resource is absent, not empty, so a reader can tell the two
  // apart.
  EXPECT_EQ(world_.resources().get<SystemEmojiNames>(), nullptr);
  settle_loads();
  (void)prepare({});
  plugin_.update_world(world_, {});
  const auto* names = world_.resources().get<SystemEmojiNames>();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->entries, std::get<AtlasLoaded>(*plugin_.atlas_entry(kSystemEmojiAtlas)).atlas.glyph_names);
  // A mark left in the published list: if the next update published again, the real names would
  // overwrite it.
  world_.resources().get<SystemEmojiNames>()->entries = {"kept"};
  plugin_.update_world(world_, {});
  EXPECT_EQ(world_.resources().get<SystemEmojiNames>()->entries, std::vector<std::string>{"kept"});
}

// An atlas that arrives between frames names its icons in the next frame's world update, before
// any draw: the frame loop runs that update and the world systems after it while a result waits
// (the plugin animates), and nothing later comes to publish them. The icons that waited for it
// are still drawn again by the draw that follows.
TEST_F(SvgPlugin, AnAtlasThatArrivesIsNamedInTheNextWorldUpdateAndItsIconsDrawnAgain) {
  const Entity e = icon("smile", kSmiles);
  (void)prepare(std::vector{e});
  settle_loads();
  EXPECT_TRUE(plugin_.is_animating()) << "the frame loop updates the world";
  // The world update takes the finished load over by itself; no prepare has run since the result
  // came in.
  plugin_.update_world(world_, {});
  const auto* names = world_.resources().get<IconAtlasNames>();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->atlases.count(kSmiles), 1u) << "named before the draw";
  EXPECT_FALSE(plugin_.is_animating());
  (void)prepare(std::vector{e});
  // The update only remembers the icons that waited. The request goes out with the next prepare,
  // and once: the frame after it asks for nothing.
  EXPECT_EQ(refreshed_, std::vector{e}) << "the waiting icon is drawn again";
  (void)prepare(std::vector{e});
  EXPECT_TRUE(refreshed_.empty());
}

// Users of an icon tell an icon its atlas lacks from one still loading: a loaded atlas's names
// are published under its path, a loading one has no entry. The emoji marker counts when it
// comes after the world was attached.
TEST_F(SvgPlugin, TheNamesOfEveryLoadedAtlasArePublishedAndALateEmojiMarkerIsHeard) {
  world_.resources().insert(AtlasPreloadList{{kSmiles}});
  plugin_.attach_world(world_);
  // Without the marker, attaching starts only the listed atlas.
  EXPECT_EQ(plugin_.atlas_entry(kSystemEmojiAtlas), nullptr);
  world_.resources().insert(EmojiAtlasWanted{});
  // The marker is looked for again in each update, so one that is inserted late still starts the
  // emoji load.
  plugin_.update_world(world_, {});
  EXPECT_NE(plugin_.atlas_entry(kSystemEmojiAtlas), nullptr);
  const auto* names = world_.resources().get<IconAtlasNames>();
  ASSERT_NE(names, nullptr);
  // The resource exists from the first update on; a loading atlas shows by having no entry in it.
  EXPECT_TRUE(names->atlases.empty()) << "nothing has loaded yet";
  settle_loads();
  (void)prepare({});
  plugin_.update_world(world_, {});
  // Fetched anew after the update, so the test does not rely on the earlier pointer still being
  // good.
  names = world_.resources().get<IconAtlasNames>();
  ASSERT_EQ(names->atlases.count(kSmiles), 1u);
  ASSERT_EQ(names->atlases.count(kSystemEmojiAtlas), 1u);
  const auto& smiles = std::get<AtlasLoaded>(*plugin_.atlas_entry(kSmiles)).atlas.glyph_names;
  ASSERT_FALSE(smiles.empty());
  // Published as a set, so a name that occurs twice in the atlas counts once; the sizes are
  // compared after removing duplicates in the same way.
  EXPECT_EQ(names->atlases.at(kSmiles).size(), std::unordered_set<std::string>(smiles.begin(), smiles.end()).size());
  for (const auto& name : smiles) EXPECT_TRUE(names->atlases.at(kSmiles).contains(name)) << name;
  EXPECT_FALSE(names->atlases.at(kSmiles).contains("no such icon"));
  EXPECT_NE(world_.resources().get<SystemEmojiNames>(), nullptr);
}

TEST_F(SvgPlugin, ThePreloadSettingAsksForItsAtlasOnlyWhenItIsText) {
  // Neither a number nor an object without the key may start a load, which the plugin would show
  // by animating.
  plugin_.set_host_setting(nlohmann::json{{"preloadAtlas", 5}});
  plugin_.set_host_setting(nlohmann::json::object());
  EXPECT_FALSE(plugin_.is_animating());
  plugin_.set_host_setting(nlohmann::json{{"preloadAtlas", kIcons}});
  // The entry exists as soon as the setting is given, before any icon or frame asks for the atlas.
  EXPECT_NE(plugin_.atlas_entry(kIcons), nullptr);
  settle_loads();
  EXPECT_EQ(server_.requests(kIcons), 1);
}

}  // namespace
}  // namespace tarvel::plugin_svg
