// Notes and stacks as the select tool and the host see them: hit areas,
// selection frames, resizing and where text editing goes.
#include <cmath>
#include <string>
#include <vector>

#include "board.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/behavior.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace sticker_test;
using core::Rect;
using core::Vec2;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_sticker::ReactionEntry;
using plugin_text::TextBoxContent;

// Looks behaviours up the way the host does, by the entity's components and the order of the
// registered entries, and hands out copies of the transform and box.
struct BehaviorBoard : Board {
  const core::ElementBehavior& of(core::Entity e) const {
    const auto* b = core::find_element_behavior(set.element_behaviors, world, e);
    EXPECT_NE(b, nullptr);
    return *b;
  }
  core::Transform t(core::Entity e) const { return get<core::Transform>(e); }
  core::BoundingBox box(core::Entity e) const { return get<core::BoundingBox>(e); }
  // Builds a stack from bare components instead of through the factory, so it has no title until a
  // test links one. The box is centred on the entity.
  core::Entity stack(float w, float h) {
    const auto e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, plugin_sticker::StickerStackMarker{});
    (void)world.insert(e, plugin_sticker::StickerStack{"#FFF7AE", w, h});
    return e;
  }
};

// Checks points just inside and just outside each limit of the hit area, then the same for a badge
// that lies beyond it.
TEST(StickerBehavior, HitAreaReachesBelowTheNote) {
  BehaviorBoard b;
  const auto e = b.spawn(json::object());
  const auto& beh = b.of(e);
  // Margin 4.8 on three sides; 30 screen pixels below.
  struct Case { Vec2 p; float zoom; bool hit; };
  // The default note is 160 by 180, so its edges are 80 and 90 from the centre. Sideways the limit
  // is 84.8: 84.7 hits and 84.9 misses. The lower band is fixed on screen, so at zoom 0.5 its 30
  // pixels are 60 world units: 59 below the edge hits and 61 misses.
  for (const Case& c : std::vector<Case>{{{0, 90 + 29}, 1, true}, {{0, 90 + 31}, 1, false}, {{84.7f, 0}, 1, true},
                                         {{84.9f, 0}, 1, false}, {{0, -94.7f}, 1, true}, {{0, 90 + 59}, 0.5f, true},
                                         {{0, 90 + 61}, 0.5f, false}}) {
    EXPECT_EQ(beh.contains_point(c.p, b.t(e), b.box(e), c.zoom), c.hit) << c.p.x << "," << c.p.y << " @" << c.zoom;
  }
  // A badge below the band widens the hit area down to its bottom.
  const auto badge = b.world.spawn_empty_entity();
  (void)b.world.insert(badge, core::Transform{100, 140, 1, 1, 0, 0});
  (void)b.world.insert(badge, Geometry::rounded_rect(40, 20, 4));
  // The badge is centred at 100,140 and 20 high, so it ends at y 150. Both probes have x 110,
  // outside the note's own margin, so the hit can come only from the badge.
  b.world.get_mut<plugin_sticker::StickerReactionLink>(e)->badges.emplace_back("x", badge);
  EXPECT_TRUE(beh.hit_test({110, 145}, b.t(e), b.box(e), b.world, e, 1));
  EXPECT_FALSE(beh.hit_test({110, 151}, b.t(e), b.box(e), b.world, e, 1));
  EXPECT_EQ(beh.handle_mode(), 1);
  EXPECT_TRUE(beh.keeps_aspect_ratio() && beh.resizes_box() && beh.has_text());
}

// No frames are run here, so no badge entities exist: the frame has to work out the row from the
// reaction entries alone.
TEST(StickerBehavior, SelectionFrameMakesRoomForTheBadgeRow) {
  // The expected depth is 30 times a factor below 1: 30 × 288 / 460 is about 18.8 for the large
  // note and 30 × 138 / 328 about 12.6 for the small one. Twelve entries on one emoji raise the
  // divisor from 460 to 468, so a longer count makes the extension slightly smaller.
  struct Case {
    const char* name;
    float w, h;
    int emoji;        // distinct emoji, one entry each
    int first_count;  // entries of the first emoji
    float extension;  // below the note
  };
  // Without reactions the frame keeps the same margin on every side: the reaction button
  // hangs below only under the pointer.
  for (const Case& c : std::vector<Case>{{"no reactions", 160, 180, 0, 0, 4.8f},
                                         {"six emoji", 300, 300, 6, 1, 30.0f * 288.0f / 460.0f},
                                         {"one emoji at twelve", 300, 300, 6, 12, 30.0f * 288.0f / 468.0f},
                                         {"compact: every badge 40", 150, 100, 6, 12, 30.0f * 138.0f / 328.0f}}) {
    BehaviorBoard b;
    const auto e = b.spawn(json{{"width", c.w}, {"height", c.h}});
    auto& r = b.world.get_mut<plugin_sticker::StickerReactions>(e)->entries;
    for (int i = 0; i < c.emoji; ++i) {
      // Different users on the same emoji raise its count without adding another badge.
      const int n = i == 0 ? c.first_count : 1;
      for (int k = 0; k < n; ++k) r.push_back(ReactionEntry{"e" + std::to_string(i), "u" + std::to_string(k), ""});
    }
    const auto frame = *b.of(e).selection_frame(b.t(e), b.box(e), b.world, e);
    // The margin is 3% of the shorter side but at least 4: 4.8 for 160 by 180, while 150 by 100
    // would give 3 and is raised to 4.
    const float m = std::max(0.03f * std::min(c.w, c.h), 4.0f);
    EXPECT_NEAR(frame.rect.min_x, -c.w / 2 - m, 1e-4) << c.name;
    EXPECT_NEAR(frame.rect.max_y - c.h / 2, c.extension, 0.01) << c.name;
  }
}

// The text grows by the mean of the width and height ratios. From 160 by 180 to 320 by 180 these
// are 2 and 1, so the factor is 1.5 and the 16-unit font becomes 24.
TEST(StickerBehavior, ResizingScalesTheText) {
  struct Case { float w, h, factor; };
  for (const Case& c : std::vector<Case>{{320, 360, 2.0f}, {320, 180, 1.5f}}) {
    BehaviorBoard b;
    const auto e = b.spawn(json{{"text", "a"}});
    const auto& beh = b.of(e);
    EXPECT_TRUE(beh.apply_bounds(Rect{0, 0, c.w, c.h}, true, b.world, e));
    const auto& box = b.get<TextBoxContent>(e);
    EXPECT_FLOAT_EQ(box.authored_base_font_size, 16.0f * c.factor);
    EXPECT_FLOAT_EQ(box.base_font_size, 16.0f * c.factor);
    // The new bounds start at 0,0, yet the stored box stays centred on the entity.
    EXPECT_EQ(b.box(e), (core::BoundingBox{-c.w / 2, -c.h / 2, c.w / 2, c.h / 2}));
    // The text inset is 7% of the shorter side and at least 8. At 320 by 180 it is 12.6, leaving a
    // text width of 294.8, and the shadow blur of 15% is 27.
    const float q = std::max(0.07f * std::min(c.w, c.h), 8.0f);
    EXPECT_FLOAT_EQ(box.box_width, c.w - 2 * q);
    EXPECT_FLOAT_EQ(b.get<plugin_shape_element::Shadow>(e).blur_radius, 0.15f * std::min(c.w, c.h));
  }
  BehaviorBoard b;
  const auto e = b.spawn(json::object());
  (void)b.world.insert(e, Geometry::ellipse(10, 10));
  // With an ellipse in place of the note's rectangle the resize is refused as a whole: the box
  // keeps its default size.
  EXPECT_FALSE(plugin_sticker::sticker_apply_size(b.world, e, 300, 300));
  EXPECT_EQ(b.box(e), (core::BoundingBox{-80, -90, 80, 90}));
}

// The steps share one stack, so their order matters: the resize changes its size, and the box is
// set back to 100 by 100 before the title is tested.
TEST(StickerBehavior, StackBoundsSizeAndTitle) {
  BehaviorBoard b;
  const auto s = b.stack(100, 100);
  const auto& beh = b.of(s);
  // The box reaches 50 from the centre. The bounds go 14 past it at the left, right and bottom,
  // and 41 at the top.
  const Rect r = beh.world_bounds(b.t(s), b.box(s));
  EXPECT_NEAR(r.min_x, -64, 1e-3);
  EXPECT_NEAR(r.max_x, 64, 1e-3);
  EXPECT_NEAR(r.min_y, -91, 1e-3);
  EXPECT_NEAR(r.max_y, 64, 1e-3);
  EXPECT_TRUE(beh.contains_point({0, -90}, b.t(s), b.box(s), 1));
  EXPECT_FALSE(beh.contains_point({0, 65}, b.t(s), b.box(s), 1));

  EXPECT_TRUE(beh.apply_bounds(Rect{0, 0, 10, 20}, true, b.world, s));
  // Each side has a floor of 32, so both 10 and 20 are raised to it.
  EXPECT_EQ(b.get<plugin_sticker::StickerStack>(s).width, 32.0f);
  EXPECT_EQ(b.get<plugin_sticker::StickerStack>(s).height, 32.0f);

  // A pointer outside the title band starts nothing; inside, the title is edited.
  const auto title = b.world.spawn_empty_entity();
  (void)b.world.insert(title, plugin_text::text_box_content_new(100));
  // The hand-built stack has no title link, and text editing finds the title through this slot.
  plugin_sticker::StickerStackVisualLink link;
  link.slots[plugin_sticker::kTitleSlot] = title;
  (void)b.world.insert(s, link);
  (void)b.world.insert(s, core::BoundingBox{-50, -50, 50, 50});
  beh.begin_text_edit(b.world, s, Vec2{50, 50});  // the box centre: below the title
  EXPECT_FALSE(b.get<TextBoxContent>(title).is_editing);
  const Rect band = plugin_sticker::stack_title_rect(100, 100);
  // The band is measured from the stack's centre, but the pointer from the box's top-left corner.
  // Adding 50 converts between them, and 5 more steps inside the band.
  beh.begin_text_edit(b.world, s, Vec2{50 + band.min_x + 5, 50 + band.min_y + 5});
  EXPECT_TRUE(b.get<TextBoxContent>(title).is_editing);
}

// With the filter on for user "me", a note opens for editing unless its owner is a different,
// non-empty id.
TEST(StickerBehavior, PrivacyKeepsOtherUsersNotesClosed) {
  struct Case { const char* name; std::optional<std::string> owner; bool edits; };
  for (const Case& c : std::vector<Case>{{"no owner", std::nullopt, true},
                                         {"empty owner", std::string(), true},
                                         {"own note", std::string("me"), true},
                                         {"another user's", std::string("them"), false}}) {
    BehaviorBoard b;
    b.world.resources().insert(core::PrivacyFilter{"me", true});
    const auto e = b.spawn(json::object());
    // A note spawned without an author id gets no owner component, so the first case really tests
    // its absence.
    if (c.owner) (void)b.world.insert(e, core::EntityOwner{*c.owner});
    // A refusal shows only in is_editing staying false.
    b.of(e).begin_text_edit(b.world, e, Vec2{10, 10});
    EXPECT_EQ(b.get<TextBoxContent>(e).is_editing, c.edits) << c.name;
  }
}

// Lookup takes the first entry that matches, so registration must put the sticker entries ahead of
// those already in the set, with the stack first.
TEST(StickerBehavior, AStackMatchesBeforeANoteAndBothBeforeEarlierEntries) {
  auto set = scene::plugin_set_new();
  const auto anything = std::make_shared<const core::ElementBehavior>();
  // This entry accepts any entity. If the sticker entries were appended after it, neither could be
  // reached.
  set.element_behaviors.push_back({[](const core::World&, core::Entity) { return true; }, anything});
  plugin_sticker::register_sticker(set, scene::Tools::without);
  ASSERT_EQ(set.element_behaviors.size(), 3u);
  core::World world;
  // Carries both markers, so both sticker entries match and the order alone decides.
  const auto both = world.spawn_empty_entity();
  (void)world.insert(both, plugin_sticker::StickerMarker{});
  (void)world.insert(both, plugin_sticker::StickerStackMarker{});
  const auto note = world.spawn_empty_entity();
  (void)world.insert(note, plugin_sticker::StickerMarker{});
  EXPECT_EQ(core::find_element_behavior(set.element_behaviors, world, both), set.element_behaviors[0].behavior.get());
  EXPECT_EQ(core::find_element_behavior(set.element_behaviors, world, note), set.element_behaviors[1].behavior.get());
  EXPECT_EQ(set.element_behaviors[0].behavior->text_owner_key(), "sticker-stack");
  EXPECT_EQ(set.element_behaviors[1].behavior->text_owner_key(), "sticker");
}

}  // namespace
