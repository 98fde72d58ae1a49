// A board written by the yjs peer with connectors of every kind reaches our
// world through the document and is drawn through render_world on the
// headless device.

#include <gtest/gtest.h>

#include <memory>
#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "peer_world.hpp"
#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line-element/render_plugin.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

// Both peers have to store the three connector keys in the same way: this table is for the yjs
// side, and SetUp writes the same "opaque" modes into our schema. A key added to one list belongs
// in the other too.
json modes() {
  json m = board_modes();
  for (const char* key : {"line.binding", "line.element.geometry", "line.element.polyline"}) m[key] = "opaque";
  return m;
}

// Starts both peers from the same service_base(), then lets the yjs peer commit connectors that
// our world takes in and draws. The process is declared before yjs because yjs is constructed from
// it and must be destroyed first.
class ConnectorsYjs : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kWidth = 320, kHeight = 240;

  ConnectorsYjs() : ours(service_base(), 11), yjs(process, "connectors", 7, modes()) {}

  void SetUp() override {
    BoardPixelsTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // set-up would go on with a broken fixture.
    if (HasFatalFailure()) return;
    yjs.apply(service_base());
    auto schema = board_schema();
    for (const char* key : {"line.binding", "line.element.geometry", "line.element.polyline"}) {
      schema.storage_modes[key] = core::StorageMode::opaque;
    }
    ours.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
    auto set = scene::plugin_set_new();
    plugin_line_element::register_line_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kWidth, kHeight);
    // Centred on half the board at zoom 1, which makes world units equal pixels; the probes in the
    // test rely on this.
    camera = core::Camera{float(kWidth), float(kHeight), kWidth / 2.0f, kHeight / 2.0f, 1.0f};
  }

  void remote(const json& ops) {
    board_peer::apply_peer_ops(yjs, ours, host->world, host->plugin_set()->components, ops);
  }


  static json points(std::initializer_list<std::pair<float, float>> list) {
    json out = json::array();
    for (const auto& [x, y] : list) out.push_back({{"x", x}, {"y", y}});
    return out;
  }
  // Darkness of one pixel: 0 for white, 255 for black, alpha ignored. Coordinates are truncated,
  // so a line of thickness 3 at y 20.5 covers 19 to 22 and fills pixel row 20 completely.
  static int ink(const renderer::testing::BoardImage& image, float x, float y) {
    const auto p = image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return 255 - (int(p.r) + int(p.g) + int(p.b)) / 3;
  }

  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
};

TEST_F(ConnectorsYjs, EveryKindRendersThroughRenderWorld) {
  // Above the 32-bit range (2^32 + 5), so the ids have to survive the trip as full 64-bit numbers.
  std::uint64_t id = 4294967301;
  json ops = json::array();
  auto spawn = [&](json component) {
    ops.push_back(json{{"op", "spawn"}, {"entity", id++}, {"components", json::array({std::move(component)})}});
  };
  spawn({{"type", "line.element.geometry"}, {"startX", 20}, {"startY", 20.5}, {"endX", 140}, {"endY", 20.5},
         {"thickness", 3}, {"arrow", "end"}});
  // At t = 0.5 this curve is at x = (20 + 180 + 300 + 140) / 8 = 80 and y = (60 + 90 + 270 + 60) /
  // 8 = 60, the point probed below.
  spawn({{"type", "line.element.geometry"}, {"startX", 20}, {"startY", 60}, {"endX", 140}, {"endY", 60},
         {"ctrl1X", 60}, {"ctrl1Y", 30}, {"ctrl2X", 100}, {"ctrl2Y", 90}, {"thickness", 3}, {"arrow", "both"},
         {"arrowStyle", "circle"}});
  spawn({{"type", "line.element.polyline"}, {"points", points({{180, 20.5f}, {300, 20.5f}, {300, 80}})},
         {"thickness", 3}, {"pattern", "dashed"}});
  spawn({{"type", "line.element.polyline"}, {"points", points({{180, 110}, {300, 110}, {300, 170}})},
         {"thickness", 3}, {"joint", "rounded"}, {"pattern", "dotted"}});
  spawn({{"type", "line.element.polyline"}, {"points", points({{20, 120.5f}, {80, 120.5f}, {80, 180}, {140, 180}})},
         {"thickness", 3}, {"orthogonal", true}, {"arrow", "end"}, {"arrowStyle", "diamond"}});
  spawn({{"type", "line.element.polyline"}, {"points", points({{20, 220.5f}, {300, 220.5f}})}, {"thickness", 3},
         {"pattern", "wavy"}});
  remote(ops);
  const auto image = frame();
  renderer::testing::write_test_png("connectors_yjs", image);
  auto* lines = plugin<plugin_line_element::LineElementRenderPlugin>();
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->record_keys_by_connector.size(), 6u);
  EXPECT_EQ(lines->drawn_count, 6u);
  EXPECT_GT(ink(image, 80, 20), 200);    // straight
  EXPECT_GT(ink(image, 136, 20), 150);   // its end arrow
  EXPECT_GT(ink(image, 80, 60), 150);    // the curve crosses its middle
  EXPECT_GT(ink(image, 184, 20), 150);   // a dash on the polyline's start
  EXPECT_GT(ink(image, 300, 20), 150);   // and one on its corner
  // A square corner at (300, 110) would cover this pixel, as the unrounded polyline's corner does
  // in the check above.
  EXPECT_LT(ink(image, 300, 109), 60);   // the rounded corner is cut
  EXPECT_GT(ink(image, 80, 150), 200);   // the elbow's vertical run
  EXPECT_LT(ink(image, 160, 60), 10);    // empty board between
}

}  // namespace
