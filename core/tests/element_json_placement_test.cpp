// The shared placement reader of element JSON: a peer's place and scale past the element bounds
// are clamped to them, numbers past an f32 are missing, and what is within them stays as it is.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/element_json_placement.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

core::Transform placed(float x, float y, float sx = 1, float sy = 1, float rotation = 0) {
  core::Transform t;
  t.x = x;
  t.y = y;
  t.scale_x = sx;
  t.scale_y = sy;
  t.rotation = rotation;
  return t;
}

TEST(ElementPlacement, PlacesAndScalesPastTheBoundsAreClamped) {
  constexpr float c = core::kMaxWorldCoordinate, s = core::kMaxElementScale;
  const struct {
    json object;
    core::Transform want;
  } cases[] = {
      {{{"x", 12.5}, {"y", -4}, {"rotation", 0.5}, {"scale", {2, 0.25}}}, placed(12.5f, -4, 2, 0.25f, 0.5f)},
      {{{"x", 3e38}, {"y", -2e7}}, placed(c, -c)},
      {{{"x", 1e39}, {"y", c}}, placed(0, c)},
      {{{"position", {-1e30, 3e38}}, {"x", 5}}, placed(-c, c)},
      {{{"position", {1e39}}}, placed(0, 0)},
      {{{"scale", {1e30, -1e30}}}, placed(0, 0, s, -s)},
      {{{"scale", {-1e39, s}}}, placed(0, 0, 1, s)},
  };
  for (const auto& k : cases) EXPECT_EQ(core::element_placement_from_json(k.object), k.want) << k.object;
}

}  // namespace
