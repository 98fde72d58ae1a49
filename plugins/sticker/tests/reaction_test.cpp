/*
 * Checks how a note's reactions become badges below it, first through the pure layout functions
 * and then through the reaction system run on a test board. The board tests follow one cycle:
 * change a note, the pointer, the selection or the drag state, run a frame, then read the note's
 * link to find the badge and button entities and inspect their components. The link is filled by
 * the system, so a frame has to run before it is read. The pointer and the zoom are shared through
 * world resources, while selection and dragging live in the tool state handed to the system.
 */
#include <gtest/gtest.h>

#include "board.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/outgoing_events.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"

namespace {

using namespace sticker_test;
using plugin_shape_element::Geometry;
using plugin_sticker::ReactionEntry;
using plugin_sticker::ReactionGroups;
using plugin_sticker::StickerReactionLink;
using plugin_sticker::StickerReactions;
using plugin_sticker::StickerReactionSystem;

// User ids count up by position and the display name stays empty: {"A", "B", "A"} gives A from u0,
// B from u1 and A from u2. Repeating an emoji is how a test gets a group with a count above one.
std::vector<ReactionEntry> entries(std::initializer_list<const char*> emojis) {
  std::vector<ReactionEntry> out;
  int i = 0;
  for (const char* e : emojis) out.push_back({e, "u" + std::to_string(i++), ""});
  return out;
}

// One system object and one tool state last for the whole test, so what one frame leaves behind is
// there for the next.
struct ReactionBoard : Board {
  StickerReactionSystem system;
  core::ToolState state;

  // point() dereferences the pointer resource without a check, so it has to be inserted here
  // first.
  ReactionBoard() {
    world.resources().insert(core::CameraZoom{1.0f});
    world.resources().insert(core::PointerTargetState{});
  }
  core::Entity note(float w, float h, std::vector<ReactionEntry> reactions = {}) {
    const auto e = spawn(json{{"width", w}, {"height", h}});
    (void)world.insert(e, StickerReactions{std::move(reactions)});
    return e;
  }
  // Leaves the change tracker as it is, so changes made since it was last cleared, including
  // spawns, are still recorded when the system runs.
  void frame() {
    system.run(world, state);
  }
  // A frame from a clean tracker, as the host clears it between frames.
  void quiet_frame() {
    world.tracker() = core::ChangeTracker{};
    frame();
  }
  // Only stores the target and the world position; the system reacts on the next frame.
  void point(core::Entity target, float x, float y) {
    *world.resources().get<core::PointerTargetState>() = core::PointerTargetState{target, x, y, 1.0f};
  }
  const StickerReactionLink& link(core::Entity e) const { return get<StickerReactionLink>(e); }
  // Drains the queue, so a second call returns just what was sent after the first. The explicit
  // clear is needed because a moved-from vector has no guaranteed content.
  std::vector<core::HostEvent> take_events() {
    auto* out = core::get_outgoing_events(world);
    if (out == nullptr) return {};
    auto events = std::move(out->events);
    out->events.clear();
    return events;
  }
  // Returned by value, so a position taken before a frame can be compared with one taken after it.
  core::Transform centre(core::Entity e) const { return get<core::Transform>(e); }
};

TEST(ReactionGeometry, ScaleAndBadgeRectsFollowTheScreenSize) {
  // Screen pixels in world units at 50 % and 25 % for the scales below.
  const float u50 = 68.0f / 110 / 0.5f, u25 = 28.0f / 96 / 0.25f;
  struct Case {
    const char* name;
    float w, h, zoom;
    ReactionGroups groups;
    float scale;
    std::vector<plugin_sticker::ReactionRect> rects;  // relative to the note centre
  };
  // First case traced: at scale 0.8 the margin is 6 × 0.8 = 4.8, the badge 62 × 0.8 = 49.6 wide
  // and 40 × 0.8 = 32 high. Its centre lies 10 × 0.8 = 8 below the note's lower edge, at 150 + 8 =
  // 158, so the badge straddles that edge.
  const std::vector<Case> cases{
      {"one reaction on 300 x 300", 300, 300, 1, {{"A", 1}}, 0.8f, {{-150 + 4.8f + 24.8f, 158, 49.6f, 32}}},
      {"a count of ten widens 62 to 70", 300, 300, 1, {{"A", 10}}, 0.8f, {{-150 + 4.8f + 28, 158, 56, 32}}},
      {"no groups still leave room for the button", 300, 300, 1, {}, 0.8f, {}},
      {"12 screen pixels have no room", 12, 300, 1, {{"A", 1}}, 0.0f, {}},
      // The palette's note (160 × 180) at 100 %: room for a badge with its count.
      {"the palette's note", 160, 180, 1, {{"A", 2}}, 0.8f, {{-80 + 4.8f + 24.8f, 90 + 8, 49.6f, 32}}},
      {"the palette's note at 50 %", 160, 180, 0.5f, {{"A", 2}}, 68.0f / 110,
       {{6 * u50 - 80 + 31 * u50, 90 + 10 * u50, 62 * u50, 40 * u50}}},
      // At 25 % the counted badges would be under half size: compact, 40 wide.
      {"the palette's note at 25 %", 160, 180, 0.25f, {{"A", 2}}, 28.0f / 96,
       {{6 * u25 - 80 + 20 * u25, 90 + 10 * u25, 40 * u25, 40 * u25}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the compact choice feeds the scale, and both feed the rects.
    const bool compact = plugin_sticker::reaction_compact(c.w, c.h, c.zoom, c.groups);
    const float scale = plugin_sticker::reaction_badge_scale(c.w, c.h, c.zoom, c.groups, compact);
    EXPECT_NEAR(scale, c.scale, 1e-5);
    // A scale of zero means there is no room, so there is no layout to compare.
    if (scale <= 0) continue;
    const auto rects = plugin_sticker::reaction_badge_rects(c.groups, c.w, c.h, c.zoom, scale, compact);
    // The sizes must match before the loop, which indexes the expected rects by the actual count.
    ASSERT_EQ(rects.size(), c.rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      EXPECT_NEAR(rects[i].cx, c.rects[i].cx, 1e-3);
      EXPECT_NEAR(rects[i].cy, c.rects[i].cy, 1e-3);
      EXPECT_NEAR(rects[i].width, c.rects[i].width, 1e-3);
      EXPECT_NEAR(rects[i].height, c.rects[i].height, 1e-3);
    }
  }
}

TEST(ReactionGeometry, BadgesWrapButAFirstTooWideBadgeStaysInTheFirstRow) {
  const ReactionGroups five{{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}, {"E", 1}};
  const auto rects = plugin_sticker::reaction_badge_rects(five, 300, 300, 1, 0.8f, false);
  // 49.6 wide with 6.4 gaps in 300 − 9.6: five per row need 273.6, so all fit; six wrap.
  ASSERT_EQ(rects.size(), 5u);
  EXPECT_NEAR(rects[4].cy, 158, 1e-3);
  // A sixth badge would need 273.6 + 6.4 + 49.6 = 329.6, more than the 290.4 available.
  ReactionGroups six = five;
  six.emplace_back("F", 1);
  const auto wrapped = plugin_sticker::reaction_badge_rects(six, 300, 300, 1, 0.8f, false);
  EXPECT_NEAR(wrapped[5].cy, 158 + 48 * 0.8f, 1e-3);  // U(48) lower
  EXPECT_NEAR(wrapped[5].cx, wrapped[0].cx, 1e-3);
  // Only 20 − 9.6 = 10.4 is available for a 49.6 wide badge. Wrapping it would leave an empty
  // first row, so it overflows in place.
  const auto narrow = plugin_sticker::reaction_badge_rects({{"A", 1}}, 20, 300, 1, 0.8f, false);
  EXPECT_NEAR(narrow[0].cy, 158, 1e-3);
}

TEST(ReactionBadges, GroupsLayOutAndFollowTheReactions) {
  ReactionBoard b;
  auto list = entries({"A", "B", "A"});
  list[1].display_name = "Boris";
  const auto e = b.note(300, 300, list);
  b.frame();
  const auto& badges = b.link(e).badges;
  // Groups keep the order in which their emojis first appear, so A, B, A gives A and then B.
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_EQ(badges[0].first, "A");
  EXPECT_EQ(badges[1].first, "B");
  const auto at = b.centre(e);
  const auto t = b.centre(badges[0].second);
  EXPECT_NEAR(t.x - at.x, -150 + 4.8 + 24.8, 1e-3);
  EXPECT_NEAR(t.y - at.y, 158, 1e-3);
  EXPECT_NEAR(b.get<Geometry>(badges[0].second).a, 49.6, 1e-3);
  std::string count;
  // The count is found by its text component, so the test does not depend on the order of the
  // children.
  for (auto child : b.world.children_of(badges[0].second)) {
    if (const auto* text = b.world.get<plugin_text_element::TextContent>(child)) count = text->text;
  }
  EXPECT_EQ(count, "2");
  const json payload = b.get<core::ClickAction>(badges[0].second).payload->get();
  EXPECT_EQ(payload["users"], json::array({"u0", "u2"}));  // empty names give the user id
  EXPECT_EQ(plugin_sticker::reaction_user_names(b.world, e, "B"), std::vector<std::string>{"Boris"});

  // A still board writes nothing.
  b.quiet_frame();
  EXPECT_TRUE(b.world.tracker().change_tracker_is_clean());

  // Moving the note moves its badges.
  b.world.get_mut<core::Transform>(e)->x += 50;
  // The tracker is emptied after the move and before the system runs, so the badge has to follow
  // without a change record.
  b.quiet_frame();
  EXPECT_NEAR(b.centre(b.link(e).badges[0].second).x, t.x + 50, 1e-3);
}

TEST(ReactionBadges, AReactionReplacedWithinAFrameReplacesItsBadge) {
  ReactionBoard b;
  const auto e = b.note(300, 300, entries({"A"}));
  b.frame();
  // The id is copied out because the next frame rewrites the link.
  const auto old_badge = b.link(e).badges.at(0).second;
  // One commit: A removed, C added; the count stays 1.
  (void)b.world.insert(e, StickerReactions{entries({"C"})});
  b.frame();
  // The number of badges is one before and after, so comparing counts alone would miss this
  // change; the emoji has to be compared too.
  ASSERT_EQ(b.link(e).badges.size(), 1u);
  EXPECT_EQ(b.link(e).badges[0].first, "C");
  EXPECT_FALSE(b.world.alive(old_badge));
  const json payload = b.get<core::ClickAction>(b.link(e).badges[0].second).payload->get();
  EXPECT_EQ(payload["emoji"], "C");
}

TEST(ReactionBadges, CompactTinyAndDespawnedNotes) {
  ReactionBoard b;
  const auto small = b.note(60, 60, entries({"A"}));
  const auto tiny = b.note(300, 300, entries({"A"}));
  // At zoom 1 this is the 12 pixel width that has no room in the geometry cases, so the note keeps
  // its reactions but gets no badge.
  b.world.get_mut<Geometry>(tiny)->a = 12;
  b.frame();
  // Too small for counted badges at half size: 40 wide, no count.
  const auto badge = b.link(small).badges.at(0).second;
  EXPECT_NEAR(b.get<Geometry>(badge).a, 40 * plugin_sticker::reaction_badge_scale(60, 60, 1, {{"A", 1}}, true), 1e-3);
  for (auto child : b.world.children_of(badge)) {
    if (const auto* text = b.world.get<plugin_text_element::TextContent>(child)) {
      EXPECT_EQ(text->text, "");
    }
  }
  EXPECT_TRUE(b.link(tiny).badges.empty());
  b.world.get_mut<Geometry>(tiny)->a = 300;
  b.world.get_mut<core::Transform>(tiny)->x += 1;  // what a resize does to the centre
  b.frame();
  EXPECT_EQ(b.link(tiny).badges.size(), 1u);

  // Collected before the despawn, since a dead badge can no longer be asked for its children.
  const auto children = b.world.children_of(badge);
  // Without this check the last loop would pass on an empty list.
  ASSERT_EQ(children.size(), 2u);
  (void)b.world.world_despawn(small);
  b.frame();
  EXPECT_FALSE(b.world.alive(badge));
  for (auto child : children) EXPECT_FALSE(b.world.alive(child));
}

TEST(ReactionHover, ButtonBadgeReportsAndLayers) {
  ReactionBoard b;
  const auto bare = b.note(300, 300);
  b.point(bare, 0, 0);
  b.frame();
  const auto button = b.link(bare).extra_button;
  ASSERT_TRUE(button.has_value());
  const auto at = b.centre(bare);
  // The first badge slot: (P − w/2 + B/2, h/2 + U(10)).
  EXPECT_NEAR(b.centre(*button).x - at.x, 4.8 - 150 + 16, 1e-3);
  EXPECT_NEAR(b.centre(*button).y - at.y, 150 + 8, 1e-3);
  const json click = b.get<core::ClickAction>(*button).payload->get();
  EXPECT_EQ(click["button_id"], button->to_bits());
  EXPECT_EQ(click["sticker_id"], b.world.entity_stable_id(bare).value_or(bare.to_bits()));
  EXPECT_EQ(b.get<plugin_sticker::ReactionButtonOwner>(*button).sticker, bare);

  // Onto its own button: the same button stays.
  b.point(*button, b.centre(*button).x, b.centre(*button).y);
  b.frame();
  EXPECT_EQ(b.link(bare).extra_button, button);
  EXPECT_TRUE(b.take_events().empty());

  // Onto another note with a badge: the first button goes, the badges are raised.
  const auto with = b.note(300, 300, entries({"A", "A"}));
  // Moves the second note clear of the first, which is 300 wide.
  b.world.get_mut<core::Transform>(with)->x += 1000;
  b.frame();
  const auto badge = b.link(with).badges.at(0).second;
  const auto z = plugin_sticker::sticker_z_index(b.world, with);
  // At rest a badge sits two levels above its note, in the note's own layer.
  EXPECT_EQ(b.get<core::ZIndex>(badge), (core::ZIndex{z.first + 2, z.second}));
  const auto bt = b.centre(badge);
  b.point(badge, bt.x + 1, bt.y);
  b.frame();
  // Pointing at a badge counts as hovering its note, so a single frame takes the button from the
  // old note and gives one to the new.
  EXPECT_FALSE(b.link(bare).extra_button.has_value());
  EXPECT_FALSE(b.world.alive(*button));
  EXPECT_TRUE(b.link(with).extra_button.has_value());
  EXPECT_EQ(b.get<core::ZIndex>(badge), (core::ZIndex{z.first + 10000, core::kOverlayLayer}));
  auto events = b.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "reaction_badge_hover");
  const json hover = events[0].payload->get();
  EXPECT_EQ(hover["emoji"], "A");
  EXPECT_EQ(hover["users"], json::array({"u0", "u1"}));
  EXPECT_NEAR(hover["badgeTopX"].get<double>(), bt.x, 1e-3);
  // The top edge is the centre minus half the height of 32.
  EXPECT_NEAR(hover["badgeTopY"].get<double>(), bt.y - 16, 1e-3);
  EXPECT_NEAR(hover["badgeWidth"].get<double>(), 49.6, 1e-3);
  EXPECT_NEAR(hover["cursorWorldX"].get<double>(), bt.x + 1, 1e-3);
  EXPECT_NEAR(hover["cursorWorldY"].get<double>(), bt.y, 1e-3);
  EXPECT_EQ(hover["zoom"], 1.0);

  const auto badge_fill = [&] { return b.get<plugin_shape_element::Fill>(badge).color; };
  EXPECT_LT(badge_fill()[0], 1.0f) << "the hovered badge is greyed";

  // Within the badge: nothing; off it onto the note: one hide; the layer and the badge's white
  // go back when the pointer leaves the note.
  b.point(badge, bt.x + 3, bt.y + 1);
  b.frame();
  EXPECT_TRUE(b.take_events().empty());
  b.point(with, b.centre(with).x, b.centre(with).y);
  b.frame();
  events = b.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload->get(), json({{"hide", true}}));
  // A default entity stands for no target, and the position is far from both notes.
  b.point(core::Entity{}, 5000, 5000);
  b.frame();
  EXPECT_EQ(b.get<core::ZIndex>(badge), (core::ZIndex{z.first + 2, z.second}));
  EXPECT_FALSE(b.link(with).extra_button.has_value());
  // From the badge straight off the note: the badge is white again.
  b.point(badge, bt.x + 1, bt.y);
  b.frame();
  ASSERT_LT(badge_fill()[0], 1.0f);
  b.point(core::Entity{}, 5000, 5000);
  b.frame();
  EXPECT_EQ(badge_fill(), (plugin_shape_element::Color{1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST(ReactionHover, DragRemovesTheButtonAndASelectionSearchesBelowTheBadges) {
  ReactionBoard b;
  const auto e = b.note(300, 300, entries({"A"}));
  const auto at = b.centre(e);
  b.point(e, at.x, at.y);
  b.frame();
  ASSERT_TRUE(b.link(e).extra_button.has_value());
  // The pointer has not moved, so the drag alone must remove the button.
  core::set_select_dragging(b.state, true);
  b.frame();
  EXPECT_FALSE(b.link(e).extra_button.has_value());
  core::set_select_dragging(b.state, false);

  // With a selection the hover target is the geometry: U(40) below the lowest badge still counts.
  b.state.selection.push_back(e);
  const auto& badge_geometry = b.get<Geometry>(b.link(e).badges.at(0).second);
  const float badge_bottom = b.centre(b.link(e).badges[0].second).y + badge_geometry.b / 2;
  // The badge's bottom is 158 + 16 = 174 below the note's centre and the reach adds 40 × 0.8 = 32,
  // so the limit is 206. The two points test half a unit to either side, with no pointer target,
  // so position alone decides.
  b.point(core::Entity{}, at.x, badge_bottom + 40 * 0.8f - 0.5f);
  b.frame();
  EXPECT_TRUE(b.link(e).extra_button.has_value());
  b.point(core::Entity{}, at.x, badge_bottom + 40 * 0.8f + 0.5f);
  b.frame();
  EXPECT_FALSE(b.link(e).extra_button.has_value());
}

TEST(ReactionZ, TheOffsetsSaturateAtTheLargestZ) {
  ReactionBoard b;
  const auto e = b.note(300, 300, entries({"A"}));
  // The largest signed 32-bit value: adding the resting offset of 2 or the hover offset of 10000
  // would overflow, so the sum has to clamp.
  b.world.get_mut<core::ZIndex>(e)->z = 2147483647;
  // Hovering the note selects the larger offset.
  b.point(e, b.centre(e).x, b.centre(e).y);
  b.frame();
  EXPECT_EQ(b.get<core::ZIndex>(b.link(e).badges.at(0).second).z, 2147483647);
}

}  // namespace
