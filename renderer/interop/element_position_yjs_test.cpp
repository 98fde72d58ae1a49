// Every element kind with a position of its own ("x" and "y" in its component) moved by a yjs peer
// of the board document, through that position or through the document's "transform": the
// running program shows the element where a fresh load of the document puts it (the transform
// when there is one, else its own position), and a drag in the program afterwards starts from
// there, so the peer's move is not written over with a stale one.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "converge_board.hpp"

namespace tarvel::renderer::element_position {
namespace {

using namespace board_peer;
using testing::ConvergeBoard;

constexpr std::uint64_t kElement = (std::uint64_t{1} << 32) + 10;

// One kind: its component as the peer first writes it, at (x, y).
struct Kind {
  const char* name;
  std::string key;
  bool opaque;  // the component is one value in the document, else a map of fields
  std::function<json(float x, float y)> component;
  json extra = json::array();  // other components of the element
  core::Vec2 grab{0, 0};        // where a drag takes it, from its centre
  bool drags = true;            // a drag on a note stack pulls a note off it instead
};

std::vector<Kind> kinds() {
  return {
      {"sticky note", "sticker", false,
       [](float x, float y) {
         return json{{"type", "sticker"}, {"x", x}, {"y", y}, {"width", 160}, {"height", 180}, {"color", "#FFF59D"}};
       }},
      {"task card", "task-card", false,
       [](float x, float y) {
         return json{{"type", "task-card"}, {"x", x},           {"y", y},          {"width", 300},
                     {"height", 120},       {"title", "Task"}, {"color", "#4C6FFF"}};
       }},
      {"image", "image.source", false,
       [](float x, float y) {
         return json{{"type", "image.source"}, {"url", "https://cdn.test/a.png"}, {"width", 120}, {"height", 90},
                     {"x", x}, {"y", y}};
       }},
      {"mind-map root", "mindmap.node", false,
       [](float x, float y) {
         return json{{"type", "mindmap.node"}, {"root", kElement}, {"x", x},           {"y", y},
                     {"title", "Root"},        {"width", 120},      {"height", 44}, {"fontSize", 18}};
       },
       json::array({{{"type", "entity_type"}, {"entity_type", "mindmap-node"}}})},
      {"file card", "file", false,
       [](float x, float y) {
         return json{{"type", "file"}, {"x", x}, {"y", y}, {"fileName", "report.pdf"}, {"sizeBytes", 1536}};
       }},
      {"flip card", "flip-card", false,
       [](float x, float y) {
         return json{{"type", "flip-card"}, {"x", x}, {"y", y}, {"width", 240}, {"height", 160}};
       }},
      {"icon", "svg.icon", true,
       [](float x, float y) {
         return json{{"type", "svg.icon"}, {"name", "star"}, {"atlas_url", "/assets/svg/icons.atlas"},
                     {"width", 64},        {"height", 64},  {"x", x},
                     {"y", y}};
       }},
      {"web embed", "iframe.source", false,
       [](float x, float y) {
         return json{{"type", "iframe.source"}, {"url", "https://example.test/"}, {"width", 320}, {"height", 180},
                     {"x", x}, {"y", y}};
       },
       json::array(), {-120, -60}},
      {"audio card", "audio.source", false,
       [](float x, float y) {
         return json{{"type", "audio.source"}, {"url", "https://cdn.test/a.mp3"}, {"fileName", "a.mp3"}, {"x", x},
                     {"y", y}};
       }},
      {"video card", "video.source", false,
       [](float x, float y) {
         return json{{"type", "video.source"}, {"url", "https://cdn.test/a.mp4"}, {"filename", "a.mp4"}, {"x", x},
                     {"y", y}};
       }},
      {"note stack", "sticker-stack", false,
       [](float x, float y) {
         return json{{"type", "sticker-stack"}, {"x", x}, {"y", y}, {"width", 200}, {"height", 200}, {"color", "#FFF59D"}};
       },
       json::array(), {0, 0}, false},
  };
}

json transform(float x, float y) {
  return {{"type", "transform"}, {"position", {x, y}}, {"rotation", 0}, {"scale", {1, 1}}};
}

// How the peer places the element, starting from (-60, -40).
enum class Move {
  own,                  // its own "x" and "y"; the document has no transform
  own_under_transform,  // its own "x" and "y" while a transform places it
  transform,            // the transform's position
  first_transform,      // a transform where there was none
  transform_removed,    // the transform goes: its own position holds again
};
struct Case {
  const char* id;
  Move move;
};
constexpr Case kCases[] = {{"Own", Move::own},
                           {"OwnUnderTransform", Move::own_under_transform},
                           {"Transform", Move::transform},
                           {"FirstTransform", Move::first_transform},
                           {"TransformRemoved", Move::transform_removed}};

using Param = testing::KindCase;
std::vector<Param> all_params() { return testing::every_kind_case(kinds().size(), std::size(kCases)); }
std::string param_name(const ::testing::TestParamInfo<Param>& info) {
  return testing::kind_case_name(kinds()[info.param.kind].name, kCases[info.param.the_case].id);
}

class ElementPositionYjs : public ::testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() { process = std::make_unique<YjsProcess>(); }
  static void TearDownTestSuite() { process.reset(); }
  static inline std::unique_ptr<YjsProcess> process;
};

json place_of(const json& picture) { return picture.value(std::to_string(kElement), json::object()).value("@place", json()); }

TEST_P(ElementPositionYjs, TheRunningProgramPlacesTheElementAsAFreshLoadAndDragsItFromThere) {
  static int n = 0;
  const std::vector<Kind> all = kinds();
  const Kind& kind = all[GetParam().kind];
  const Move move = kCases[GetParam().the_case].move;
  ConvergeBoard board(*process, "position-" + std::to_string(++n));
  const bool with_transform = move != Move::own && move != Move::first_transform;
  json components = kind.extra;
  components.push_back(kind.component(-60, -40));
  if (with_transform) components.push_back(transform(-60, -40));
  board.peer(json::array({{{"op", "spawn"}, {"entity", kElement}, {"components", components}}}));
  for (int i = 0; i < 3; ++i) board.frame();
  if (HasFatalFailure()) return;
  const std::set<std::uint64_t> ids{kElement};
  ASSERT_EQ(place_of(board.live_picture(ids)), json({-60, -40}));

  const auto own_move = [&](float x, float y) {
    if (kind.opaque) {
      json value = kind.component(x, y);
      return json::array({{{"op", "set_opaque"}, {"entity", kElement}, {"component", kind.key}, {"value", value}}});
    }
    return json::array({{{"op", "set_field"}, {"entity", kElement}, {"component", kind.key}, {"field", "x"}, {"value", x}},
                        {{"op", "set_field"}, {"entity", kElement}, {"component", kind.key}, {"field", "y"}, {"value", y}}});
  };
  json expected;
  switch (move) {
    case Move::own:
      board.peer(own_move(70, 50));
      expected = {70, 50};
      break;
    case Move::own_under_transform:
      board.peer(own_move(70, 50));
      expected = {-60, -40};
      break;
    case Move::transform:
      board.peer(json::array(
          {{{"op", "set_field"}, {"entity", kElement}, {"component", "transform"}, {"field", "position"}, {"value", {70, 50}}}}));
      expected = {70, 50};
      break;
    case Move::first_transform:
      board.peer(json::array({{{"op", "spawn"}, {"entity", kElement}, {"components", {transform(70, 50)}}}}));
      expected = {70, 50};
      break;
    case Move::transform_removed:
      board.peer(own_move(70, 50));
      board.peer(json::array({{{"op", "remove_component"}, {"entity", kElement}, {"component", "transform"}}}));
      expected = {70, 50};
      break;
  }
  board.frame();
  if (HasFatalFailure()) return;
  json live = board.live_picture(ids);
  EXPECT_EQ(place_of(live), expected) << "the running program shows the peer's move";
  EXPECT_EQ(live, board.fresh_picture(ids)) << testing::picture_difference(live, board.fresh_picture(ids));

  // The user drags the element by (40, 30): it lands there, and a fresh load agrees.
  if (!kind.drags) return;
  const float x = expected[0], y = expected[1];
  board.drag({x + kind.grab.x, y + kind.grab.y}, {x + kind.grab.x + 40, y + kind.grab.y + 30});
  if (HasFatalFailure()) return;
  live = board.live_picture(ids);
  // Snapping may take the element a little off the pointer's way.
  const json dragged = place_of(live);
  ASSERT_TRUE(dragged.is_array()) << live.dump();
  EXPECT_NEAR(dragged[0].get<float>(), x + 40, 25) << "the drag moves the element from where it stands";
  EXPECT_NEAR(dragged[1].get<float>(), y + 30, 25) << "the drag moves the element from where it stands";
  const json fresh = board.fresh_picture(ids);
  EXPECT_EQ(place_of(fresh), dragged) << "the document holds the drag's place";
  EXPECT_EQ(live, fresh) << testing::picture_difference(live, fresh);
}

INSTANTIATE_TEST_SUITE_P(KindsAndMoves, ElementPositionYjs, ::testing::ValuesIn(all_params()), param_name);

}  // namespace
}  // namespace tarvel::renderer::element_position
