/*
 * Turns element JSON into text components and computes the geometry of a text's box.
 * text_content_from_json stores a TextContent, a bounding box estimated from the byte count and a
 * z-index; fields of the wrong type fall back to defaults instead of failing. TextElementBehavior
 * works from a world transform and such a box: it scales the box first, and rotation turns the
 * scaled box about its own centre, not about the transform's origin. world_bounds, contains_point
 * and world_center have to keep agreeing on that pivot.
 */
#include "tarvel/plugins/text-element/text_element.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"

namespace tarvel::plugin_text_element {
namespace {

using core::ApplyError;
using core::ApplyResult;
using nlohmann::json;

// The pointer refers into object. Null means no object or no such key; a member holding JSON null
// still gives a pointer, so callers test the type as well.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The text "#ff8000" is read as 0xff8000 and gives {1, 128/255, 0}. A missing value, a non-string
// or a number too big for 32 bits gives black.
std::array<float, 3> read_rgb(const json* value) {
  if (!value || !value->is_string()) return {0, 0, 0};
  std::string_view s = value->get_ref<const std::string&>();
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // from_chars stops at the first character it cannot use, so end has to reach the end of the
  // text: ff00zz is refused, not read as ff00.
  if (s.empty() || s.front() == '+' || s.front() == '-' || ec != std::errc() || end != s.data() + s.size())
    return {0, 0, 0};
  return {static_cast<float>((v >> 16) & 255) / 255.0f, static_cast<float>((v >> 8) & 255) / 255.0f,
          static_cast<float>(v & 255) / 255.0f};
}

std::int32_t read_z(const json& object) {
  const json* z = member(object, "zIndex");
  // z is looked at only when zIndex is absent: a zIndex of the wrong type gives 1 even beside a
  // numeric z.
  if (!z) z = member(object, "z");
  if (!z || !z->is_number()) return 1;
  // Clamped before the cast, since converting a double outside the int32 range is undefined. 3e9
  // becomes 2147483647, and -2.7 becomes -2.
  const double v = std::clamp(z->get<double>(), -2147483648.0, 2147483647.0);
  return static_cast<std::int32_t>(std::trunc(v));
}

// Links TextContent to JSON in one direction: insert_from_json creates the component, while both
// export methods return nothing and remove reports an error.
class TextContentFactory : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kTextContentKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  std::uint16_t apply_order() const override { return 10; }
  ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return text_content_from_json(world, e, j);
  }
  ApplyResult remove(core::World&, core::Entity) const override {
    return std::unexpected(ApplyError::parse_error("remove not supported"));
  }
  ApplyResult set_from_json(core::World&, core::Entity, const json&) const override {
    return std::unexpected(ApplyError::parse_error("remove not supported"));
  }
  std::optional<json> to_json(const core::World&, core::Entity) const override { return std::nullopt; }
  std::optional<json> to_element_json(const core::World&, core::Entity) const override { return std::nullopt; }
  void normalize_json(json& value, float dx, float dy) const override { text_element_normalize_json(value, dx, dy); }
};

}  // namespace

TextContent text_content_new(std::string text, float font_size) {
  TextContent c;
  c.text = std::move(text);
  c.font_family = "roboto";
  c.font_size = font_size;
  return c;
}

// Inserts the text, then the box, then the z-index. The first failed insert ends the call and
// leaves the earlier ones in place.
ApplyResult text_content_from_json(core::World& world, core::Entity e, const json& j) {
  auto world_error = [](const core::WorldError& err) { return std::unexpected(ApplyError::parse_error(err.message())); };
  const json* text = member(j, "text");
  const json* size = member(j, "fontSize");
  const json* family = member(j, "fontId");
  const json* bold = member(j, "bold");
  const json* italic = member(j, "italic");
  const json* line_height = member(j, "lineHeight");

  const float s = size && size->is_number() ? static_cast<float>(size->get<double>()) : 24.0f;
  TextContent c = text_content_new(text && text->is_string() ? text->get<std::string>() : std::string(), s);
  if (family && family->is_string()) c.font_family = family->get<std::string>();
  c.bold = bold && bold->is_boolean() && bold->get<bool>();
  c.italic = italic && italic->is_boolean() && italic->get<bool>();
  const auto rgb = read_rgb(member(j, "color"));
  c.color = {rgb[0], rgb[1], rgb[2], 1.0f};
  if (line_height && line_height->is_number()) {
    // The line height is a factor of the font size, stored as the extra beyond one line: 1.5 at
    // size 20 gives 10, while 0.5 is raised to 0.8 and gives about -4. Without a number
    // line_spacing keeps its default.
    const float l = static_cast<float>(std::clamp(line_height->get<double>(), 0.8, 3.0));
    c.line_spacing = (l - 1.0f) * s;
  }
  // Taken here because c is moved into the world below.
  const float n = static_cast<float>(c.text.size());  // bytes, not characters

  if (auto r = world.insert(e, std::move(c)); !r) return world_error(r.error());
  // The same estimate measure_text_line makes without a font: five bytes at size 20 give x from 0
  // to 60 and y from -16 to 6, with the baseline at 0.
  if (auto r = world.insert(e, core::BoundingBox{0.0f, -0.8f * s, n * s * 0.6f, 0.3f * s}); !r)
    return world_error(r.error());

  const std::int32_t z = read_z(j);
  if (auto* existing = world.get_mut<core::ZIndex>(e)) {
    // A z-index on another layer is brought back to the normal layer even when z itself is the
    // same.
    if (existing->layer != core::kNormalLayer || existing->z != z) {
      if (auto r = world.insert(e, core::ZIndex{z, core::kNormalLayer}); !r) return world_error(r.error());
    }
  } else if (auto r = world.insert(e, core::ZIndex{z, core::kNormalLayer}); !r) {
    return std::unexpected(ApplyError::parse_error("Failed to insert z-index: " + r.error().message()));
  }
  return {};
}

std::unique_ptr<core::ComponentFactory> make_text_content_factory() { return std::make_unique<TextContentFactory>(); }

core::Rect TextElementBehavior::scaled_box(const core::Transform& wt, const core::BoundingBox& b) const {
  // Without both_scales_ the vertical scale serves both axes, so the text keeps its proportions:
  // scales 3 and 2 turn a width of 60 into 120, or into 180 with both_scales_.
  const float kx = both_scales_ ? wt.scale_x : wt.scale_y;
  const float ky = wt.scale_y;
  core::Rect r{kx * b.min_x, ky * b.min_y, kx * b.max_x, ky * b.max_y};
  // A mirrored axis still gives min ≤ max.
  if (r.min_x > r.max_x) std::swap(r.min_x, r.max_x);
  if (r.min_y > r.max_y) std::swap(r.min_y, r.max_y);
  return r;
}

core::Rect TextElementBehavior::world_bounds(const core::Transform& wt, const core::BoundingBox& box) const {
  const core::Rect r = scaled_box(wt, box);
  // Below 0.001 radians the rotation is ignored. contains_point has the same limit, which keeps
  // bounds and hits in step.
  if (std::abs(wt.rotation) < 0.001f) return {wt.x + r.min_x, wt.y + r.min_y, wt.x + r.max_x, wt.y + r.max_y};
  const float c = std::cos(wt.rotation), s = std::sin(wt.rotation);
  const float cx = (r.min_x + r.max_x) / 2 + wt.x, cy = (r.min_y + r.max_y) / 2 + wt.y;
  const float hx = (r.max_x - r.min_x) / 2, hy = (r.max_y - r.min_y) / 2;
  constexpr float big = std::numeric_limits<float>::max();
  // Starts inside out so that the first corner sets all four sides. A 60 by 20 box turned by 90
  // degrees gives bounds 20 wide and 60 high about the same centre.
  core::Rect out{big, big, -big, -big};
  const float corners[4][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
  for (const auto& [u, v] : corners) {
    const float px = c * u - s * v + cx, py = s * u + c * v + cy;
    out.min_x = std::min(out.min_x, px);
    out.min_y = std::min(out.min_y, py);
    out.max_x = std::max(out.max_x, px);
    out.max_y = std::max(out.max_y, py);
  }
  return out;
}

bool TextElementBehavior::contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                         float) const {
  const core::Rect r = scaled_box(wt, box);
  if (std::abs(wt.rotation) < 0.001f)
    return wt.x + r.min_x <= p.x && p.x <= wt.x + r.max_x && wt.y + r.min_y <= p.y && p.y <= wt.y + r.max_y;
  const float c = std::cos(wt.rotation), s = std::sin(wt.rotation);
  const float dx = p.x - ((r.min_x + r.max_x) / 2 + wt.x), dy = p.y - ((r.min_y + r.max_y) / 2 + wt.y);
  // Turns the offset from the centre back by the rotation, then compares it with the half extents;
  // a point on the edge counts as inside.
  return std::abs(s * dy + c * dx) <= (r.max_x - r.min_x) / 2 && std::abs(c * dy - s * dx) <= (r.max_y - r.min_y) / 2;
}

// contains_point does not use zoom, so the hit area is the box itself at any zoom.
bool TextElementBehavior::hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                   const core::World&, core::Entity, float zoom) const {
  return contains_point(p, wt, box, zoom);
}

core::Vec2 TextElementBehavior::world_center(const core::Transform& wt, const core::BoundingBox& box) const {
  const core::Rect r = scaled_box(wt, box);
  return {(r.min_x + r.max_x) / 2 + wt.x, (r.min_y + r.max_y) / 2 + wt.y};
}

core::OrientedFrame TextElementBehavior::oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const {
  const core::Rect r = scaled_box(wt, box);
  const core::Vec2 c = world_center(wt, box);
  const float hx = (r.max_x - r.min_x) / 2, hy = (r.max_y - r.min_y) / 2;
  // The rectangle is the scaled box before rotation; the angle goes beside it unapplied.
  return {{c.x - hx, c.y - hy, c.x + hx, c.y + hy}, wt.rotation};
}

std::optional<core::OrientedFrame> TextElementBehavior::selection_frame(const core::Transform& wt,
                                                                        const core::BoundingBox& box,
                                                                        const core::World&, core::Entity) const {
  return oriented_frame(wt, box);
}

void text_element_normalize_json(json& value, float dx, float dy) { core::normalize_component_json(value, dx, dy); }

// first wins over second and picks the smaller value, passing over a NaN: (NaN, 3) gives 3 and (2,
// 3) gives 2. Without first, second chooses a over b.
float text_element_pick_value(float a, float b, bool first, bool second) {
  if (first) {
    // std::min would hand back a NaN given as a, because comparisons with it are false. If both
    // are NaN, so is the result.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
  }
  return second ? a : b;
}

std::vector<core::ElementBehaviorEntry> text_element_behavior_entries() {
  std::vector<core::ElementBehaviorEntry> out;
  // Text with both components meets both predicates, so the narrower entry has to come first for a
  // lookup that takes the first match.
  out.push_back({[](const core::World& w, core::Entity e) {
                   return w.has<TextContent>(e) && w.has<PreserveNonUniformTextScale>(e);
                 },
                 std::make_shared<const TextElementBehavior>(true)});
  out.push_back({[](const core::World& w, core::Entity e) { return w.has<TextContent>(e); },
                 std::make_shared<const TextElementBehavior>(false)});
  return out;
}

}  // namespace tarvel::plugin_text_element
