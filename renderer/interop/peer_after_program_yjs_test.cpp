// What a yjs peer of the board document writes after, or beside, what the running program did
// to the same element: a new title of a map node that the program fits, a move through the
// element's own x and y after the program dragged it, a picture with its file name. The running
// world equals a fresh load of the document every time.
#include <gtest/gtest.h>

#include <string>

#include "converge_board.hpp"

namespace tarvel::renderer::peer_after_program {
namespace {

using namespace board_peer;
using testing::ConvergeBoard;

constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
constexpr std::uint64_t kRoot = kBand + 10, kChild = kBand + 11, kOther = kBand + 12;

class PeerAfterProgramYjs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { process = std::make_unique<YjsProcess>(); }
  static void TearDownTestSuite() { process.reset(); }
  static inline std::unique_ptr<YjsProcess> process;
  static std::string name() { return "after-" + std::to_string(++count); }
  static inline int count = 0;

  // Frames until the edits the program makes of its own are due, then the world and a fresh
  // load of the document compared.
  static void settle(ConvergeBoard& board) {
    for (int i = 0; i < 4; ++i) board.frame();
    board.now() += 1000;
    for (int i = 0; i < 4; ++i) board.frame();
  }
  static void expect_converged(ConvergeBoard& board, const std::set<std::uint64_t>& ids) {
    const json live = board.live_picture(ids);
    const json fresh = board.fresh_picture(ids);
    EXPECT_EQ(live, fresh) << testing::picture_difference(live, fresh);
  }
};

json set_field(std::uint64_t id, const std::string& key, const std::string& field, const json& value) {
  return {{"op", "set_field"}, {"entity", id}, {"component", key}, {"field", field}, {"value", value}};
}
json spawn(std::uint64_t id, json components) { return {{"op", "spawn"}, {"entity", id}, {"components", std::move(components)}}; }
json map_node(std::uint64_t id, std::uint64_t root, float x, float y, const std::string& title, float width) {
  json node{{"type", "mindmap.node"}, {"root", root}, {"x", x},           {"y", y},
            {"title", title},         {"width", width}, {"height", 44}, {"fontSize", 18}};
  if (id != root) {
    node["parent"] = root;
    node["side"] = "right";
    node["order"] = 0;
  }
  return spawn(id, {{{"type", "entity_type"}, {"entity_type", "mindmap-node"}}, node});
}

// A peer's new title of a root: the running program fits the node to it (and its map's layout
// follows), and writes what it fitted, so a fresh load shows the same node.
TEST_F(PeerAfterProgramYjs, APeersRetitleOfAMapNodeIsFittedAndWrittenAsTheRunningProgramShowsIt) {
  struct Case {
    const char* before;
    float width;
    const char* after;
  };
  for (const Case c : {Case{"Short", 120, "Longer title now"}, Case{"A rather long root title", 260, "Tiny"}}) {
    SCOPED_TRACE(c.after);
    ConvergeBoard board(*process, name());
    board.peer(json::array({map_node(kRoot, kRoot, 0, 0, c.before, c.width), map_node(kChild, kRoot, 240, 0, "Child", 120)}));
    settle(board);
    if (HasFatalFailure()) return;
    const std::set<std::uint64_t> ids{kRoot, kChild};
    expect_converged(board, ids);
    const float shown = board.live_picture(ids)[std::to_string(kRoot)]["mindmap.node"]["width"];

    board.peer(json::array({set_field(kRoot, "mindmap.node", "title", c.after)}));
    settle(board);
    if (HasFatalFailure()) return;
    const json live = board.live_picture(ids);
    const float fitted = live[std::to_string(kRoot)]["mindmap.node"]["width"];
    if (std::string(c.after).size() > std::string(c.before).size()) {
      EXPECT_GT(fitted, shown + 20) << "the node grows with its title";
    } else {
      EXPECT_LT(fitted, shown - 20) << "the node shrinks with its title";
    }
    expect_converged(board, ids);
    (void)board.document();
  }
}

// The program drags an element of a kind with its own x and y: the document holds its new place
// in them as well as in the transform the drag writes, so a reader of either finds it there. A
// peer's later move through them stands under that transform, here and in a fresh load alike.
TEST_F(PeerAfterProgramYjs, TheProgramsDragWritesTheElementsOwnPlaceToo) {
  struct Case {
    const char* name;
    json component;
  };
  const Case cases[] = {
      {"sticky note", {{"type", "sticker"}, {"width", 160}, {"height", 160}, {"color", "#FFF59D"}}},
      {"task card", {{"type", "task-card"}, {"width", 200}, {"height", 90}, {"title", "Task"}}},
      {"image", {{"type", "image.source"}, {"url", "https://cdn.test/a.png"}, {"filename", "a.png"}, {"width", 120}, {"height", 90}}},
      {"file card", {{"type", "file"}, {"fileName", "report.pdf"}, {"sizeBytes", 1536}}},
      {"flip card", {{"type", "flip-card"}, {"width", 240}, {"height", 160}}},
      {"web embed", {{"type", "iframe.source"}, {"url", "https://example.test/"}, {"width", 320}, {"height", 180}}},
      {"audio card", {{"type", "audio.source"}, {"url", "https://cdn.test/a.mp3"}, {"fileName", "a.mp3"}}},
      {"video card", {{"type", "video.source"}, {"url", "https://cdn.test/a.mp4"}, {"filename", "a.mp4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = c.component["type"];
    json component = c.component;
    component["x"] = 0;
    component["y"] = 0;
    ConvergeBoard board(*process, name());
    board.peer(json::array({spawn(kRoot, json::array({component}))}));
    settle(board);
    if (HasFatalFailure()) return;
    board.drag({10, 10}, {70, 50});
    settle(board);
    if (HasFatalFailure()) return;
    const std::set<std::uint64_t> ids{kRoot};
    expect_converged(board, ids);
    const json held = board.document()[std::to_string(kRoot)];
    const json place = board.live_picture(ids)[std::to_string(kRoot)]["@place"];
    ASSERT_TRUE(place.is_array());
    EXPECT_NE(place, json({0, 0})) << "the drag moved it";
    EXPECT_EQ(held[key].value("x", json()), place[0]) << held.dump();
    EXPECT_EQ(held[key].value("y", json()), place[1]) << held.dump();
    for (const char* name : {"filename", "fileName"}) {
      if (c.component.contains(name)) {
        EXPECT_EQ(held[key].value(name, json()), c.component[name]) << held.dump();
      }
    }

    board.peer(json::array({set_field(kRoot, key, "x", -100), set_field(kRoot, key, "y", -80)}));
    settle(board);
    if (HasFatalFailure()) return;
    expect_converged(board, ids);
  }
}

// A child of a map dragged by the program: its own x and its transform say the same, in the
// running world and in the document.
TEST_F(PeerAfterProgramYjs, AMapChildDraggedByTheProgramHoldsOnePlace) {
  ConvergeBoard board(*process, name());
  board.peer(json::array({map_node(kRoot, kRoot, 0, 0, "Root", 120), map_node(kChild, kRoot, 240, 0, "Child", 120),
                          map_node(kOther, kRoot, 240, 80, "Other", 120)}));
  settle(board);
  if (HasFatalFailure()) return;
  const std::set<std::uint64_t> ids{kRoot, kChild, kOther};
  const json before = board.live_picture(ids)[std::to_string(kChild)]["@place"];
  ASSERT_TRUE(before.is_array());
  const float x = before[0], y = before[1];
  board.drag({x + 10, y + 5}, {x + 70, y + 45});
  settle(board);
  if (HasFatalFailure()) return;
  const json live = board.live_picture(ids);
  for (const std::uint64_t id : ids) {
    const json& e = live[std::to_string(id)];
    EXPECT_EQ(e["mindmap.node"]["x"], e["@place"][0]) << id;
    EXPECT_EQ(e["mindmap.node"]["y"], e["@place"][1]) << id;
  }
  expect_converged(board, ids);
}

}  // namespace
}  // namespace tarvel::renderer::peer_after_program
