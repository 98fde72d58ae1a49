// The "task-card" component read through the registry, written back, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "card_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;
using testing::CardWorld;

// Dereferences both the factory and the optional it returns, so the entity must have a TaskCard
// and a Transform.
json written(const CardWorld& w, core::Entity e) {
  return *w.registry.lookup("task-card")->to_json(w.world, e);
}

TEST(TaskCardCodec, ABareObjectIsTheBlankCardAtItsContentHeight) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}});
  const TaskCard& c = w.card(e);
  EXPECT_EQ(c.title, "");
  EXPECT_EQ(c.color, "#4C6FFF");
  EXPECT_EQ(c.width, 340.0f);
  // The expected sum is the title size 17 (5 % of 340), twice the padding of 1.36, and 23.8, which
  // is 1.4 × 17.
  EXPECT_NEAR(c.height, 17 + 2.72 + 23.8, 1e-4);  // t = 17, p = 1.36
  EXPECT_TRUE(c.tags.empty());
  EXPECT_FALSE(c.status);
  EXPECT_EQ(w.world.get<core::EntityType>(e)->name, "task-card");
  EXPECT_TRUE(w.world.has<core::ElementMarker>(e));
  EXPECT_TRUE(w.world.has<core::SkipTextScaleBake>(e));
  EXPECT_EQ(*w.world.get<core::BoundingBox>(e), (core::BoundingBox{-170, -c.height / 2, 170, c.height / 2}));
  // Being const, it cannot gain keys through the [] lookups below, so status and collapsedHeight
  // have to be written as null and not left out.
  const json out = written(w, e);
  EXPECT_TRUE(out["status"].is_null()) << out.dump();
  EXPECT_TRUE(out["collapsedHeight"].is_null());
  // A z index of 0 is the reader's fallback and is therefore omitted.
  EXPECT_FALSE(out.contains("zIndex"));
}

// One input and one check per row, run through the registry. Most rows pair a usable neighbour
// with one bad value, to show whether a fault stays with its field or, as with width and height,
// takes the pair with it.
TEST(TaskCardCodec, FieldsReadAsTheTableSays) {
  struct Case {
    const char* what;
    json in;
    // A plain function pointer, which works because the lambdas capture nothing.
    void (*check)(const TaskCard&);
  };
  // Many rows set the title "A" so that the height rules for blank titles stay out of the way.
  // Where a blank title is the point, width 500 gives an expected title size of 25, twice a
  // padding of 2, and 1.4 × 25 = 35, in all 64.
  const Case cases[] = {
      {"a width without a height keeps both defaults", {{"title", "A"}, {"width", 500}},
       [](const TaskCard& c) { EXPECT_EQ(c.width, 340.0f); EXPECT_EQ(c.height, 168.0f); }},
      {"a titled card keeps the height read", {{"title", "A"}, {"width", 300}, {"height", 20}},
       [](const TaskCard& c) { EXPECT_EQ(c.height, 20.0f); }},
      {"a blank title takes the content height", {{"title", "  "}, {"width", 500}, {"height", 400}},
       [](const TaskCard& c) { EXPECT_NEAR(c.height, 25 + 4 + 35, 1e-4); }},
      {"a collapsed blank card keeps its height", {{"width", 340}, {"height", 60}, {"collapsedHeight", 60}},
       [](const TaskCard& c) { EXPECT_EQ(c.height, 60.0f); EXPECT_EQ(c.collapsed_height, 60.0f); }},
      {"titleFontSize 0.5 counts as missing", {{"title", "A"}, {"titleFontSize", 0.5}},
       [](const TaskCard& c) { EXPECT_EQ(c.title_font_size, 17.0f); }},
      {"titleFontSize 0.51 is used", {{"title", "A"}, {"titleFontSize", 0.51}},
       [](const TaskCard& c) { EXPECT_EQ(c.title_font_size, 0.51f); }},
      {"a negative titleFontSize is 5 % of the width", {{"title", "A"}, {"titleFontSize", -4}},
       [](const TaskCard& c) { EXPECT_EQ(c.title_font_size, 17.0f); }},
      {"an empty status is none", {{"status", ""}}, [](const TaskCard& c) { EXPECT_FALSE(c.status); }},
      {"a null status is none", {{"status", nullptr}}, [](const TaskCard& c) { EXPECT_FALSE(c.status); }},
      {"tags: no label dropped, no colour grey",
       {{"tags", {{{"id", "a"}, {"label", ""}}, {{"id", "b"}, {"label", "B"}, {"color", ""}}, {{"id", 1}, {"label", 2}}}}},
       [](const TaskCard& c) { EXPECT_EQ(c.tags, (std::vector<TaskCardTag>{{"b", "B", "#64748B"}})); }},
      {"tags that are no list are none", {{"tags", "x"}}, [](const TaskCard& c) { EXPECT_TRUE(c.tags.empty()); }},
      {"tagIds keep their strings", {{"tagIds", {"a", 1, "", "b"}}},
       [](const TaskCard& c) { EXPECT_EQ(c.tag_ids, (std::vector<std::string>{"a", "", "b"})); }},
      {"a width that is no number", {{"title", "A"}, {"width", "big"}, {"height", 50}},
       [](const TaskCard& c) { EXPECT_EQ(c.width, 340.0f); EXPECT_EQ(c.height, 168.0f); }},
      {"a width beyond the f32 range", {{"title", "A"}, {"width", 1e39}, {"height", 50}},
       [](const TaskCard& c) { EXPECT_EQ(c.width, 340.0f); EXPECT_EQ(c.height, 168.0f); }},
      {"a collapsed height beyond the f32 range", {{"title", "A"}, {"collapsedHeight", -1e39}},
       [](const TaskCard& c) { EXPECT_FALSE(c.collapsed_height); }},
      {"a title font size beyond the f32 range", {{"title", "A"}, {"titleFontSize", 1e39}},
       [](const TaskCard& c) { EXPECT_EQ(c.title_font_size, 17.0f); }},
      // A peer's card past the bounds a reader keeps.
      {"a finite width past the side bound", {{"title", "A"}, {"width", 1e30}, {"height", 50}},
       [](const TaskCard& c) { EXPECT_EQ(c.width, 340.0f); EXPECT_EQ(c.height, 168.0f); }},
      {"a width of 0", {{"title", "A"}, {"width", 0}, {"height", 50}},
       [](const TaskCard& c) { EXPECT_EQ(c.width, 340.0f); EXPECT_EQ(c.height, 168.0f); }},
      {"the largest side", {{"title", "A"}, {"width", 100000}, {"height", 100000}},
       [](const TaskCard& c) { EXPECT_EQ(c.width, 100000.0f); EXPECT_EQ(c.height, 100000.0f); }},
      {"a collapsed height past the side bound", {{"title", "A"}, {"collapsedHeight", 1e30}},
       [](const TaskCard& c) { EXPECT_FALSE(c.collapsed_height); }},
      {"a title font size past its bound", {{"title", "A"}, {"titleFontSize", 4097}},
       [](const TaskCard& c) { EXPECT_EQ(c.title_font_size, 17.0f); }},
      {"a title of 200,000 lines takes the text bound", {{"title", [] {
         std::string t;
         // Makes 600,000 bytes at 3 bytes a line, so the input is over both of the limits checked
         // below.
         for (int i = 0; i < 200000; ++i) t += "ab\n";
         return t;
       }()}},
       [](const TaskCard& c) {
         // 9,999 breaks separate 10,000 lines. At 3 bytes a line that is about 30,000 bytes, so
         // the line count is the tighter of the two limits here.
         EXPECT_EQ(std::count(c.title.begin(), c.title.end(), '\n'), 9999);
         EXPECT_LE(c.title.size(), 100000u);
       }},
      {"texts past 256 bytes are none", {{"statusLabel", std::string(257, 's')}, {"assignee", std::string(256, 'a')},
                                         {"color", std::string(257, 'c')}},
       [](const TaskCard& c) {
         EXPECT_FALSE(c.status_label);
         // The assignee is exactly 256 bytes and must survive, while the label and the colour are
         // one byte longer. Together they pin the edge of the limit.
         EXPECT_EQ(c.assignee->size(), 256u);
         EXPECT_EQ(c.color, "#4C6FFF");
       }},
      {"tags and tag ids past 10,000 are left out", {{"tags", [] {
         json tags = json::array();
         for (int i = 0; i < 10500; ++i) tags.push_back({{"id", std::to_string(i)}, {"label", "t"}});
         // Put at the front on purpose: with 10,500 good tags behind it, the checks can tell
         // whether a rejected tag uses up one of the 10,000 places. The first one kept is expected
         // to be "0".
         tags.insert(tags.begin(), json{{"id", "x"}, {"label", std::string(257, 'l')}});
         return tags;
       }()}, {"tagIds", std::vector<std::string>(10500, "a")}},
       [](const TaskCard& c) {
         // An ASSERT, because front() on an empty list in the next check would be undefined.
         ASSERT_EQ(c.tags.size(), 10000u);
         EXPECT_EQ(c.tags.front().id, "0");
         EXPECT_EQ(c.tag_ids.size(), 10000u);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CardWorld w(false);
    // Copied because the table is const; the type is added here so that the rows need not repeat
    // it.
    json in = k.in;
    in["type"] = "task-card";
    // Each row gets a fresh world, so no state carries over from an earlier one.
    k.check(w.card(w.spawn(in)));
  }
}

// A peer's zIndex past 32 bits saturates; within them it is taken as it is.
TEST(TaskCardCodec, AZIndexPast32BitsSaturates) {
  // 2^40 lies well outside the 32-bit range on either side. UINT64_MAX is in the list because
  // nlohmann stores it as an unsigned number, a different kind from the signed values around it.
  for (const auto& [in, z] : std::vector<std::pair<json, std::int32_t>>{{json(std::int64_t{1} << 40), INT32_MAX},
                                                                       {json(-(std::int64_t{1} << 40)), INT32_MIN},
                                                                       {json(UINT64_MAX), INT32_MAX},
                                                                       {json(-7), -7}}) {
    SCOPED_TRACE(in.dump());
    CardWorld w(false);
    const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"zIndex", in}});
    // Stops the test before the next line would dereference a null pointer.
    ASSERT_NE(w.world.get<core::ZIndex>(e), nullptr);
    EXPECT_EQ(w.world.get<core::ZIndex>(e)->z, z);
  }
}

TEST(TaskCardCodec, PlacementIsReadOnceAndNeverInfinite) {
  CardWorld w(false);
  // Mixes good and bad placement fields in one card: the scale list has a single entry, so the
  // second axis must fall back to 1, and 2.5 is no integer, so the z index must be 0.
  const core::Entity e = w.spawn({{"type", "task-card"}, {"x", 1e39}, {"y", 5}, {"rotation", 1.5}, {"scale", {2}},
                                  {"zIndex", 2.5}});
  EXPECT_EQ(*w.world.get<core::Transform>(e), (core::Transform{0, 5, 2, 1, 1.5f}));
  EXPECT_EQ(w.world.get<core::ZIndex>(e)->z, 0);
  // A change places the card by its own fields again, as a load without a "transform" does.
  ASSERT_TRUE(w.registry.lookup("task-card")->set_from_json(w.world, e, {{"type", "task-card"}, {"x", 90}, {"zIndex", 3}}));
  EXPECT_EQ(*w.world.get<core::Transform>(e), (core::Transform{90, 0, 1, 1, 0}));
  const json out = written(w, e);
  EXPECT_EQ(out["zIndex"], 3);
  EXPECT_FALSE(out.contains("scale"));
  EXPECT_FALSE(out.contains("position"));
  // The position list takes precedence over x. Its first entry replaces 9 with 4, and the text in
  // second place counts as 0.
  const core::Entity p = w.spawn({{"type", "task-card"}, {"x", 9}, {"position", {4, "a"}}});
  EXPECT_EQ(w.world.get<core::Transform>(p)->x, 4.0f);
  EXPECT_EQ(w.world.get<core::Transform>(p)->y, 0.0f);
}

TEST(TaskCardCodec, WritesTheTextBoxTitleAndReadsItBackEqual) {
  CardWorld w(false);
  // Every value differs from its default where one exists, so a field lost on the way out shows up
  // when the cards are compared.
  const json in{{"type", "task-card"}, {"title", "Старое"}, {"width", 300}, {"height", 120}, {"x", 3}, {"y", 4},
                {"status", "s1"}, {"statusLabel", "В работе"}, {"tagIds", {"t"}},
                {"tags", {{{"id", "t"}, {"label", "Срочно"}, {"color", "#F00"}}}}, {"startDate", "2024-03-07"},
                {"collapsedHeight", 60}, {"titleFontSize", 20}, {"zIndex", 4}};
  const core::Entity e = w.spawn(in);
  plugin_text::TextBoxContent box = plugin_text::text_box_content_new(100);
  // Changes the box alone; the component's stored title is not touched by this call.
  plugin_text::set_text_box_plain_text(box, "Новое");
  ASSERT_TRUE(w.world.insert(e, box));
  const json out = written(w, e);
  EXPECT_EQ(out["title"], "Новое");
  const core::Entity again = w.spawn(out);
  // The first card serves as the expected value, with its title replaced by the text that was set
  // in the box.
  TaskCard want = w.card(e);
  want.title = "Новое";
  EXPECT_EQ(w.card(again), want);
  const char* order[] = {"type",         "title",         "color",    "width",     "height",    "x",
                         "y",            "status",        "statusLabel", "statusColor", "assignee", "assigneeName",
                         "assigneeColor", "tagIds",       "tags",     "startDate", "endDate",   "collapsedHeight",
                         "titleFontSize", "zIndex"};
  // The equal size together with the lookups below proves that exactly these 20 keys are written,
  // in whatever order. Rotation and scale are absent because both are at their defaults; zIndex is
  // present because it is 4.
  ASSERT_EQ(out.size(), std::size(order)) << out.dump();
  for (const char* key : order) EXPECT_TRUE(out.contains(key)) << key;
}

// A title read from the document (a peer's edit, an undo) replaces what the title box shows,
// unless the box is being edited here.
TEST(TaskCardCodec, ATitleFromTheDocumentReachesTheTitleBox) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "Старое"}});
  ASSERT_TRUE(w.world.insert(e, plugin_text::text_box_content_new(100)));
  plugin_text::set_text_box_plain_text(*w.box(e), "Старое");
  const auto& f = *w.registry.lookup("task-card");
  ASSERT_TRUE(f.set_from_json(w.world, e, {{"type", "task-card"}, {"title", "Новое"}}));
  EXPECT_EQ(written(w, e)["title"], "Новое");
  // An open editor's box too: what is typed there comes back in the component.
  w.box(e)->is_editing = true;
  ASSERT_TRUE(f.set_from_json(w.world, e, {{"type", "task-card"}, {"title", "Третье"}}));
  EXPECT_EQ(written(w, e)["title"], "Третье");
  EXPECT_TRUE(w.box(e)->is_editing);
}

// Covers the four outcomes: same title with another colour, a different title, a title on one side
// only, and none on either side. Only the middle two name "height".
TEST(TaskCardCodec, OnlyATitleChangeWritesTheHeight) {
  const CardWorld w(false);
  const auto& f = *w.registry.lookup("task-card");
  const json a{{"title", "A"}, {"color", "#000"}};
  EXPECT_TRUE(f.changed_fields(a, {{"title", "A"}, {"color", "#FFF"}}).empty());
  EXPECT_EQ(f.changed_fields(a, {{"title", "B"}}), std::vector<std::string>{"height"});
  EXPECT_EQ(f.changed_fields(a, {{"color", "#000"}}), std::vector<std::string>{"height"});
  EXPECT_TRUE(f.changed_fields(json::object(), json::object()).empty());
}

TEST(TaskCardCodec, ADeadEntityIsRefusedBeforeAnythingIsWritten) {
  CardWorld w(false);
  const core::Entity e = w.world.spawn_empty_entity();
  // The handle is kept after the despawn, so the factory is called with an entity that no longer
  // lives.
  ASSERT_TRUE(w.world.world_despawn(e));
  const auto r = w.registry.lookup("task-card")->insert_from_json(w.world, e, {{"type", "task-card"}});
  // Asserted first, since error() may only be read when the result holds no value.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Failed to insert transform: entity not found");
}

TEST(TaskCardCodec, RemovalTakesTheCardAndItsPlacement) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}});
  ASSERT_TRUE(w.registry.lookup("task-card")->remove(w.world, e));
  EXPECT_FALSE(w.world.has<TaskCard>(e));
  EXPECT_FALSE(w.world.has<core::Transform>(e));
  EXPECT_FALSE(w.world.has<core::ElementMarker>(e));
  // The type marker is meant to stay behind; reading a card onto the entity again leaves an
  // existing one as it is.
  EXPECT_TRUE(w.world.has<core::EntityType>(e));
}

// Sits exactly on the limits of 10,000 tags and 100,000 title bytes that the table above goes
// past, so here nothing may be cut.
TEST(TaskCardCodec, HugeInputStaysBounded) {
  CardWorld w(false);
  json tags = json::array();
  for (int i = 0; i < 10000; ++i) tags.push_back({{"id", std::to_string(i)}, {"label", "t"}});
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", std::string(100000, 'a')}, {"tags", tags}});
  EXPECT_EQ(w.card(e).tags.size(), 10000u);
  EXPECT_EQ(w.card(e).title.size(), 100000u);
}

}  // namespace
}  // namespace tarvel::plugin_task_card
