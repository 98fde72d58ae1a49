// The preview pass: the card's children by slot, their replace-when-different upkeep, the
// kinds, the badge's counter-scale, removal and the activation payload.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/plugins/iframe-element/factory.hpp"
#include "tarvel/plugins/iframe-element/layout.hpp"
#include "tarvel/plugins/iframe-element/preview.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

using nlohmann::json;
using plugin_image_element::ImageSource;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

// Checks the card's measurements as plain arithmetic, then runs the plugin over a small world and
// reads back the child entities it made. A pass learns what to do from the world's change tracker,
// so tests alter a component, run one pass and compare the children with the expected sizes. Most
// expected numbers are fractions of the card's smaller side, 340 for the default card of 480 by
// 340. The last test builds the click payload directly, with no plugin pass.
TEST(EmbedLayout, TheDefaultCardAndTheCaptionBounds) {
  const EmbedLayout l = embed_layout(480, 340);
  EXPECT_FLOAT_EQ(l.m, 340);
  EXPECT_FLOAT_EQ(l.u, 8.5f);
  EXPECT_FLOAT_EQ(l.pad, 8.5f);
  // 64.6 is 0.19 × 340. The body takes what the caption and the padding on both sides leave: 340 −
  // 17 − 64.6 = 258.4 high and 480 − 17 = 463 wide.
  EXPECT_FLOAT_EQ(l.cap, 64.6f);
  EXPECT_FLOAT_EQ(l.body_w, 463);
  EXPECT_FLOAT_EQ(l.body_h, 258.4f);
  // Positions are relative to the card's centre with y growing downwards: the body starts at −170
  // + 8.5 = −161.5, and half its height further down is −32.3.
  EXPECT_FLOAT_EQ(l.body_y, -32.3f);
  EXPECT_FLOAT_EQ(l.badge, 51);
  EXPECT_FLOAT_EQ(l.fs, 14);
  // 0.19 × 200 would be 38, so the lower bound of 54 applies; at 1000 the plain fraction, 190,
  // lies within the bounds.
  EXPECT_FLOAT_EQ(caption_height(200), 54);
  EXPECT_FLOAT_EQ(caption_height(1000), 190);
  EXPECT_FLOAT_EQ(caption_height(100), 32) << "crossed bounds: the upper one wins";
}

// World and plugin live for one test, so the plugin's record of children carries over between
// passes of that test only.
struct Pass : ::testing::Test {
  core::World world;
  IframeRenderPlugin plugin;
  core::Entity embed(json map) {
    const core::Entity e = world.spawn_empty_entity();
    // A call with {} hands over a null json: contains() is false for it, and the index assignment
    // turns it into an object. The url check therefore also covers embeds described by nothing at
    // all.
    if (!map.contains("url")) map["url"] = "https://site.example/page";
    EXPECT_TRUE(read_embed(world, e, map));
    return e;
  }
  // Looks in the plugin's own record, not in the world; a slot the embed does not use gives
  // nullopt.
  std::optional<core::Entity> child(core::Entity e, IframeSlot slot) {
    auto it = plugin.owned_children().find({e, slot});
    if (it == plugin.owned_children().end()) return std::nullopt;
    return it->second;
  }
  // Null means either that the slot has no child or that the child lacks the component, so a test
  // for an absent outline should also know that the child exists. The pointer leads into the
  // world's storage: fetch it again after a pass.
  template <class T>
  const T* part(core::Entity e, IframeSlot slot) {
    const auto c = child(e, slot);
    return c ? world.get<T>(*c) : nullptr;
  }
  // The slot must hold a text box, because the pointer is dereferenced unchecked.
  std::string text(core::Entity e, IframeSlot slot) {
    return plugin_text::blocks_to_plain_text(part<plugin_text::TextBoxContent>(e, slot)->blocks);
  }
  // Counts the marked entities in the world itself, so children that the plugin has dropped from
  // its record but not despawned still show up.
  std::size_t children() {
    std::size_t n = 0;
    world.view<IframeOwned>().each([&](core::Entity, const IframeOwned&) { ++n; });
    return n;
  }
  // Clearing the tracker after the pass makes the next one see only what the test changes in
  // between. Tests that inspect what a pass wrote call update_world directly instead.
  void frame() {
    plugin.update_world(world, {});
    world.tracker() = {};
  }
};

TEST_F(Pass, TheDefaultSiteCard) {
  const core::Entity e = embed({{"title", ""}, {"provider", "Site"}});
  frame();
  // The seven are card, body, badge, badge icon, pupil, title and subtitle.
  EXPECT_EQ(children(), 7u) << "no image, no favicon";
  EXPECT_FALSE(child(e, IframeSlot::Image));
  EXPECT_EQ(*part<Geometry>(e, IframeSlot::Body), Geometry::rounded_rect(463, 258.4f, 0.016f * 340));
  // The outline and shadow scale with the smaller side: 0.003, 0.008 and 0.018 times 340.
  EXPECT_FLOAT_EQ(part<plugin_shape_element::Stroke>(e, IframeSlot::Card)->width, 1.02f);
  EXPECT_FLOAT_EQ(part<plugin_shape_element::Shadow>(e, IframeSlot::Card)->offset_y, 2.72f);
  EXPECT_FLOAT_EQ(part<plugin_shape_element::Shadow>(e, IframeSlot::Card)->blur_radius, 6.12f);
  EXPECT_EQ(part<Geometry>(e, IframeSlot::Badge)->kind, GeometryKind::Circle);
  EXPECT_FLOAT_EQ(part<Geometry>(e, IframeSlot::Badge)->a, 25.5f);
  EXPECT_EQ(part<Geometry>(e, IframeSlot::BadgeIcon)->kind, GeometryKind::Ellipse);
  EXPECT_TRUE(child(e, IframeSlot::Pupil));
  // An empty title falls back to the url.
  EXPECT_EQ(text(e, IframeSlot::Title), "https://site.example/page");
  EXPECT_EQ(text(e, IframeSlot::Subtitle), "Site");
  const auto* title = part<plugin_text::TextBoxContent>(e, IframeSlot::Title);
  // Font sizes follow the caption height of 64.6: 0.22 of it for the title and 0.16 for the
  // subtitle.
  EXPECT_FLOAT_EQ(title->base_font_size, 14.212f);
  EXPECT_FLOAT_EQ(part<plugin_text::TextBoxContent>(e, IframeSlot::Subtitle)->base_font_size, 10.336f);
  // The left edge is 17 in from −240 and the box is 446 wide, so its centre comes to 0.
  EXPECT_FLOAT_EQ(part<core::Transform>(e, IframeSlot::Subtitle)->x, 2 * 8.5f - 240 + (480 - 34) / 2.0f);
  // Walks every slot value and skips the unused ones, so that the rules for children hold for
  // whichever slots are filled.
  for (std::uint8_t s = 0; s < kIframeSlotCount; ++s) {
    const auto c = child(e, IframeSlot(s));
    if (!c) continue;
    EXPECT_TRUE(world.has<core::NonSelectable>(*c));
    EXPECT_EQ(world.get<core::Parent>(*c)->entity, e);
    EXPECT_FALSE(world.has<core::ElementMarker>(*c));
  }
  EXPECT_EQ(world.get<core::ClickAction>(e)->action, "iframe_activate");
}

TEST_F(Pass, TheFaviconAndThePreviewShareTheImageChild) {
  const core::Entity e = embed({{"favicon_url", "https://site.example/icon.png"}});
  frame();
  const core::Entity image = *child(e, IframeSlot::Image);
  const ImageSource& icon = *part<ImageSource>(e, IframeSlot::Image);
  // Without a preview the favicon stands in the body at 0.36 of its height, 0.36 × 258.4 = 93.024,
  // with corners of 0.16 of that size.
  EXPECT_FLOAT_EQ(icon.width, 93.024f);
  EXPECT_NEAR(icon.corner_radius, 14.88f, 0.01f);
  // The small favicon is 14 wide and starts 17 in from the left edge: −240 + 17 + 7 = −216.
  EXPECT_FLOAT_EQ(part<core::Transform>(e, IframeSlot::Favicon)->x, -216);
  EXPECT_FLOAT_EQ(part<core::Transform>(e, IframeSlot::Favicon)->y, 150.62f);
  EXPECT_FLOAT_EQ(part<ImageSource>(e, IframeSlot::Favicon)->width, 14);
  // The subtitle gives up 22.5 of its width to the favicon: 14 for the icon and 8.5 for the gap.
  EXPECT_FLOAT_EQ(part<plugin_text::TextBoxContent>(e, IframeSlot::Subtitle)->box_width, 480 - 34 - 22.5f);
  // The preview replaces the enlarged favicon and fills the whole body, 463 by 258.4, with the
  // body's corner radius.
  embed_apply_preview_patch(world, std::vector{e}, json{{"preview_url", "https://site.example/p.png"}});
  frame();
  EXPECT_EQ(*child(e, IframeSlot::Image), image) << "the same child";
  EXPECT_EQ(*part<ImageSource>(e, IframeSlot::Image),
            (ImageSource{"https://site.example/p.png", "", "", 463, 258.4f, 0.016f * 340}));
  // The bounds must grow with the picture; they are half the new size on each side of the child's
  // centre.
  EXPECT_EQ(*part<core::BoundingBox>(e, IframeSlot::Image), (core::BoundingBox{-231.5f, -129.2f, 231.5f, 129.2f}));
}

TEST_F(Pass, KindsSwapGlyphsAndZFollowsTheEmbed) {
  // Starting from a video makes the glyph change in both directions, so the outline and pupil are
  // first added and then taken away.
  const core::Entity e = embed({{"kind", "video"}});
  frame();
  EXPECT_EQ(part<Geometry>(e, IframeSlot::BadgeIcon)->kind, GeometryKind::Triangle);
  // A quarter turn, π/2 radians.
  EXPECT_FLOAT_EQ(part<core::Transform>(e, IframeSlot::BadgeIcon)->rotation, 1.5707964f);
  EXPECT_FALSE(child(e, IframeSlot::Pupil));
  ASSERT_TRUE(set_embed(world, e, json{{"url", "u"}, {"kind", "site"}}));
  frame();
  EXPECT_TRUE(part<plugin_shape_element::Stroke>(e, IframeSlot::BadgeIcon));
  EXPECT_TRUE(child(e, IframeSlot::Pupil));
  ASSERT_TRUE(set_embed(world, e, json{{"url", "u"}, {"kind", "video"}}));
  frame();
  // The outline belongs to the site glyph alone; left on the child, it would be drawn around the
  // triangle.
  EXPECT_FALSE(part<plugin_shape_element::Stroke>(e, IframeSlot::BadgeIcon));
  EXPECT_FALSE(child(e, IframeSlot::Pupil));
  ASSERT_TRUE(world.insert(e, core::ZIndex{7, core::kNormalLayer}));
  frame();
  EXPECT_EQ(part<core::ZIndex>(e, IframeSlot::Card)->z, 7);
  // The card takes the embed's own z and the badge icon lies 4 above it, hence 7 + 4 = 11.
  EXPECT_EQ(part<core::ZIndex>(e, IframeSlot::BadgeIcon)->z, 11);
  // At the largest 32-bit value, adding 4 would overflow, so the sum has to stop at the maximum.
  ASSERT_TRUE(world.insert(e, core::ZIndex{2147483647, core::kNormalLayer}));
  frame();
  EXPECT_EQ(part<core::ZIndex>(e, IframeSlot::BadgeIcon)->z, 2147483647) << "saturated";
}

TEST_F(Pass, TheBadgeStaysRoundAndAMoveOnlyRenewsTheAction) {
  const core::Entity e = embed({{"scale", {2, 1}}});
  frame();
  // The badge takes the inverse of the embed's scale, 1/2 by 1, which cancels the stretch
  // inherited from its parent.
  EXPECT_FLOAT_EQ(part<core::Transform>(e, IframeSlot::Badge)->scale_x, 0.5f);
  EXPECT_FLOAT_EQ(part<core::Transform>(e, IframeSlot::Badge)->scale_y, 1);
  world.get_mut<core::Transform>(e)->x += 10;
  world.tracker().mark_changed<core::Transform>(e);
  const float before = world.get<core::ClickAction>(e)->payload->get()["centerX"].get<float>();
  // Not frame(), which would clear the tracker that the checks below read.
  plugin.update_world(world, {});
  EXPECT_FLOAT_EQ(world.get<core::ClickAction>(e)->payload->get()["centerX"].get<float>(), before + 10);
  const auto& tracker = world.tracker();
  for (const auto& [key, c] : plugin.owned_children()) EXPECT_FALSE(tracker.fully_changed.contains(c));
  // The one changed transform is the embed's own, marked above; the children follow through their
  // parent without being written.
  EXPECT_TRUE(tracker.changed_entities_for_types(std::array{ecs::component_id<core::Transform>()}).size() == 1u);
  EXPECT_EQ(badge_scale(world, e).first, 0.5f);
  // The inverse would be 20000, so a scale this close to zero yields 1 instead.
  world.get_mut<core::Transform>(e)->scale_x = 0.00005f;
  EXPECT_EQ(badge_scale(world, e), (std::pair{1.0f, 1.0f}));
}

TEST_F(Pass, AnUnchangedEmbedWritesNothing) {
  const core::Entity e = embed({{"favicon_url", "f"}, {"preview_url", "p"}});
  frame();
  // Forces the full pass over all embeds, so the empty result comes from comparing values and not
  // from skipping the embed.
  world.tracker().everything_changed = true;
  plugin.update_world(world, {});
  std::vector<core::Entity> written;
  world.tracker().changed_entities_for_types(
      std::array{ecs::component_id<core::Transform>(), ecs::component_id<Geometry>(),
                 ecs::component_id<plugin_shape_element::Fill>(), ecs::component_id<core::BoundingBox>(),
                 ecs::component_id<ImageSource>(), ecs::component_id<plugin_text::TextBoxContent>(),
                 ecs::component_id<core::ZIndex>(), ecs::component_id<plugin_shape_element::Stroke>()},
      written);
  EXPECT_TRUE(written.empty()) << "the site glyph's outline is kept too";
  // Without an icon child, the empty list would say nothing about the outline.
  EXPECT_TRUE(child(e, IframeSlot::BadgeIcon));
}

TEST_F(Pass, RemovalAndDespawnsTakeTheChildren) {
  const core::Entity a = embed({});
  const core::Entity b = embed({});
  frame();
  EXPECT_EQ(children(), 14u);
  // Removing the component leaves the entity alive, so the plugin must notice the lost embed, drop
  // its 7 children and withdraw the click action.
  ASSERT_TRUE(make_iframe_source_factory()->remove(world, a));
  frame();
  EXPECT_EQ(children(), 7u);
  EXPECT_FALSE(world.has<core::ClickAction>(a));
  EXPECT_FALSE(plugin.known_embeds().contains(a));
  // The embed alone, its children left behind: the full pass's orphan cleanup takes them.
  ASSERT_TRUE(world.world_despawn(b));
  frame();
  EXPECT_EQ(children(), 0u);
  const core::Entity c = embed({});
  frame();
  // Here the children go together with the embed, and the pass has to cope with recorded children
  // that are already dead.
  core::despawn_recursive(world, c);
  frame();
  EXPECT_EQ(children(), 0u);
}

TEST_F(Pass, APartDespawnedByAnotherIsMadeAgain) {
  const core::Entity e = embed({});
  frame();
  const core::Entity body = *child(e, IframeSlot::Body);
  ASSERT_TRUE(world.world_despawn(body));
  frame();
  ASSERT_TRUE(child(e, IframeSlot::Body));
  EXPECT_NE(*child(e, IframeSlot::Body), body);
  EXPECT_EQ(part<Geometry>(e, IframeSlot::Body)->kind, GeometryKind::RoundedRect);
  // Still seven: the new body takes the lost one's place and the other parts are not made twice.
  EXPECT_EQ(children(), 7u);
}

TEST(Activation, SurfaceAndPayload) {
  struct Row {
    float w, h;
    std::array<float, 4> rect;
    float viewport_h;
  };
  // The rectangle is the body as fractions of the card. For 480 by 340, x is 8.5 / 480, y is 8.5 /
  // 340, the width 463 / 480 and the height 258.4 / 340. The viewport is 1280 wide in the body's
  // proportions: 1280 × 258.4 / 463 = 714.367.
  const Row rows[] = {
      {480, 340, {0.01770833f, 0.025f, 0.9645833f, 0.76f}, 714.3672f},
      {480, 360, {0.01875f, 0.025f, 0.9625f, 0.76f}, 758.026f},
      {4000, 200, {0.00125f, 0.025f, 0.9975f, 0.68f}, 43.62907f},
      {300, 1000, {0.025f, 0.0075f, 0.95f, 0.795f}, 3570.526f},
  };
  for (const Row& row : rows) {
    core::World world;
    const core::Entity e = world.spawn_empty_entity();
    ASSERT_TRUE(read_embed(world, e, json{{"url", "u"}, {"embed_url", "v"}, {"width", row.w}, {"height", row.h},
                                          {"preview_object_key", "k"}, {"scale", {-2, 1}}}));
    const json p = iframe_activate_action(world, e, *world.get<IframeSource>(e)).payload->get();
    EXPECT_NEAR(p["surface_rect"]["x"].get<double>(), row.rect[0], 1e-6) << row.w;
    EXPECT_NEAR(p["surface_rect"]["y"].get<double>(), row.rect[1], 1e-6) << row.w;
    EXPECT_NEAR(p["surface_rect"]["width"].get<double>(), row.rect[2], 1e-6) << row.w;
    EXPECT_NEAR(p["surface_rect"]["height"].get<double>(), row.rect[3], 1e-6) << row.w;
    EXPECT_EQ(p["surface_viewport"]["width"], 1280.0);
    EXPECT_NEAR(p["surface_viewport"]["height"].get<double>(), row.viewport_h, 1e-3) << row.w;
    // The payload's width is the size on the board, so the mirrored scale of −2 counts as 2 here,
    // while scaleX keeps its sign.
    EXPECT_EQ(p["width"], 2 * row.w);
    EXPECT_EQ(p["scaleX"], -2.0);
    EXPECT_EQ(p["external_url"], "u");
    EXPECT_EQ(p["embed_url"], "v");
    // The object key "k" alone does not count as a preview.
    EXPECT_EQ(p["has_preview"], false);
    EXPECT_EQ(p["entity"], e.to_bits());
  }
}

}  // namespace
}  // namespace tarvel::plugin_iframe_element
