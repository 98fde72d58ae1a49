// The per-frame upkeep of notes and stacks: scale baking, sort keys, author
// labels, stack sheets and the hover animation, and that a quiet board
// records nothing.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "board.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/plugins/layout/sort_metadata.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace sticker_test;
using plugin_layout::LayoutSortMetadata;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_sticker::StickerRenderPlugin;
using plugin_sticker::StickerStackAnimation;
using plugin_text::TextBoxContent;

struct FrameBoard : Board {
  std::function<double()> clock = [] { return 0.0; };
  StickerRenderPlugin plugin{[this] { return clock(); }};

  FrameBoard() {
    world.resources().insert(core::PointerTargetState{});
    world.resources().insert(core::FrameDelta{1.0f / 60.0f});
  }
  void with_fonts() {
    auto fonts = plugin_text_element::make_font_store();
    *fonts->borrow_mut() = plugin_text::testing::roboto_store();
    world.resources().insert(fonts);
  }
  // One frame: the plugin's update, then the tracker starts afresh as the host's frame does.
  void frame() {
    plugin.update_world(world, {});
    world.tracker() = core::ChangeTracker{};
  }
  void hover(core::Entity e) { world.resources().get<core::PointerTargetState>()->target = e; }
  core::Entity stack(float w, float h, float progress = 0.0f) {
    const auto e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, plugin_sticker::StickerStackMarker{});
    (void)world.insert(e, plugin_sticker::StickerStack{"#FFF7AE", w, h});
    StickerStackAnimation a;
    a.progress = progress;
    (void)world.insert(e, a);
    return e;
  }
  float progress(core::Entity e) const { return get<StickerStackAnimation>(e).progress; }
  core::Entity sheet(core::Entity stack, std::size_t slot) const {
    return get<plugin_sticker::StickerStackVisualLink>(stack).slots[slot];
  }
};

TEST(StickerFrame, BakesScaleIntoTheNote) {
  FrameBoard b;
  const auto e = b.spawn(json::object());
  b.world.get_mut<core::Transform>(e)->scale_x = 2.0f;
  b.world.get_mut<core::Transform>(e)->scale_y = 0.5f;
  b.frame();
  EXPECT_EQ(b.get<Geometry>(e), Geometry::sized(GeometryKind::Rect, 320, 90));
  const auto& c = b.get<TextBoxContent>(e);
  EXPECT_FLOAT_EQ(c.box_width, 304.0f);
  EXPECT_FLOAT_EQ(*c.box_height, 74.0f);
  EXPECT_FLOAT_EQ(c.authored_base_font_size, 16.0f * 1.25f);
  EXPECT_EQ(b.get<core::BoundingBox>(e), (core::BoundingBox{-160, -45, 160, 45}));
  EXPECT_FLOAT_EQ(b.get<plugin_shape_element::Shadow>(e).offset_y, 0.9f);
  EXPECT_FLOAT_EQ(b.get<plugin_shape_element::Shadow>(e).blur_radius, 13.5f);
  EXPECT_EQ(b.get<core::Transform>(e).scale_x, 1.0f);
  EXPECT_EQ(b.get<core::Transform>(e).scale_y, 1.0f);

  b.world.get_mut<core::Transform>(e)->scale_x = 1.0005f;
  b.world.tracker().mark_changed<core::Transform>(e);
  b.frame();
  EXPECT_EQ(b.get<Geometry>(e).a, 320.0f);  // within 0.001 of 1: not baked
  EXPECT_EQ(b.get<core::Transform>(e).scale_x, 1.0005f);
}

TEST(StickerFrame, SortKeysAndAQuietBoard) {
  FrameBoard b;
  const auto with = b.spawn(json{{"authorUserId", "u7"}, {"authorDisplayName", "  "},
                                 {"reactions", json::array({json{{"emoji", "x"}, {"userId", "a"}}})}});
  const auto without = b.spawn(json::object());
  (void)b.world.remove<plugin_sticker::StickerAuthor>(without);
  b.frame();
  using plugin_layout::LayoutSortEntry;
  EXPECT_EQ(b.get<LayoutSortMetadata>(with).entries,
            (std::vector<LayoutSortEntry>{{"sticker.reaction_count", "Reaction Count", 1.0},
                                          {"sticker.author", "Author", std::string("u7")}}));
  EXPECT_EQ(std::get<std::string>(b.get<LayoutSortMetadata>(without).entries[1].value), "");

  // Nothing changed: a full pass again writes nothing.
  b.plugin.set_host_setting(json{{"showAuthors", true}});
  b.plugin.set_host_setting(json{{"showAuthors", false}});
  EXPECT_TRUE(b.plugin.refresh_all());
  b.plugin.update_world(b.world, {});
  EXPECT_TRUE(b.world.tracker().change_tracker_is_clean());

  // A NaN count never equals itself, so it is written each time the note is handled.
  b.world.get_mut<LayoutSortMetadata>(with)->entries[0].value = std::numeric_limits<double>::quiet_NaN();
  b.world.tracker().mark_changed<core::Transform>(with);
  b.frame();
  EXPECT_EQ(std::get<double>(b.get<LayoutSortMetadata>(with).entries[0].value), 1.0);
}

TEST(StickerFrame, AuthorLabelFollowsTheSetting) {
  FrameBoard b;
  const auto named = b.spawn(json{{"authorUserId", "u1"}, {"authorDisplayName", "Ann"}});
  const auto blank = b.spawn(json{{"authorUserId", "u2"}, {"authorDisplayName", " \t"}});
  b.frame();
  EXPECT_TRUE(b.world.children_of(named).empty());

  b.plugin.set_host_setting(json{{"showAuthors", true}});
  b.frame();
  const core::Entity label = b.get<plugin_sticker::StickerAuthorLink>(named).label;
  ASSERT_TRUE(b.world.alive(label));
  const auto& text = b.get<plugin_text_element::TextContent>(label);
  EXPECT_EQ(text.text, "Ann");
  EXPECT_NEAR(text.color[0], 0.38f, 1e-6);
  EXPECT_NEAR(text.color[3], 0.9f, 1e-6);
  EXPECT_FLOAT_EQ(text.font_size, std::clamp(137.6f * 0.065f, 8.0f, 240.0f));
  EXPECT_TRUE(b.world.has<core::NonSelectable>(label));
  EXPECT_EQ(b.get<core::ZIndex>(label).z, 2);
  EXPECT_GT(b.get<plugin_sticker::StickerReactionLink>(named).author_label_space, 0.0f);
  EXPECT_EQ(b.get<TextBoxContent>(named).reserved_bottom,
            b.get<plugin_sticker::StickerReactionLink>(named).author_label_space);
  // White space only: no label and no space asked for.
  EXPECT_TRUE(b.world.children_of(blank).empty());
  EXPECT_EQ(b.get<plugin_sticker::StickerReactionLink>(blank).author_label_space, 0.0f);

  // The same value again is no change.
  b.plugin.set_host_setting(json{{"showAuthors", true}});
  EXPECT_FALSE(b.plugin.refresh_all());
  b.plugin.set_host_setting(json{{"showAuthors", "yes"}});
  EXPECT_FALSE(b.plugin.refresh_all());

  b.plugin.set_host_setting(json{{"showAuthors", false}});
  b.frame();
  EXPECT_FALSE(b.world.alive(label));
  EXPECT_EQ(b.get<plugin_sticker::StickerAuthorLink>(named).label, core::Entity{});
  EXPECT_EQ(b.get<TextBoxContent>(named).reserved_bottom, 0.0f);
}

TEST(StickerFrame, StackSheets) {
  FrameBoard b;
  const auto s = b.stack(30, 200);
  b.frame();
  const auto sheet0 = b.sheet(s, plugin_sticker::kSheet0);
  EXPECT_EQ(b.get<Geometry>(sheet0), Geometry::rounded_rect(1.28f * 48, 1.55f * 200, 4.8f));
  EXPECT_TRUE(b.world.has<plugin_shape_element::Stroke>(sheet0));
  const auto sheet2 = b.sheet(s, plugin_sticker::kSheet2);
  EXPECT_EQ(b.get<Geometry>(sheet2), Geometry::sized(GeometryKind::Rect, 48, 0.84f * 200));
  EXPECT_EQ(b.get<core::Transform>(sheet2).y, 0.5f);
  const auto anchor = b.sheet(s, plugin_sticker::kSheet3);
  EXPECT_TRUE(b.world.has<core::Transform>(anchor));
  EXPECT_FALSE(b.world.has<Geometry>(anchor) || b.world.has<Fill>(anchor) || b.world.has<core::BoundingBox>(anchor));
  EXPECT_EQ(b.get<core::LocalZ>(anchor).value, 3);
  EXPECT_EQ(b.world.children_of(s).size(), 5u);

  // Unchanged and not hovered: no rebuild, no change record.
  b.plugin.set_host_setting(json{{"showAuthors", true}});
  b.plugin.update_world(b.world, {});
  EXPECT_TRUE(b.world.tracker().change_tracker_is_clean());
}

TEST(StickerFrame, HoverAnimation) {
  FrameBoard b;
  const auto s = b.stack(176, 176);
  b.frame();
  b.hover(s);
  float p = 0.0f;
  for (int i = 0; i < 3; ++i) {
    b.frame();
    p += (1.0f - p) * 0.16f;  // capped at 16 % of the rest per frame
    EXPECT_NEAR(b.progress(s), p, 1e-5) << i;
  }
  EXPECT_TRUE(b.plugin.is_animating());
  b.hover(core::Entity{});
  b.frame();
  EXPECT_NEAR(b.progress(s), p - p * (1.0f - std::exp(-0.125f)), 1e-5);

  // Half-way and not hovered: handled every frame without any change recorded for it.
  auto* a = b.world.get_mut<StickerStackAnimation>(s);
  a->progress = 0.5f;
  b.frame();
  EXPECT_LT(b.progress(s), 0.5f);

  // Hovered and within 0.002 of the target: not animating.
  b.hover(s);
  b.world.get_mut<StickerStackAnimation>(s)->progress = 0.999f;
  b.frame();
  EXPECT_FALSE(b.plugin.is_animating());
}

// A stack whose hover ended at full progress used to stay raised, and the host
// kept asking for frames.
TEST(StickerFrame, StackLeftAtFullProgressSettlesBackAndStopsAnimating) {
  FrameBoard b;
  const auto s = b.stack(176, 176);
  b.hover(s);
  for (int i = 0; i < 200 && b.progress(s) < 1.0f; ++i) b.frame();
  ASSERT_EQ(b.progress(s), 1.0f);
  b.hover(core::Entity{});
  int frames = 0;
  while (frames < 500) {
    b.frame();
    ++frames;
    if (!b.plugin.is_animating()) break;
  }
  EXPECT_EQ(b.progress(s), 0.0f);
  EXPECT_FALSE(b.plugin.is_animating());
  EXPECT_FALSE(b.plugin.redraw_interval().first);
  // Settled: a further frame has nothing to do.
  b.plugin.update_world(b.world, {});
  EXPECT_TRUE(b.world.tracker().change_tracker_is_clean());
}

TEST(StickerFrame, LayoutBudgetSkipsUnchangedNotesAfterTheFirstLayout) {
  FrameBoard b;
  b.with_fonts();
  std::vector<core::Entity> notes;
  for (int i = 0; i < 3; ++i) notes.push_back(b.spawn(json{{"text", "note " + std::to_string(i)}, {"x", i * 200}}));
  b.frame();  // the first pass lays out all of them
  for (const auto e : notes) EXPECT_FALSE(b.get<TextBoxContent>(e).needs_layout);

  // Each needs layout again, but nothing of theirs changed in a way this system sees.
  for (const auto e : notes) {
    b.world.get_mut<TextBoxContent>(e)->needs_layout = true;
    b.world.tracker().mark_changed<core::ZIndex>(e);
  }
  b.plugin.set_host_setting(json{{"showAuthors", true}});  // a full pass, so the order is query order
  b.plugin.set_host_setting(json{{"showAuthors", false}});
  // The clock jumps past the budget once the pass has started.
  int calls = 0;
  b.clock = [&] { return calls++ == 0 ? 0.0 : 7.0; };
  b.frame();
  int laid = 0;
  for (const auto e : notes) laid += b.get<TextBoxContent>(e).needs_layout ? 0 : 1;
  EXPECT_EQ(laid, 1);
}

// The change hook drops the badges only when the text layout has not seen the change yet.
TEST(StickerChangeHook, LeavesBadgesAloneWhileTheLayoutIsCurrent) {
  FrameBoard b;
  b.with_fonts();
  const auto e = b.spawn(json{{"text", "hi"}});
  b.frame();  // laid out: the stored signature is the content's
  const auto badge = b.world.spawn_empty_entity();
  b.world.get_mut<plugin_sticker::StickerReactionLink>(e)->badges.emplace_back("x", badge);
  const auto* factory = b.set.components.lookup("sticker");
  factory->on_changed(b.world, e);
  EXPECT_TRUE(b.world.alive(badge));

  b.world.get_mut<TextBoxContent>(e)->blocks = plugin_text::blocks_from_plain_text("changed");
  factory->on_changed(b.world, e);
  EXPECT_FALSE(b.world.alive(badge));
  EXPECT_TRUE(b.get<plugin_sticker::StickerReactionLink>(e).badges.empty());
  EXPECT_TRUE(b.get<TextBoxContent>(e).needs_layout);
  EXPECT_FALSE(b.get<TextBoxContent>(e).layout.has_value());
}

}  // namespace
