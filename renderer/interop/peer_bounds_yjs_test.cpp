// A peer's element past every bound a reader keeps, written by the yjs peer beside an ordinary
// note: the board loads it, the note stays, nothing of ours goes back to the document, and what a
// frame works on and the document layer holds keeps within the bounds: a text's blocks and bytes,
// a card's tags and sides, its stacking value, and the weight of any component.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "converge_board.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::renderer::testing {
namespace {

constexpr std::uint64_t kNote = 4294967300, kElement = 4294967310;

json spawn(std::uint64_t id, json components) {
  return {{"op", "spawn"}, {"entity", id}, {"components", std::move(components)}};
}

json card(json fields) {
  json c = {{"type", "task-card"}, {"title", "Задача"}, {"x", 300}, {"y", 0}, {"width", 340}, {"height", 168}};
  c.update(fields);
  return json::array({c});
}

std::string lines(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "строка\n";
  return out;
}

// Warnings of the document layer about left-out places.
struct Skipped {
  Skipped() {
    previous = utils::set_log_sink([this](utils::LogLevel level, std::string_view, std::string_view message) {
      if (level == utils::LogLevel::Warn && message.find("skipped entity") == 0) lines.emplace_back(message);
    });
  }
  ~Skipped() { utils::set_log_sink(previous); }
  utils::LogSink previous;
  std::vector<std::string> lines;
};

struct Case {
  const char* name;
  std::function<json()> components;
  // What the world holds of the element, checked against the bounds.
  std::function<void(const core::World&, core::Entity)> within;
  bool left_out = false;  // the document layer leaves the component out, with one warning
};

const plugin_task_card::TaskCard* card_of(const core::World& w, core::Entity e) { return w.get<plugin_task_card::TaskCard>(e); }

void text_within(const core::World& w, core::Entity e) {
  const auto* box = w.get<plugin_text::TextBoxContent>(e);
  if (box == nullptr) return;
  EXPECT_LE(box->blocks.size(), plugin_text::kMaxTextBlocks);
  EXPECT_LE(plugin_text::blocks_to_plain_text(box->blocks).size(), plugin_text::kMaxTextBytes);
}

TEST(PeerBoundsYjs, AnElementPastItsBoundsLoadsWithinThem) {
  const Case cases[] = {
      {"a task card title of 200,000 lines", [] { return card({{"title", lines(200'000)}}); },
       [](const core::World& w, core::Entity e) {
         const auto* c = card_of(w, e);
         ASSERT_NE(c, nullptr);
         EXPECT_LE(c->title.size(), plugin_text::kMaxTextBytes);
         EXPECT_LE(std::count(c->title.begin(), c->title.end(), '\n') + 1, std::ptrdiff_t(plugin_text::kMaxTextBlocks));
         text_within(w, e);
       }},
      {"a task card of 100,000 tags and tag ids",
       [] {
         json tags = json::array(), ids = json::array();
         for (int i = 0; i < 100'000; ++i) {
           tags.push_back({{"id", std::to_string(i)}, {"label", "t"}, {"color", "#f00"}});
           ids.push_back(std::to_string(i));
         }
         return card({{"tags", tags}, {"tagIds", ids}});
       },
       [](const core::World& w, core::Entity e) {
         const auto* c = card_of(w, e);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->tags.size(), plugin_task_card::kMaxCardTags);
         EXPECT_EQ(c->tag_ids.size(), plugin_task_card::kMaxCardTags);
       }},
      {"a task card 1e30 wide", [] { return card({{"width", 1e30}, {"height", 1e30}, {"titleFontSize", 1e30}}); },
       [](const core::World& w, core::Entity e) {
         const auto* c = card_of(w, e);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->width, 340.0f);
         EXPECT_LE(c->title_font_size, plugin_task_card::kMaxCardTitleFontSize);
         const auto* box = w.get<core::BoundingBox>(e);
         ASSERT_NE(box, nullptr);
         EXPECT_LE(box->width(), plugin_task_card::kMaxCardSide);
       }},
      {"a task card with texts of 1 MB", [] { return card({{"statusLabel", std::string(1'000'000, 's')}, {"color", std::string(1'000'000, 'c')}}); },
       [](const core::World& w, core::Entity e) {
         const auto* c = card_of(w, e);
         ASSERT_NE(c, nullptr);
         EXPECT_FALSE(c->status_label.has_value());
         EXPECT_EQ(c->color, plugin_task_card::kDefaultCardColor);
       }},
      {"a task card at zIndex 2^40", [] { return card({{"zIndex", std::int64_t{1} << 40}}); },
       [](const core::World& w, core::Entity e) {
         ASSERT_NE(w.get<core::ZIndex>(e), nullptr);
         EXPECT_EQ(w.get<core::ZIndex>(e)->z, INT32_MAX);
       }},
      {"a task card at zIndex -2^40", [] { return card({{"zIndex", -(std::int64_t{1} << 40)}}); },
       [](const core::World& w, core::Entity e) {
         ASSERT_NE(w.get<core::ZIndex>(e), nullptr);
         EXPECT_EQ(w.get<core::ZIndex>(e)->z, INT32_MIN);
       }},
      {"a shape whose plain text has 200,000 lines",
       [] {
         return json::array({{{"type", "shape"}, {"shape", "rect"}, {"position", {300, 0}}, {"size", {200, 100}},
                              {"text", lines(200'000)}}});
       },
       [](const core::World& w, core::Entity e) {
         ASSERT_NE(w.get<plugin_text::TextBoxContent>(e), nullptr);
         text_within(w, e);
       }},
      {"a pen stroke of 10^6 points",
       [] {
         json points = json::array();
         for (int i = 0; i < 1'000'000; ++i) points.push_back({i % 1000, i / 1000});
         return json::array({{{"type", std::string(plugin_pen_element::kPenGeometryKey)}, {"points", points},
                              {"color", {0, 0, 0, 1}}, {"thickness", 4}, {"position", {300, 0}}}});
       },
       [](const core::World& w, core::Entity e) { EXPECT_EQ(w.get<plugin_pen_element::PenGeometry>(e), nullptr); }, true},
      {"a pen stroke with a 10 MB colour",
       [] {
         return json::array({{{"type", std::string(plugin_pen_element::kPenGeometryKey)}, {"points", {{0, 0}, {10, 10}}},
                              {"color", std::string(10'000'000, 'f')}, {"thickness", 4}, {"position", {300, 0}}}});
       },
       [](const core::World& w, core::Entity e) { EXPECT_EQ(w.get<plugin_pen_element::PenGeometry>(e), nullptr); }, true},
  };
  std::uint64_t id = kElement;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;  // the layer warns once per place: each case has its own
    board_peer::YjsProcess process;
    ConvergeBoard board(process, "peer-bounds");
    board.peer(json::array({spawn(kNote, {{{"type", "sticker"}, {"x", -400}, {"y", 100}, {"width", 160}, {"height", 160},
                                          {"color", "#C7E8FF"}}})}));
    Skipped skipped;
    const json components = c.components();
    board.peer(json::array({spawn(id, components)}));
    if (::testing::Test::HasFatalFailure()) return;
    for (int i = 0; i < 3; ++i) board.frame();

    ASSERT_TRUE(board.entity(kNote)) << "the note beside it is there";
    EXPECT_NE(board.host().world.get<core::BoundingBox>(*board.entity(kNote)), nullptr);
    const auto element = board.entity(id);
    if (element) c.within(board.host().world, *element);
    EXPECT_TRUE(board.sent_ops().empty()) << "nothing of ours went to the document";

    // The document layer holds the component only when a reader may take it, and says once why not.
    EXPECT_EQ(skipped.lines.size(), c.left_out ? 1u : 0u);
    if (c.left_out && !skipped.lines.empty()) {
      EXPECT_NE(skipped.lines[0].find("component past " + std::to_string(core::yrs_map::kMaxComponentBytes) + " bytes"),
                std::string::npos)
          << skipped.lines[0];
    }
    // A fresh program opening the board holds the same.
    double now = 0;
    auto fresh = board.fresh_host(now);
    if (const auto reopened = fresh->world.resolve_entity(id)) c.within(fresh->world, *reopened);
    EXPECT_EQ(skipped.lines.size(), c.left_out ? 1u : 0u) << "one warning, however often it is read";
    EXPECT_TRUE(fresh->world.resolve_entity(kNote));
  }
}

// A stroke the board holds grows past the weight a reader takes by a later write of one field:
// the document layer weighs the component before it reads the field, and leaves it out whole.
TEST(PeerBoundsYjs, AComponentGrownPastTheBoundByOneFieldIsLeftOut) {
  board_peer::YjsProcess process;
  ConvergeBoard board(process, "peer-bounds-growth");
  const std::uint64_t id = kElement + 100;
  const auto stroke = [](int points) {
    json list = json::array();
    for (int i = 0; i < points; ++i) list.push_back({i % 1000, i / 1000});
    return json::array({{{"type", std::string(plugin_pen_element::kPenGeometryKey)}, {"points", list},
                         {"color", {0, 0, 0, 1}}, {"thickness", 4}, {"position", {300, 0}}}});
  };
  board.peer(json::array({spawn(id, stroke(10))}));
  board.frame();
  ASSERT_TRUE(board.entity(id));
  ASSERT_NE(board.host().world.get<plugin_pen_element::PenGeometry>(*board.entity(id)), nullptr);
  Skipped skipped;
  board.peer(json::array({spawn(id, stroke(1'000'000))}));
  board.frame();
  const auto e = board.entity(id);
  EXPECT_TRUE(!e || board.host().world.get<plugin_pen_element::PenGeometry>(*e) == nullptr);
  EXPECT_EQ(skipped.lines.size(), 1u);
  EXPECT_TRUE(board.sent_ops().empty());
}

}  // namespace
}  // namespace tarvel::renderer::testing
