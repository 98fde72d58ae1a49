// The button: reading and writing its JSON object, replacing and removing its
// components, its behaviour entry and capabilities, and the hover system.

#include <gtest/gtest.h>

#include <cmath>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/button/button.hpp"
#include "tarvel/plugins/button/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_button {
namespace {

using nlohmann::json;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Shadow;
using plugin_text_element::TextContent;

// gtest builds a new fixture object for each test, so every test starts with its own world and
// entities cannot leak from one test into the next.
class ButtonTest : public ::testing::Test {
 protected:
  // A fatal gtest assertion can only stand in a function returning void, so a failed read is
  // recorded here with its JSON text and the entity is returned all the same.
  core::Entity read(const json& j) {
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(button_insert_from_json(world, e, j).has_value()) << j.dump();
    return e;
  }
  std::vector<core::Entity> children(core::Entity e) { return world.children_of(e); }
  // Callers must pass an optional that holds an entity with a Transform, because both are followed
  // unchecked.
  float x_of(std::optional<core::Entity> e) { return world.get<core::Transform>(*e)->x; }
  core::World world;
};

TEST_F(ButtonTest, EmptyObjectGivesTheDefaults) {
  // An array and a number are read like an empty object: a value without usable keys is not an
  // error, it leaves the settings at their defaults.
  for (const json& j : {json::object(), json::array(), json(5)}) {
    const core::Entity e = read(j);
    EXPECT_EQ(*world.get<Geometry>(e), Geometry::rounded_rect(60, 32, 8));
    EXPECT_EQ(*world.get<Fill>(e), Fill::solid({1, 1, 1, 1}));
    EXPECT_EQ(*world.get<Shadow>(e), (Shadow{{0, 0, 0, 0.08f}, 0, 1, 4, 0.5f, 0.8f}));
    // The box is centred on the entity's own origin, half the size to each side: 60 / 2 = 30 and
    // 32 / 2 = 16.
    EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{-30, -16, 30, 16}));
    EXPECT_EQ(*world.get<core::ZIndex>(e), (core::ZIndex{1, core::kNormalLayer}));
    EXPECT_EQ(*world.get<core::Transform>(e), (core::Transform{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(world.get<core::EntityType>(e)->name, "button");
    EXPECT_TRUE(world.has<core::ElementMarker>(e));
    EXPECT_EQ(*world.get<ButtonConfig>(e), ButtonConfig{});
    EXPECT_TRUE(children(e).empty());
  }
}

TEST_F(ButtonTest, KeepsAnExistingTransformAndEntityType) {
  const core::Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(e, core::Transform{100, 50, 1, 1, 0.5f, 0}).has_value());
  ASSERT_TRUE(world.insert(e, core::EntityType{"sticker"}).has_value());
  // A transform and a type name already on the entity win over the JSON, so x 7 and y 8 are
  // dropped while the width is still applied.
  ASSERT_TRUE(button_insert_from_json(world, e, json{{"x", 7}, {"y", 8}, {"width", -20}}).has_value());
  EXPECT_EQ(*world.get<core::Transform>(e), (core::Transform{100, 50, 1, 1, 0.5f, 0}));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "sticker");
  // A negative width is neither clamped nor made positive: the half width is -20 / 2 = -10, so
  // min_x becomes 10 and max_x becomes -10.
  EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{10, -16, -10, 16}));
}

TEST_F(ButtonTest, ColoursAndZOrder) {
  struct Case {
    json value;
    Color color;
  };
  // The hex pair 80 is 128, and this is its value as a channel.
  const float h = 128.0f / 255.0f;
  // Short strings are read as one number, not digit by digit: fff is 0x000FFF, which gives red 0,
  // green 0x0F = 15 and blue 0xFF. The leading # is optional and may be doubled. A colour name, an
  // empty string, a space after the # and a number too wide for 32 bits, such as 1FFFFFFFF, all
  // give the fallback, here white.
  for (const auto& c : std::vector<Case>{{"#FF000080", {1, 0, 0, h}},
                                         {"#00FF0080", {1, 0, h, 1}},
                                         {"00ff00", {0, 1, 0, 1}},
                                         {"##00ff00", {0, 1, 0, 1}},
                                         {"fff", {0, 15 / 255.0f, 1, 1}},
                                         {"red", {1, 1, 1, 1}},
                                         {"", {1, 1, 1, 1}},
                                         {"# 00ff00", {1, 1, 1, 1}},
                                         {"1FFFFFFFF", {1, 1, 1, 1}}}) {
    EXPECT_EQ(parse_color_or(&c.value, {1, 1, 1, 1}), c.color) << c.value.dump();
  }
  const core::Entity e = read(json{{"textColor", "#AABBCCDD"}, {"label", "x"}});
  const auto* label = world.get<TextContent>(*world.get<ButtonConfig>(e)->label_entity);
  // Of AABBCCDD the last six digits count: BB is red, CC green and DD blue, while AA is dropped
  // and alpha stays 1.
  EXPECT_EQ(label->color, (Color{0xBB / 255.0f, 0xCC / 255.0f, 0xDD / 255.0f, 1}));
  const core::Entity f = read(json{{"textColor", 5}, {"label", "x"}});
  // A colour that is not a string falls back to the default text colour: 0.2 × 255 = 51, which is
  // 33 in hex.
  EXPECT_EQ(world.get<TextContent>(*world.get<ButtonConfig>(f)->label_entity)->color, (Color{0.2f, 0.2f, 0.2f, 1}));

  struct ZCase {
    json value;
    std::int32_t z;
  };
  // Fractions are cut towards zero, so 3.7 gives 3 and -2.5 gives -2, and 1e12 stops at the
  // largest 32-bit value. A string gives the default 1. The key z is read only when zIndex is
  // absent: a null zIndex is still present, so the 4 beside it is ignored.
  for (const auto& c : std::vector<ZCase>{{{{"zIndex", 3.7}}, 3},
                                          {{{"zIndex", -2.5}}, -2},
                                          {{{"zIndex", 1e12}}, 2147483647},
                                          {{{"zIndex", "5"}}, 1},
                                          {{{"z", 4}}, 4},
                                          {{{"zIndex", nullptr}, {"z", 4}}, 1}}) {
    EXPECT_EQ(world.get<core::ZIndex>(read(c.value))->z, c.z) << c.value.dump();
  }
}

TEST_F(ButtonTest, ChildrenLaidOutOnTheCentreLine) {
  const core::Entity both = read(json{{"icon", "i"}, {"iconAtlas", "a"}, {"label", "ab"}, {"fontSize", 10}});
  const auto& config = *world.get<ButtonConfig>(both);
  // The row is icon 16, gap 4 and caption 0.6 × 10 × 2 = 12, together 32, so it starts at -16. The
  // icon's centre is -16 + 8 = -8 and the caption's is -16 + 20 + 6 = 10.
  EXPECT_FLOAT_EQ(x_of(config.icon_entity), -8);
  EXPECT_FLOAT_EQ(x_of(config.label_entity), 10);
  // The box is relative to the caption's own centre: half of the width 12 to each side, and half
  // of the font size 10 up and down.
  EXPECT_EQ(*world.get<core::BoundingBox>(*config.label_entity), (core::BoundingBox{-6, -5, 6, 5}));
  EXPECT_EQ(*world.get<plugin_svg::SvgIconSource>(*config.icon_entity),
            (plugin_svg::SvgIconSource{"i", "a", 16, 16, std::nullopt, 1}));
  EXPECT_TRUE(world.has<core::NonSelectable>(*config.icon_entity));
  EXPECT_EQ(world.get<core::Parent>(*config.label_entity)->entity, both);

  const core::Entity icon_only = read(json{{"icon", "i"}, {"iconAtlas", "a"}});
  // Without a caption the gap drops out as well. If its 4 units still counted, the icon would sit
  // at -2.
  EXPECT_FLOAT_EQ(x_of(world.get<ButtonConfig>(icon_only)->icon_entity), 0);
  EXPECT_EQ(*world.get<core::BoundingBox>(*world.get<ButtonConfig>(icon_only)->icon_entity),
            (core::BoundingBox{-8, -8, 8, 8}));

  const core::Entity no_atlas = read(json{{"icon", "i"}, {"label", "ab"}});
  // An icon without an atlas makes no child, so the caption is centred as if it stood alone, yet
  // the icon's name is kept in the config.
  EXPECT_FALSE(world.get<ButtonConfig>(no_atlas)->icon_entity);
  EXPECT_EQ(world.get<ButtonConfig>(no_atlas)->icon, "i");
  EXPECT_FLOAT_EQ(x_of(world.get<ButtonConfig>(no_atlas)->label_entity), 0);

  const core::Entity empty = read(json{{"label", ""}});
  // An empty caption still makes a label child, and its box is 1 wide although no characters would
  // measure 0.
  EXPECT_EQ(world.get<core::BoundingBox>(*world.get<ButtonConfig>(empty)->label_entity)->width(), 1);
}

TEST_F(ButtonTest, CyrillicLabelIsMeasuredByCharacters) {
  // Six letters, twelve bytes: centred like any six-letter caption.
  const core::Entity e = read(json{{"icon", "i"}, {"iconAtlas", "a"}, {"label", "Кнопка"}, {"fontSize", 10}});
  const auto& config = *world.get<ButtonConfig>(e);
  EXPECT_EQ(label_character_count("Кнопка"), 6u);
  // Counting bytes would give 0.6 × 10 × 12 = 72 here instead of 36.
  EXPECT_FLOAT_EQ(world.get<core::BoundingBox>(*config.label_entity)->width(), 36);
  // 16 + 4 + 36 = 56, so the row starts at -28 and the icon's centre is -20. Only the icon reveals
  // the measured width w: the caption's centre is -(20 + w) / 2 + 20 + w / 2, which is 10 for any
  // w.
  EXPECT_FLOAT_EQ(x_of(config.icon_entity), -20);
  EXPECT_FLOAT_EQ(x_of(config.label_entity), 10);
}

TEST_F(ButtonTest, ReadingAgainLeavesNoOrphanChildren) {
  const json j{{"icon", "i"}, {"iconAtlas", "a"}, {"label", "ab"}};
  const core::Entity e = read(j);
  // The second read meets the children of the first. If those stayed, the button would have four
  // children while its config named two.
  ASSERT_TRUE(button_insert_from_json(world, e, j).has_value());
  const auto kids = children(e);
  // With the count fixed at two, the finds below prove that the children are exactly the ones the
  // config names.
  ASSERT_EQ(kids.size(), 2u);
  const auto& config = *world.get<ButtonConfig>(e);
  EXPECT_TRUE(std::find(kids.begin(), kids.end(), *config.icon_entity) != kids.end());
  EXPECT_TRUE(std::find(kids.begin(), kids.end(), *config.label_entity) != kids.end());
}

TEST_F(ButtonTest, ReadOnAMissingEntityInsertsNothing) {
  const core::Entity e = world.spawn_empty_entity();
  (void)world.world_despawn(e);
  auto r = button_insert_from_json(world, e, json::object());
  ASSERT_FALSE(r.has_value());
  // Any insert on a despawned entity would fail, so the component named in the text shows that the
  // transform is tried first and that the read stops there.
  EXPECT_EQ(r.error().text, "Failed to insert transform: EntityNotFound(" + e.debug_string() + ")");
}

TEST_F(ButtonTest, WrittenObjectsRoundTrip) {
  // These objects must already be in the writer's own form to compare equal: six-digit upper-case
  // colours, and numbers a float holds exactly, such as 15.5. The icon, iconAtlas and label keys
  // appear only when they were set, and an empty label counts as set.
  const std::vector<json> objects{
      json{{"color", "#FFFFFF"}, {"cornerRadius", 8.0}, {"fontSize", 14.0}, {"height", 32.0},
           {"hoverColor", "#F0F0F0"}, {"textColor", "#333333"}, {"type", "button"}, {"width", 60.0},
           {"x", 0.0}, {"y", 0.0}, {"zIndex", 1}},
      json{{"color", "#8000FF"}, {"cornerRadius", 4.0}, {"fontSize", 10.0}, {"height", 40.0},
           {"hoverColor", "#B3B3B3"}, {"icon", "plus"}, {"iconAtlas", "ui"}, {"label", "Кнопка"},
           {"textColor", "#AABBCC"}, {"type", "button"}, {"width", 120.0}, {"x", 15.5}, {"y", -3.0},
           {"zIndex", -3}},
      json{{"color", "#000000"}, {"cornerRadius", 0.0}, {"fontSize", 14.0}, {"height", 10.0},
           {"hoverColor", "#FF0000"}, {"label", ""}, {"textColor", "#010203"}, {"type", "button"},
           {"width", 10.0}, {"x", 1.0}, {"y", 2.0}, {"zIndex", 7}},
  };
  for (const json& j : objects) {
    const core::Entity e = read(j);
    EXPECT_EQ(*button_to_json(world, e), j);
    // The factory must give the same object as the free function, so a change to one has to reach
    // the other.
    EXPECT_EQ(*make_button_factory()->to_element_json(world, e), j);
  }
  // The single-precision product decides: 0.7 × 255 = 178.5 rounds to B3.
  EXPECT_EQ(button_color_hex({0.7f, 0.5f, 1.5f, 1}), "#B380FF");
  // Negative and NaN channels both become 00, and 0.2 × 255 = 51 becomes 33.
  EXPECT_EQ(button_color_hex({-0.3f, NAN, 0.2f, 1}), "#000033");
  // nlohmann::json keeps object keys sorted, so the text starts with color and not with type.
  EXPECT_TRUE(button_to_json(world, read(json::object()))->dump().starts_with("{\"color\""));
}

TEST_F(ButtonTest, WriterEdgeCases) {
  const core::Entity e = read(json{{"label", "go"}, {"x", 0.1}});
  // The position is stored as a float, so 0.1 comes back as the nearest single-precision value
  // widened to double.
  EXPECT_EQ((*button_to_json(world, e))["x"].get<double>(), 0.10000000149011612);
  // No label child: font size and colour fall back, the config label is written.
  (void)world.world_despawn(*world.get<ButtonConfig>(e)->label_entity);
  auto j = *button_to_json(world, e);
  EXPECT_EQ(j["label"], "go");
  EXPECT_EQ(j["fontSize"], 14.0);
  EXPECT_EQ(j["textColor"], "#333333");
  world.get_mut<core::Transform>(e)->x = NAN;
  // nlohmann::json turns NaN into null only when it prints, so the writer itself has to put a null
  // into the object for this to hold.
  EXPECT_TRUE((*button_to_json(world, e))["x"].is_null());
  world.get_mut<core::Transform>(e)->rotation = 0.7f;
  // A turned button is written like a straight one: the object carries x and y but no angle.
  EXPECT_FALSE(button_to_json(world, e)->contains("rotation"));
  *world.get_mut<Geometry>(e) = Geometry::sized(plugin_shape_element::GeometryKind::Rect, 300, 300);
  // A plain rectangle is not taken as the button's size, so the width falls back to the default 60
  // instead of 300.
  EXPECT_EQ((*button_to_json(world, e))["width"], 60.0);
  world.remove<Fill>(e);
  // Unlike a missing label child, a missing fill has no fallback: the writer returns no object at
  // all.
  EXPECT_FALSE(button_to_json(world, e).has_value());
  const core::Entity bare = world.spawn_empty_entity();
  EXPECT_FALSE(button_to_json(world, bare).has_value());
}

TEST_F(ButtonTest, ReplaceKeepsTheTransformAndRemoveTakesTheGroup) {
  const core::Entity e = read(json{{"icon", "i"}, {"iconAtlas", "a"}, {"label", "ab"}});
  *world.get_mut<core::Transform>(e) = {100, 50, 2, 2, 0.5f, 0};
  const auto old_kids = children(e);
  // The new JSON names no icon, so a single label replaces the two old children. Its x and y are
  // ignored because the entity already has a transform.
  ASSERT_TRUE(button_set_from_json(world, e, json{{"x", 0}, {"y", 0}, {"width", 120}, {"label", "cd"}}).has_value());
  EXPECT_EQ(*world.get<core::Transform>(e), (core::Transform{100, 50, 2, 2, 0.5f, 0}));
  EXPECT_EQ(world.get<Geometry>(e)->a, 120);
  EXPECT_EQ(world.get<core::BoundingBox>(e)->min_x, -60);
  for (auto k : old_kids) EXPECT_FALSE(world.alive(k));
  ASSERT_EQ(children(e).size(), 1u);
  // The replacement has already named its new label in the config, so the change hook must find
  // nothing to drop.
  button_on_changed(world, e);
  EXPECT_EQ(children(e).size(), 1u);

  // One extra child directly on the button and one below its label show how deep the removal
  // reaches.
  const core::Entity other = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(other, core::Parent{e}).has_value());
  const core::Entity grandchild = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(grandchild, core::Parent{children(e)[0]}).has_value());
  ASSERT_TRUE(button_remove(world, e).has_value());
  EXPECT_TRUE(world.alive(e));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "button");
  // Even the transform, which a replacement preserves, goes here; the entity itself and its type
  // name remain.
  EXPECT_FALSE(world.has<ButtonMarker>(e) || world.has<ButtonConfig>(e) || world.has<core::ElementMarker>(e) ||
               world.has<Geometry>(e) || world.has<Fill>(e) || world.has<Shadow>(e) ||
               world.has<core::BoundingBox>(e) || world.has<core::ZIndex>(e) || world.has<core::Transform>(e));
  // Direct children are despawned whoever added them, but the removal does not go down another
  // level, so the label's own child outlives the label.
  EXPECT_FALSE(world.alive(other));
  EXPECT_TRUE(world.alive(grandchild));

  const core::Entity gone = world.spawn_empty_entity();
  (void)world.world_despawn(gone);
  // Removing from an entity that no longer exists counts as done, whereas setting on it fails at
  // the transform, just as a first read does.
  EXPECT_TRUE(button_remove(world, gone).has_value());
  auto r = button_set_from_json(world, gone, json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("Failed to insert transform: "));
}

TEST_F(ButtonTest, ChangeHookDropsOnlyUnnamedChildren) {
  const core::Entity e = read(json{{"label", "a"}});
  const core::Entity stray = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(stray, core::Parent{e}).has_value());
  // The config decides which children belong. The stray is a real child of the button but is
  // neither its icon_entity nor its label_entity, so the hook despawns it.
  button_on_changed(world, e);
  EXPECT_FALSE(world.alive(stray));
  EXPECT_TRUE(world.alive(*world.get<ButtonConfig>(e)->label_entity));
}

// Adds the registered plugins to the world fixture and drives the render plugin by hand: a test
// edits the world or the pointer target, calls frame() and looks at what was written.
class ButtonPluginTest : public ButtonTest {
 protected:
  void SetUp() override {
    set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    register_button(set, scene::Tools::without);
    // This takes the last render plugin in the set, so the button has to be registered last. The
    // set keeps ownership, and the pointer is good only while the set holds the plugin.
    renderer = dynamic_cast<ButtonRenderPlugin*>(set.render_plugins.back().get());
    renderer->attach_world(world);
  }
  void frame(std::span<const core::Entity> claimed) { renderer->update_world(world, claimed); }
  // Needs a PointerTargetState among the world's resources, so a test that has taken it out must
  // not call this.
  void point_at(core::Entity e) { world.resources().get<core::PointerTargetState>()->target = e; }
  scene::PluginSet set;
  ButtonRenderPlugin* renderer = nullptr;
};

TEST_F(ButtonPluginTest, BehaviourCapabilitiesAndKeys) {
  const core::Entity button = read(json::object());
  const core::Entity shape = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(shape, Geometry::circle(3)).has_value());
  const auto* b = core::find_element_behavior(set.element_behaviors, world, button);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->keeps_aspect_ratio());
  EXPECT_EQ(b->handle_mode(), 1);
  EXPECT_EQ(*b->component_keys(0), std::vector<std::string_view>{"button"});
  // The argument makes no difference for a button: 0 and 7 give the same key.
  EXPECT_EQ(*b->component_keys(7), std::vector<std::string_view>{"button"});
  const auto* s = core::find_element_behavior(set.element_behaviors, world, shape);
  EXPECT_NE(s, b);
  EXPECT_EQ(scene::entity_capabilities(set.plugins, world, button), std::vector<std::string>{"button"});
  EXPECT_TRUE(scene::entity_capabilities(set.plugins, world, shape).empty());
  EXPECT_EQ(scene::find_plugin_for_entity(set.plugins, world, button)->id(), "button");
  EXPECT_EQ(set.components.element_type_component("button"), "button");
  EXPECT_EQ(*set.components.lookup("button")->element_component_keys(), std::vector<std::string_view>{"button"});

  // Without its marker the entity falls to the shape-element entry, and back.
  world.remove<ButtonMarker>(button);
  // The marker alone picks the entry. The other button components are still in place, yet both
  // answers change until the marker is back.
  EXPECT_FALSE(core::element_keeps_aspect_ratio(set.element_behaviors, world, button));
  EXPECT_EQ(core::element_handle_mode(set.element_behaviors, world, button), 0);
  ASSERT_TRUE(world.insert(button, ButtonMarker{}).has_value());
  EXPECT_TRUE(core::element_keeps_aspect_ratio(set.element_behaviors, world, button));
  EXPECT_EQ(button_watched_types(), std::vector<ecs::ComponentId>{ecs::component_id<ButtonMarker>()});
  // The render plugin is updated on exactly these changes, the same on every call.
  const ButtonRenderPlugin renderer;
  EXPECT_EQ(renderer.watched_component_types(), button_watched_types());
  EXPECT_EQ(renderer.watched_component_types(), renderer.watched_component_types());
}

TEST_F(ButtonPluginTest, BoundsAndHits) {
  const core::Entity e = read(json{{"x", 100}, {"y", 50}});
  // Computed anew on each call, because the transform changes between the checks.
  auto bounds = [&] { return *core::element_world_bounds(set.element_behaviors, world, e); };
  EXPECT_EQ(bounds(), (core::Rect{70, 34, 130, 66}));
  // The edge belongs to the button: its corner is (100 + 30, 50 + 16) = (130, 66).
  EXPECT_TRUE(core::element_hit_test(set.element_behaviors, world, e, 130, 66, 1));
  EXPECT_FALSE(core::element_hit_test(set.element_behaviors, world, e, 130.5f, 50, 1));
  EXPECT_FALSE(core::element_hit_test(set.element_behaviors, world, e, 100, 75, 1));
  world.get_mut<core::Transform>(e)->rotation = 0.0005f;
  // An angle this small counts as none. Turning the box would widen it by about 16 × 0.0005 =
  // 0.008 to each side, and the exact comparison would fail.
  EXPECT_EQ(bounds(), (core::Rect{70, 34, 130, 66}));
  world.get_mut<core::Transform>(e)->rotation = 1.5707964f;
  const core::Rect r = bounds();
  // A quarter turn swaps the half sizes: 100 ± 16 across and 50 ± 30 down. So the point (100, 75),
  // missed above when the box ended at 66, is hit below.
  EXPECT_NEAR(r.min_x, 84, 1e-3);
  EXPECT_NEAR(r.min_y, 20, 1e-3);
  EXPECT_NEAR(r.max_x, 116, 1e-3);
  EXPECT_NEAR(r.max_y, 80, 1e-3);
  EXPECT_TRUE(core::element_hit_test(set.element_behaviors, world, e, 100, 75, 1));
}

TEST_F(ButtonPluginTest, ApplySizeSizesTheButton) {
  const core::Entity e = read(json::object());
  core::element_apply_size(set.element_behaviors, world, e, 200, 100);
  // Setting a size keeps the corner radius at 8, unlike folding in a scale, which changes it.
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::rounded_rect(200, 100, 8));
  EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{-100, -50, 100, 50}));
}

TEST_F(ButtonPluginTest, ScaleFoldsIntoTheSize) {
  const core::Entity e = read(json::object());
  world.get_mut<core::Transform>(e)->scale_x = 2;
  world.get_mut<core::Transform>(e)->scale_y = 0.5f;
  std::vector<core::Entity> claimed{e};
  frame(claimed);
  // Each side takes its own factor, 60 × 2 and 32 × 0.5, and the radius takes their mean: 8 × (2 +
  // 0.5) / 2 = 10.
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::rounded_rect(120, 16, 10));
  EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{-60, -8, 60, 8}));
  // The shadow does not share the radius's factor of 1.25: offset and blur both come out at 0.48
  // of their defaults 1 and 4.
  EXPECT_NEAR(world.get<Shadow>(e)->offset_y, 0.48f, 1e-6);
  EXPECT_NEAR(world.get<Shadow>(e)->blur_radius, 1.92f, 1e-6);
  // The scale returns to 1 once it is in the size, or the next frame would fold it in again.
  EXPECT_EQ(world.get<core::Transform>(e)->scale_x, 1);

  struct Case {
    float sx, sy;
    bool folded;
  };
  // A scale within about 0.001 of 1 is left alone. A negative one folds by its absolute value, so
  // -1 leaves the width at 60, which is why the test asks the tracker, and not the size alone,
  // whether a fold happened.
  for (const auto& c : std::vector<Case>{{1.0005f, 0.9995f, false}, {1.001f, 1, true}, {-1, 1, true}}) {
    const core::Entity b = read(json::object());
    world.get_mut<core::Transform>(b)->scale_x = c.sx;
    world.get_mut<core::Transform>(b)->scale_y = c.sy;
    // Reading the button has already written its geometry, so the tracker is cleared to leave only
    // what the frame changes.
    world.tracker() = {};
    std::vector<core::Entity> one{b};
    frame(one);
    const auto* changed = world.tracker().tracker_set_for_type(ecs::component_id<Geometry>());
    EXPECT_EQ(changed != nullptr && changed->contains(b), c.folded) << c.sx;
    EXPECT_EQ(world.get<Geometry>(b)->a, 60.0f * (c.folded ? std::fabs(c.sx) : 1.0f)) << c.sx;
  }
  // A geometry that is not a rounded rectangle carries no size to fold into.
  const core::Entity odd = read(json::object());
  *world.get_mut<Geometry>(odd) = Geometry::circle(5);
  world.get_mut<core::Transform>(odd)->scale_x = 3;
  std::vector<core::Entity> one{odd};
  frame(one);
  EXPECT_EQ(world.get<core::Transform>(odd)->scale_x, 3);
  EXPECT_EQ(*world.get<core::BoundingBox>(odd), (core::BoundingBox{-30, -16, 30, 16}));
}

TEST_F(ButtonPluginTest, HoverFollowsThePointerTargetAlone) {
  const core::Entity a = read(json{{"color", "#0000FF"}, {"hoverColor", "#FF0000"}});
  const core::Entity b = read(json{{"color", "#00FF00"}, {"hoverColor", "#FF0000"}});
  std::vector<core::Entity> claimed{a, b};
  frame(claimed);  // the first run scans the world
  EXPECT_FALSE(renderer->full_scan_pending());
  // The first frame has also taken in the current target, so nothing is left to do until the
  // target changes.
  EXPECT_FALSE(renderer->wants_update());
  const Color blue{0, 0, 1, 1}, red{1, 0, 0, 1}, green{0, 1, 0, 1};

  struct Step {
    std::optional<core::Entity> target;
    Color a, b;
  };
  // The second step goes straight from a to b, so one frame must both restore a and colour b. The
  // last step hovers a again after a frame with no target.
  for (const auto& step : std::vector<Step>{{a, red, green}, {b, blue, red}, {std::nullopt, blue, green}, {a, red, green}}) {
    // A default Entity stands for no target.
    point_at(step.target.value_or(core::Entity{}));
    // Asked before the frame, since the frame takes in the new target and the answer turns false.
    EXPECT_TRUE(renderer->wants_update());
    frame(claimed);
    EXPECT_FALSE(renderer->wants_update());
    EXPECT_EQ(world.get<Fill>(a)->color, step.a);
    EXPECT_EQ(world.get<Fill>(b)->color, step.b);
    // The writer reports the normal colour whatever shows.
    EXPECT_EQ((*button_to_json(world, a))["color"], "#0000FF");
    EXPECT_EQ((*button_to_json(world, b))["color"], "#00FF00");
  }
  // Hovering again with the colour already shown writes nothing.
  world.tracker() = {};
  frame(claimed);
  // The target is still a, whose fill is already red. A null set means that no change of a Fill
  // has been recorded since the tracker was cleared.
  EXPECT_EQ(world.tracker().tracker_set_for_type(ecs::component_id<Fill>()), nullptr);
}

TEST_F(ButtonPluginTest, NoPointerStateTouchesNoFill) {
  // With the pointer resource gone the plugin must neither fail nor keep asking for updates.
  world.resources().take<core::PointerTargetState>();
  const core::Entity a = read(json{{"hoverColor", "#FF0000"}});
  std::vector<core::Entity> claimed{a};
  frame(claimed);
  EXPECT_EQ(world.get<Fill>(a)->color, (Color{1, 1, 1, 1}));
  EXPECT_FALSE(renderer->wants_update());
}

TEST_F(ButtonPluginTest, LayoutFollowsTheCurrentCaption) {
  const core::Entity e = read(json{{"icon", "i"}, {"iconAtlas", "a"}, {"label", "ab"}, {"fontSize", 10}});
  // Copied by value, so the child entities used below do not depend on where the component is
  // stored.
  const auto config = *world.get<ButtonConfig>(e);
  world.get_mut<TextContent>(*config.label_entity)->text = "";
  std::vector<core::Entity> claimed{e};
  frame(claimed);
  // The frame's layout counts an empty caption as 0 wide, not 1 like the box of a freshly read
  // one: 16 + 4 + 0 = 20 starts at -10 and puts the icon at -2. A width of 1 would give -2.5.
  EXPECT_FLOAT_EQ(x_of(config.icon_entity), -2);
  EXPECT_FLOAT_EQ(x_of(config.label_entity), 10);
  // The config still says ab. The layout goes by the text and font size in the child's
  // TextContent, so editing those is enough to move the icon.
  world.get_mut<TextContent>(*config.label_entity)->text = "Кнопка";
  world.get_mut<TextContent>(*config.label_entity)->font_size = 14;
  frame(claimed);
  // Caption 0.6 × 14 × 6 = 50.4 wide: start −35.2.
  EXPECT_NEAR(x_of(config.icon_entity), -27.2f, 1e-4);
  EXPECT_NEAR(x_of(config.label_entity), 10, 1e-4);
}

}  // namespace
}  // namespace tarvel::plugin_button
