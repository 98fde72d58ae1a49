// The meta row, the tag row, the scroll buttons and their helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "card_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/member_avatar_urls.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/task-card/rows.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;
using plugin_shape_element::Geometry;
using testing::CardWorld;

// Checks the meta and tag rows of a card and its scroll buttons, first through the text helpers
// alone, then on the entities a frame has made. The `Rows` fixture spawns a card from a few JSON
// keys, runs one frame and finds children by slot. A test that alters a card afterwards has to
// mark the change and run another frame, then look the children up again. Many expected sizes and
// positions are multiples of the title size.
constexpr Color kWhite{1, 1, 1, 1};

TEST(TaskCardRowHelpers, ColoursDatesAndInitials) {
  for (const char* text : {"#fff", "  FFFFFF ", "##ffffff"}) EXPECT_EQ(parse_task_card_color(text), kWhite) << text;
  // Each é takes two bytes in UTF-8, so `#ééé` has six bytes after the sign, as a real colour
  // does. Checking the length is not enough; the digits must be checked too.
  for (const char* text : {"#ffff", "#gggggg", "", "#ééé"}) EXPECT_EQ(parse_task_card_color(text), kDefaultAccent) << text;
  EXPECT_EQ(readable_text_color("#94A3B8"), (Color{0.1f, 0.12f, 0.16f, 1}));
  EXPECT_EQ(readable_text_color("#4C6FFF"), kWhite);
  EXPECT_EQ(format_card_date("2024-03-07"), "07.03");
  EXPECT_EQ(format_card_date("2024-03-07T10:00"), "07.03");
  EXPECT_EQ(format_card_date("2024/03/07"), std::nullopt);
  EXPECT_EQ(format_card_date("24-3-7"), std::nullopt);
  EXPECT_EQ(card_initials("анна петрова"), "АП");
  EXPECT_EQ(card_initials("Иван"), "И");
  EXPECT_EQ(card_initials("a b c"), "AB");
  // Eight characters, the space included, at 0.55 × 11 each give 48.4. Counting the bytes of the
  // Cyrillic text would give more.
  EXPECT_FLOAT_EQ(estimate_text_width("В работе", 11), 48.4f);
}

struct Rows : ::testing::Test {
  CardWorld w{false};
  // The JSON is taken by value, so the type and a missing title can be filled in without touching
  // the caller's object.
  core::Entity spawn(json card) {
    card["type"] = "task-card";
    if (!card.contains("title")) card["title"] = "A";
    const core::Entity e = w.spawn(card);
    w.frame();
    return e;
  }
  std::optional<core::Entity> child(core::Entity card, std::uint8_t slot) const {
    return build_card_child_index(w.world).find(card, slot);
  }
  std::string text_of(core::Entity e) const {
    return plugin_text::blocks_to_plain_text(w.world.get<plugin_text::TextBoxContent>(e)->blocks);
  }
};

TEST_F(Rows, TheStatusChipIsSizedFromItsLabel) {
  const core::Entity e = spawn({{"titleFontSize", 20}, {"status", "s"}, {"statusLabel", "В работе"}});
  const auto chip = child(e, kStatusChip);
  ASSERT_TRUE(chip);
  const auto* g = w.world.get<Geometry>(*chip);
  // The label's estimated width of 48.4 at size 11, plus 12.1 around it.
  EXPECT_NEAR(g->a, 60.5f, 1e-3);
  EXPECT_NEAR(g->b, 17.36f, 1e-3);
  const auto label = child(e, kStatusLabel);
  ASSERT_TRUE(label);
  EXPECT_EQ(text_of(*label), "В работе");
  EXPECT_FLOAT_EQ(w.world.get<plugin_text::TextBoxContent>(*label)->base_font_size, 11);
  // Left end of the row: −w/2 + 0.2 t + 0.7 t.
  EXPECT_NEAR(w.world.get<core::Transform>(*chip)->x, -170 + 4 + 14 + 30.25f, 1e-3);
}

TEST_F(Rows, TheAssigneeBadgeNeedsANameAndARow) {
  const core::Entity id_only = spawn({{"assignee", "u1"}});
  EXPECT_GT(w.world.get<plugin_text::TextBoxContent>(id_only)->box_height.value(), 0);
  for (std::uint8_t s : {kAssigneeDisc, kAssigneeInitials, kAssigneeAvatar}) EXPECT_FALSE(child(id_only, s));
  const core::Entity name_only = spawn({{"assigneeName", "Анна"}});
  EXPECT_FALSE(child(name_only, kAssigneeDisc));
  const core::Entity both = spawn({{"assignee", "u1"}, {"assigneeName", " анна петрова "}});
  ASSERT_TRUE(child(both, kAssigneeInitials));
  EXPECT_EQ(text_of(*child(both, kAssigneeInitials)), "АП");
  EXPECT_TRUE(child(both, kAssigneeDisc));
  // With the members' pictures known, the avatar replaces the disc.
  w.world.resources().insert(core::MemberAvatarUrls{{{"u1", "https://p/1.png"}}});
  // No card is marked by hand here, so this flag is what sends the pass over the cards again with
  // the pictures known.
  w.world.tracker().everything_changed = true;
  w.frame();
  EXPECT_FALSE(child(both, kAssigneeDisc));
  ASSERT_TRUE(child(both, kAssigneeAvatar));
  const auto* picture = w.world.get<plugin_image_element::ImageSource>(*child(both, kAssigneeAvatar));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->url, "https://p/1.png");
  EXPECT_FLOAT_EQ(picture->corner_radius, picture->width / 2);
}

TEST_F(Rows, TagsStopAtTheRightEdgeButTheFirstAlwaysShows) {
  json tags = json::array();
  for (int i = 0; i < 10; ++i) tags.push_back({{"id", std::to_string(i)}, {"label", "метка номер " + std::to_string(i)}});
  const core::Entity narrow = spawn({{"width", 60}, {"height", 90}, {"titleFontSize", 17}, {"tags", tags}});
  EXPECT_TRUE(child(narrow, kFirstTagChip));
  // Each tag takes two slots, its chip and then its label, so + 2 is the chip of the second tag.
  EXPECT_FALSE(child(narrow, kFirstTagChip + 2));
  json short_tags = json::array();
  for (int i = 0; i < 10; ++i) short_tags.push_back({{"id", std::to_string(i)}, {"label", "x"}});
  const core::Entity wide = spawn({{"width", 2000}, {"height", 90}, {"tags", short_tags}});
  EXPECT_TRUE(child(wide, kFirstTagChip + 2 * 7 + 1));
  std::size_t n = 0;
  w.world.view<TaskCardOwned>().each([&](core::Entity, const TaskCardOwned& o) {
    n += o.owner == wide && o.slot >= kFirstTagChip;
  });
  // Ten tags were given and there is width to spare, yet only eight show: 8 × 2 slots = 16. The
  // slot checked above, 2 × 7 + 1, is the label of the eighth.
  EXPECT_EQ(n, 16u);
}

TEST_F(Rows, RemovingTheLastDateTakesTheDateChipAndItsIcon) {
  const core::Entity e = spawn({{"status", "s"}, {"statusLabel", "S"}, {"startDate", "2024-03-07"},
                                {"endDate", "2024-03-21"}});
  ASSERT_TRUE(child(e, kDateLabel));
  EXPECT_EQ(text_of(*child(e, kDateLabel)), "07.03\u201321.03");
  const float status_x = w.world.get<core::Transform>(*child(e, kStatusChip))->x;
  w.card_mut(e).start_date.reset();
  w.card_mut(e).end_date.reset();
  w.world.tracker().mark_changed<TaskCard>(e);
  w.frame();
  // The loop walks the slot numbers, so it relies on the slots of the date chip and its icon being
  // numbered in one unbroken run.
  for (int s = kDateChip; s <= kCalendarRingRight; ++s) EXPECT_FALSE(child(e, std::uint8_t(s))) << s;
  // The status chip stands before the date in the row, so losing the date must not move it at all.
  EXPECT_EQ(w.world.get<core::Transform>(*child(e, kStatusChip))->x, status_x);
}

TEST_F(Rows, ScrollButtonsKeepTheirSizeAndTurnWithTheCard) {
  // The radius is 0.36 of the title size held between 6 and 9: 14.4 at size 40 becomes 9, 3.6 at
  // size 10 becomes 6, and size 17 further down gives 6.12.
  for (const auto& [t, radius] : {std::pair{40.0f, 9.0f}, std::pair{10.0f, 6.0f}}) {
    const core::Entity e = spawn({{"titleFontSize", t}, {"collapsedHeight", 30}});
    w.world.get_mut<plugin_text::TextBoxContent>(e)->layout = plugin_text::TextLayout{{}, 200, 10};
    w.world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
    w.frame();
    const auto button = child(e, kScrollButtonUp);
    ASSERT_TRUE(button) << t;
    EXPECT_FLOAT_EQ(w.world.get<Geometry>(*button)->a, radius);
    const auto* action = w.world.get<core::ClickAction>(*button);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->action, "textScroll");
    EXPECT_EQ(action->payload->get()["entity"], e.to_bits());
    EXPECT_FLOAT_EQ(action->payload->get()["delta"].get<float>(), -1.2f * t);
  }
  const core::Entity e = spawn({{"collapsedHeight", 30}, {"x", 100}, {"y", 50}, {"rotation", std::numbers::pi / 2}});
  w.world.get_mut<plugin_text::TextBoxContent>(e)->layout = plugin_text::TextLayout{{}, 200, 10};
  w.world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  w.frame();
  const TaskCard& c = w.card(e);
  // `lx` and `ly` are the button's centre on the unturned card, 0.3 × 17 + 6.12 = 11.22 in from
  // the top right corner. A quarter turn takes (lx, ly) to (−ly, lx), hence the swapped axes
  // below. With a width of 340, `lx` is 158.78 and the expected y is 208.78.
  const float a = 6.12f, lx = c.width / 2 - 0.3f * 17 - a, ly = -c.height / 2 + 0.3f * 17 + a;
  const auto up = *w.world.get<core::Transform>(*child(e, kScrollButtonUp));
  EXPECT_NEAR(up.x, 100 - ly, 1e-3);
  EXPECT_NEAR(up.y, 50 + lx, 1e-3);
  EXPECT_FLOAT_EQ(up.rotation, std::numbers::pi_v<float> / 2);
  // The down arrow has a half turn of its own on top of the card's rotation: π / 2 + π = 1.5π.
  EXPECT_FLOAT_EQ(w.world.get<core::Transform>(*child(e, kScrollArrowDown))->rotation, 1.5f * std::numbers::pi_v<float>);
}

}  // namespace
}  // namespace tarvel::plugin_task_card
