// The text element plugin's frame answers: measurement against the generated atlases and
// FreeType's own advances, the measurement cache, the font status events, readiness and the
// renderer switch at 50 px.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>
#include "tarvel/utils/json.hpp"
#include <sstream>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/outgoing_events.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/text_element.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace fs = std::filesystem;
using core::BoundingBox;

// Binary mode keeps the atlas bytes as they are on disk. A path that cannot be opened yields an
// empty string, so the failure shows up only when the content is parsed.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  const auto s = read_file(p);
  return {s.begin(), s.end()};
}

const fs::path kAssets = TARVEL_FONT_ASSETS_DIR;

// The stem names both the folder and the files in it: "roboto-bold" reads roboto-bold.js and
// roboto-bold.png from roboto-bold-sdf.
SdfAtlas sdf_atlas(const std::string& stem) {
  const auto dir = kAssets / (stem + "-sdf");
  auto atlas = build_sdf_atlas(read_file(dir / (stem + ".js")), read_bytes(dir / (stem + ".png")));
  // GoogleTest evaluates the streamed message only on failure, so error() is not asked of a good
  // result.
  EXPECT_TRUE(atlas) << atlas.error();
  return std::move(*atlas);
}
VectorAtlas vector_atlas(const std::string& stem) {
  const auto dir = kAssets / (stem + "-vector");
  const auto meta = read_file(dir / "atlas_meta.json");
  const auto curves = read_bytes(dir / "curves.bin"), glyphs = read_bytes(dir / "glyphs.bin"),
             info = read_bytes(dir / "grid_info.bin"), grid = read_bytes(dir / "grid.bin");
  // The four binary buffers share one type, so the compiler would not notice two of them swapped;
  // the order here has to follow the struct.
  auto atlas = build_vector_atlas({meta, curves, glyphs, info, grid});
  EXPECT_TRUE(atlas) << atlas.error();
  return std::move(*atlas);
}

// Sum of the font's own advances at a size, in the font's units scaled to the size.
float freetype_width(std::string_view text, float size) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, TARVEL_ROBOTO_REGULAR, 0, &face), 0);
  float sum = 0;
  for (char c : text) {
    // Unscaled loading gives whole font units without hinting or per-glyph rounding, so the only
    // scaling is the one division at the end. Kerning is not part of the sum, and text is taken
    // byte by byte, which suits ASCII only.
    FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_NO_SCALE);
    sum += static_cast<float>(face->glyph->advance.x);
  }
  // Computed before the face is released, because units_per_EM is read from it.
  const float w = sum * size / static_cast<float>(face->units_per_EM);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return w;
}

// Holds a world, the list of elements to update and the plugin, all new for each test. A test
// usually creates elements with text(), puts fonts into the plugin's store, calls frame() and then
// reads the boxes, cache or events that the frame left behind. No loading task runs here, so tests
// set the store's state and the changed flag by hand.
class TextPlugin : public ::testing::Test {
 protected:
  // The element gets no bounding box here; measuring it is the plugin's job. It stays in the list,
  // so later frames pass it to the plugin again even when nothing about it changed.
  Entity text(std::string s, float size = 20.0f, std::string family = "roboto") {
    Entity e = world.spawn_empty_entity();
    TextContent c = text_content_new(std::move(s), size);
    c.font_family = std::move(family);
    EXPECT_TRUE(world.insert(e, std::move(c)));
    entities.push_back(e);
    return e;
  }
  void configure() {
    auto config = decode_font_config(read_file(kAssets / "fonts.json"));
    ASSERT_TRUE(config) << config.error();
    auto s = plugin.font_store()->borrow_mut();
    s->replace_config(std::move(*config));
    // Marks the configuration as final. Until then an unknown family keeps its estimated size
    // instead of falling back to the default font.
    s->config_loaded = true;
  }
  // The variant number and the stem are independent arguments, so the caller has to pair them: 0
  // with roboto-regular, 1 with roboto-bold. The changed flag is left alone; a test that wants
  // existing elements measured again raises it itself.
  void store_sdf(const std::string& family, std::uint8_t v, const std::string& stem) {
    plugin.font_store()->borrow_mut()->store_font_atlas_record({family, v}, sdf_atlas(stem));
  }
  void store_vector(const std::string& family, std::uint8_t v, const std::string& stem) {
    plugin.font_store()->borrow_mut()->store_font_atlas_record_b({family, v}, vector_atlas(stem));
  }
  // One frame: the tracker starts empty again, as the host clears it after each frame.
  void frame() {
    // Tests that write through get_mut mark the component in the tracker before this call, because
    // the reset below leaves nothing for a later frame to see.
    plugin.update_world(world, entities);
    world.tracker() = core::ChangeTracker{};
  }
  // Needs a frame() first, since text() inserts no box. Copy the result if it must be compared
  // after further frames.
  const BoundingBox& box(Entity e) { return *world.get<BoundingBox>(e); }
  // Empties the queue as it reads, so each call returns just what was sent since the last one. A
  // world without an event queue gives an empty list, and an event of another name fails the test.
  std::vector<nlohmann::json> take_status_events() {
    std::vector<nlohmann::json> out;
    if (auto* events = core::get_outgoing_events(world)) {
      for (auto& ev : events->events) {
        EXPECT_EQ(ev.name, "font_status");
        out.push_back(ev.payload->get());
      }
      events->events.clear();
    }
    return out;
  }

  core::World world;
  std::vector<Entity> entities;
  TextElementPlugin plugin;
};

TEST_F(TextPlugin, WithoutFontsTheEstimateStandsIn) {
  // The estimate is bytes × size × 0.6 wide: "abc" gives 3 × 10 × 0.6 = 18, and the Cyrillic
  // letter takes two bytes, so 12. Vertically it spans -0.8 to 0.3 of the size, also for empty
  // text.
  const Entity empty = text("", 20.0f), abc = text("abc", 10.0f), cyr = text("щ", 10.0f);
  frame();
  EXPECT_EQ(box(empty), (BoundingBox{0.0f, -16.0f, 0.0f, 6.0f}));
  EXPECT_EQ(box(abc), (BoundingBox{0.0f, -8.0f, 18.0f, 3.0f}));
  EXPECT_FLOAT_EQ(box(cyr).max_x, 12.0f) << "the estimate counts bytes";
}

TEST_F(TextPlugin, SdfAndVectorMeasuresAgreeWithFreeTypeAdvances) {
  configure();
  const std::string hello = "Hello world";
  // A large size makes the relative tolerances easy to read: one percent of the size is one unit.
  const float size = 100.0f;
  // First with the vector atlas alone, then with both (the SDF atlas is measured first).
  store_vector("roboto", 0, "roboto-regular");
  const Entity by_vector = text(hello, size);
  frame();
  const float ft = freetype_width(hello, size);
  EXPECT_NEAR(box(by_vector).max_x, ft, 0.01f * ft);

  store_sdf("roboto", 0, "roboto-regular");
  // A second element with the same text is used, so its width comes from a measurement made after
  // the SDF atlas arrived.
  const Entity by_sdf = text(hello, size);
  frame();
  EXPECT_NEAR(box(by_sdf).max_x, ft, 0.02f * ft) << "SDF advances at the size factor match the face";
  EXPECT_NEAR(box(by_sdf).min_y, box(by_vector).min_y, 0.01f * size) << "both renderers give the same ascent";
}

TEST_F(TextPlugin, LineBreakIsMeasuredAsOneLine) {
  configure();
  store_vector("roboto", 0, "roboto-regular");
  const Entity one = text("ab"), broken = text("a\nb");
  frame();
  // Equal tops and bottoms show that the newline adds no second line to the box.
  EXPECT_EQ(box(one).min_y, box(broken).min_y);
  EXPECT_EQ(box(one).max_y, box(broken).max_y);
  EXPECT_LE(box(broken).max_x, box(one).max_x + 0.01f) << "the break adds its own advance at most";
}

TEST_F(TextPlugin, UnknownFamilyIsMeasuredInTheDefaultOnceTheConfigurationIsFinal) {
  configure();
  store_vector("roboto", 0, "roboto-regular");
  // Undoes what configure() set, to get a known configuration that does not yet count as final.
  plugin.font_store()->borrow_mut()->config_loaded = false;
  const Entity e = text("Hello", 30.0f, "no-such-family");
  frame();
  // Five bytes at size 30 give 90, the estimate, even though the default font's atlas is already
  // stored.
  EXPECT_FLOAT_EQ(box(e).max_x, 5 * 30.0f * 0.6f) << "before the configuration is final the family may come";
  plugin.font_store()->borrow_mut()->config_loaded = true;
  *plugin.fonts_changed()->borrow_mut() = true;  // as the loading task leaves it
  frame();
  // The allowance is one percent of the font size. Reaching the real width shows that the missing
  // family was replaced by the default.
  EXPECT_NEAR(box(e).max_x, freetype_width("Hello", 30.0f), 0.3f);
}

TEST_F(TextPlugin, ElementMeasuredBeforeItsFontArrivedIsMeasuredAgainWhenItDoes) {
  configure();
  const Entity e = text("Hello", 30.0f);
  frame();
  EXPECT_FLOAT_EQ(box(e).max_x, 5 * 30.0f * 0.6f);
  store_vector("roboto", 0, "roboto-regular");
  *plugin.fonts_changed()->borrow_mut() = true;
  frame();
  EXPECT_NEAR(box(e).max_x, freetype_width("Hello", 30.0f), 0.3f) << "the box fits the glyphs, not the estimate";
  // The sequence number grows with each new measurement. Its staying put over the next frame shows
  // that the changed flag triggers one round of measuring and not one per frame.
  const auto measured = plugin.measure_cache().at(e).sequence;
  frame();
  EXPECT_EQ(plugin.measure_cache().at(e).sequence, measured);
}

TEST_F(TextPlugin, CacheKeysOnTextAndStyleAndDropsEntriesUnusedFor60Updates) {
  const Entity e = text("abc");
  // No fonts are loaded in this test, so these are estimates; the cache treats them like real
  // measurements. The sequence number tells a cache hit from a new measurement even where the box
  // would come out the same.
  frame();
  const auto first = plugin.measure_cache().at(e).sequence;

  world.get_mut<TextContent>(e)->color = {1, 0, 0, 1};
  world.tracker().mark_changed<TextContent>(e);
  frame();
  EXPECT_EQ(plugin.measure_cache().at(e).sequence, first) << "a colour change is no new measurement";

  // The style picks a different font variant, so unlike the colour it belongs to the cache key.
  world.get_mut<TextContent>(e)->bold = true;
  world.tracker().mark_changed<TextContent>(e);
  frame();
  EXPECT_GT(plugin.measure_cache().at(e).sequence, first);

  const BoundingBox kept = box(e);
  // The bold frame was the last use. 59 idle frames keep the entry and the 60th drops it.
  for (int i = 0; i < 59; ++i) frame();
  EXPECT_TRUE(plugin.measure_cache().contains(e)) << "59 idle updates keep it";
  frame();
  EXPECT_FALSE(plugin.measure_cache().contains(e));
  // Dropping the cache entry leaves the component in the world untouched.
  EXPECT_EQ(box(e), kept);
}

TEST_F(TextPlugin, FontStatusIsSentOnChangeAndEveryTwentiethUpdateWhileLoading) {
  plugin.font_store()->borrow_mut()->mark_sdf_status({"roboto", 0}, LoadingStatus{});
  const std::vector<std::string> roboto{"roboto"};
  std::vector<int> sent_at;
  for (int update = 1; update <= 45; ++update) {
    // The queue is drained after each frame, so an event can be tied to the update that sent it.
    frame();
    for (const auto& payload : take_status_events()) {
      EXPECT_EQ(payload, (nlohmann::json{{"loadingFonts", roboto}}));
      sent_at.push_back(update);
    }
  }
  // The first send comes from the list changing from empty to one family. The repeats fall on
  // multiples of twenty in the update count, not twenty updates after the last send, which would
  // give 21 and 41.
  EXPECT_EQ(sent_at, (std::vector<int>{1, 20, 40}));

  // Nothing loads any more, so the list changes once more, to empty. The 40 frames that follow
  // cross two multiples of twenty, which would expose a repeat.
  plugin.font_store()->borrow_mut()->sdf_status.clear();
  frame();
  EXPECT_EQ(take_status_events(), (std::vector<nlohmann::json>{{{"loadingFonts", nlohmann::json::array()}}}));
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_TRUE(take_status_events().empty()) << "an empty list is sent once";
}

TEST_F(TextPlugin, WorldIsReadyWhenEveryFontInUseIs) {
  EXPECT_TRUE(plugin.world_ready(world)) << "no text element";
  text("a");
  // The two elements need different variants, regular and bold, so two fonts are in use.
  world.get_mut<TextContent>(text("b"))->bold = true;
  EXPECT_FALSE(plugin.world_ready(world));
  configure();
  store_sdf("roboto", 0, "roboto-regular");
  EXPECT_FALSE(plugin.world_ready(world)) << "a variant is ready with both of its atlases";
  store_vector("roboto", 0, "roboto-regular");
  EXPECT_FALSE(plugin.world_ready(world));
  // Progress counts variants, not atlases: regular has both of its atlases and counts as one, bold
  // has none.
  EXPECT_EQ(plugin.load_progress(world), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
  store_sdf("roboto", 1, "roboto-bold");
  store_vector("roboto", 1, "roboto-bold");
  EXPECT_TRUE(plugin.world_ready(world));
  EXPECT_EQ(plugin.load_progress(world), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
}

TEST_F(TextPlugin, RendererSwitchesAtFiftyScreenPixels) {
  struct Case {
    float size, scale_y, zoom;
    bool screen_size;
    std::uint8_t path;
  };
  // The size on screen is font size × |vertical scale| × zoom, and vector drawing begins at 50. So
  // 25 × 1.99 = 49.75 stays SDF, while 10 × |-5| = 50 is vector. With screen_size the zoom drops
  // out: the last case would be 160 with it but is 40 without.
  const Case cases[] = {
      {25.0f, 1.0f, 2.0f, false, kVectorPath},   // exactly 50 is vector
      {25.0f, 1.0f, 1.99f, false, kSdfPath},
      {10.0f, -5.0f, 1.0f, false, kVectorPath},  // the scale counts by its size
      {60.0f, 1.0f, 4.0f, true, kVectorPath},    // screen-size text ignores the zoom
      {40.0f, 1.0f, 4.0f, true, kSdfPath},
  };
  for (const auto& c : cases) {
    const Entity e = text("x", c.size);
    world.get_mut<TextContent>(e)->screen_size = c.screen_size;
    ASSERT_TRUE(world.insert(e, core::Transform{0, 0, 1, c.scale_y, 0, 0}));
    // Starts each element on the SDF path. The call returns the elements whose path changed, so
    // one result means a switch to vector and none means it stayed.
    plugin.render_paths[e] = kSdfPath;
    const std::unordered_set<Entity> one{e};
    const auto moved = plugin.refresh_on_zoom(world, one, core::Camera{800, 600, 0, 0, c.zoom});
    EXPECT_EQ(moved.size(), c.path == kVectorPath ? 1u : 0u) << c.size << " × " << c.scale_y << " @ " << c.zoom;
  }
}

TEST_F(TextPlugin, SettledKeysReleaseTheirEntitiesWithTheirParents) {
  configure();
  const Entity parent = world.spawn_empty_entity();
  const Entity child = text("a"), other = text("b");
  ASSERT_TRUE(world.insert(child, core::Parent{parent}));
  // Each key lists the elements waiting for that font variant. The second element waits under two
  // keys, of which only one will settle.
  plugin.waiting[{"roboto", 0}] = {child};
  plugin.waiting[{"roboto", 1}] = {other};
  plugin.waiting[{"roboto", 2}] = {other};
  store_sdf("roboto", 0, "roboto-regular");
  store_vector("roboto", 0, "roboto-regular");
  // A failure settles a key just as a complete pair of atlases does, so its elements are not held
  // back for good. Here the SDF status alone is enough.
  plugin.font_store()->borrow_mut()->mark_sdf_status({"roboto", 1}, FailedStatus{"HTTP 404", 1, {}});
  std::vector<Entity> out;
  plugin.take_entities_with_settled_fonts(world, out);
  // The parent comes right after its child, and the second element is released by its failed key
  // although it is still listed under the other one.
  EXPECT_EQ(out, (std::vector<Entity>{child, parent, other}));
  EXPECT_EQ(plugin.waiting.size(), 1u) << "italic is still loading";
  EXPECT_TRUE(plugin.is_animating()) << "something still waits";
}

TEST_F(TextPlugin, AnimatesWhileAnyFontWorkIsLeft) {
  EXPECT_FALSE(plugin.is_animating());
  plugin.missing_vector_fonts.push_back({"roboto", 3});
  EXPECT_TRUE(plugin.is_animating()) << "a missing key not yet requested";
  // The key stays in the missing list; its failed status alone is what ends the waiting.
  plugin.font_store()->borrow_mut()->mark_vector_status({"roboto", 3}, FailedStatus{"x", 1, {}});
  EXPECT_FALSE(plugin.is_animating()) << "a failed key settles";
  *plugin.fonts_changed()->borrow_mut() = true;
  EXPECT_TRUE(plugin.is_animating());
}

TEST_F(TextPlugin, PublishesItsStoreAndWatchesItsComponents) {
  plugin.attach_world(world);
  ASSERT_NE(world.resources().get<FontStore>(), nullptr);
  // Compares the pointers underneath: the world has to share the plugin's own store, not hold a
  // second one, or fonts stored through one would not be seen through the other.
  EXPECT_EQ(world.resources().get<FontStore>()->get(), plugin.font_store().get());
  EXPECT_EQ(plugin.watched_component_types(),
            (std::vector<ecs::ComponentId>{ecs::component_id<core::Transform>(), ecs::component_id<TextContent>(),
                                           ecs::component_id<BoundingBox>(), ecs::component_id<core::ZIndex>(),
                                           ecs::component_id<core::ZOrder>()}));
  const Entity t = text("a");
  // Having a TextContent is enough to be drawn; no box or transform has been inserted yet.
  EXPECT_TRUE(plugin.draws_entity(world, t));
  EXPECT_FALSE(plugin.draws_entity(world, world.spawn_empty_entity()));
}

TEST(TextElementNormaliser, IntegerCoordinatesBecomeFloats) {
  auto factory = make_text_content_factory();
  // nlohmann::json keeps integers and floats as separate types, so a whole-number coordinate from
  // a client starts out as an integer. Only the coordinates are converted, with their values kept;
  // the font size shows that other numbers are left as they are.
  nlohmann::json j = {{"x", 3}, {"y", -4}, {"position", {1, 2, 7}}, {"fontSize", 20}};
  factory->normalize_json(j, 0.0f, 0.0f);
  EXPECT_TRUE(j["x"].is_number_float());
  EXPECT_TRUE(j["y"].is_number_float());
  EXPECT_TRUE(j["position"][0].is_number_float() && j["position"][1].is_number_float());
  EXPECT_TRUE(j["position"][2].is_number_integer()) << "only the first two items";
  EXPECT_TRUE(j["fontSize"].is_number_integer());
  EXPECT_EQ(j["y"].get<double>(), -4.0);
}

}  // namespace
}  // namespace tarvel::plugin_text_element
