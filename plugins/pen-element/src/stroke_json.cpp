/*
 * Converts strokes between JSON and typed values, and supplies the geometry, colour and component
 * helpers built on them. Readers tolerate bad input by skipping entries or using a fallback; an
 * oversized point list is an error. Coordinates are checked for finiteness and range on the way
 * in. Handles are offsets from their points throughout, and the placing and inverse functions must
 * be given the same centre to undo each other.
 */
#include "tarvel/plugins/pen-element/stroke_json.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/json_keys.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_pen_element {

namespace {

using nlohmann::json;

constexpr std::string_view kInkLogTarget = "tarvel_plugin_pen_element::stroke_json";

// Finite and within the coordinates a stroke may have.
bool finite_pair(float x, float y) {
  return std::isfinite(x) && std::isfinite(y) && std::abs(x) <= core::kMaxWorldCoordinate &&
         std::abs(y) <= core::kMaxWorldCoordinate;
}

// A member that is not finite as an f32 comes back NaN, for the caller to skip the point.
std::optional<LinePoint> number_pair_any(const json& value) {
  // A wrong shape yields no value, while a number that does not fit yields NaN. Callers use the
  // difference to skip the first silently and count the second. Elements past the second are
  // ignored.
  if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
  constexpr float kNoNumber = std::numeric_limits<float>::quiet_NaN();
  return LinePoint{utils::json_f32_number(value[0], "point").value_or(kNoNumber),
                   utils::json_f32_number(value[1], "point").value_or(kNoNumber)};
}

std::optional<LinePoint> handle_side(const json& entry, const char* side) {
  const json* v = utils::json_member(entry, side);
  if (v == nullptr) return std::nullopt;
  return read_number_pair(*v);
}

json pair_json(LinePoint p) { return json::array({utils::json_f32(p.first), utils::json_f32(p.second)}); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One byte of two hexadecimal digits, an optional leading '+' allowed as the
// byte parser of the toolbar takes it ("+f" reads as 0x0F).
std::optional<int> hex_byte(std::string_view pair) {
  if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return std::nullopt;
  int v = 0;
  for (char c : pair) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::optional<LinePoint> read_number_pair(const json& value) {
  auto p = number_pair_any(value);
  // The range check fails for NaN too, so the marker from number_pair_any never reaches callers of
  // this function.
  if (p && !finite_pair(p->first, p->second)) return std::nullopt;
  return p;
}

// A missing or non-array list reads as an empty stroke, not as an error. The error result is
// reserved for too many points.
std::expected<std::vector<LinePoint>, std::string> read_stroke_points(const json& object, std::string_view key) {
  std::vector<LinePoint> out;
  const json* list = utils::json_member(object, "points");
  if (list == nullptr || !list->is_array()) return out;
  // Checked on the raw list before reserving, so entries that would later be skipped still count
  // towards the limit.
  if (list->size() > kMaxStrokePoints) {
    return std::unexpected("Invalid " + std::string(key) + ": more than " + std::to_string(kMaxStrokePoints) +
                           " points");
  }
  out.reserve(list->size());
  std::size_t non_finite = 0;
  for (const json& item : *list) {
    auto p = number_pair_any(item);
    if (!p) continue;
    if (!finite_pair(p->first, p->second)) {
      ++non_finite;
      continue;
    }
    out.push_back(*p);
  }
  if (non_finite > 0) {
    utils::log(utils::LogLevel::Warn, kInkLogTarget,
               std::string(key) + ": skipped " + std::to_string(non_finite) + " non-finite or far-off points");
  }
  return out;
}

float read_stroke_thickness(const json& object, float fallback) {
  const json* t = utils::json_member(object, "thickness");
  if (t == nullptr || !t->is_number()) return fallback;
  const double v = t->get<double>();
  if (!std::isfinite(v)) return fallback;
  // Clamping happens in double, before narrowing, so a huge value such as 1e300 becomes the
  // maximum thickness and not infinity. Negative values become 0.
  return static_cast<float>(std::clamp(v, 0.0, double{kMaxStrokeThickness}));
}

// No value means there was no handle array, which differs from an empty list. The result never
// holds more entries than the given point count or the stroke limit.
std::optional<HandleList> read_stroke_handles(const json& object, std::size_t points) {
  const json* list = utils::json_member(object, "handles");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  const std::size_t most = std::min(points, kMaxStrokePoints);
  HandleList out;
  out.reserve(std::min(list->size(), most));
  for (const json& entry : *list) {
    if (out.size() >= most) break;
    PointHandles h;
    // An entry that is not an object still adds an empty pair, so the handles after it keep their
    // index.
    if (entry.is_object()) {
      h.in = handle_side(entry, "in");
      h.out = handle_side(entry, "out");
    }
    out.push_back(h);
  }
  return out;
}

// Channels fall back one by one: the array [1, "x", 0.5] over a fallback of 0, 0, 0, 1 gives 1, 0,
// 0.5, 1. Objects are read only when the flag allows it; otherwise they leave the whole fallback
// in place.
StrokeColor read_stroke_color(const json* value, StrokeColor fallback, bool objects) {
  StrokeColor c = fallback;
  if (value == nullptr) return c;
  if (value->is_array()) {
    for (std::size_t i = 0; i < 4 && i < value->size(); ++i) {
      if ((*value)[i].is_number()) c[i] = utils::json_number_or(&(*value)[i], fallback[i]);
    }
  } else if (objects && value->is_object()) {
    constexpr std::array<const char*, 4> keys{"r", "g", "b", "a"};
    for (std::size_t i = 0; i < 4; ++i) c[i] = utils::json_number_or(*value, keys[i], fallback[i]);
  }
  return c;
}

std::optional<std::int32_t> read_stroke_z(const json& object) { return plugin_line_element::read_z_index_key(object); }

json points_json(std::span<const LinePoint> points) {
  json out = json::array();
  for (const LinePoint& p : points) out.push_back(pair_json(p));
  return out;
}

json handles_json(const std::optional<HandleList>& handles) {
  // Null stands for absent handles and reads back as no value through read_stroke_handles, while
  // an empty list stays an empty array.
  if (!handles) return nullptr;
  json out = json::array();
  for (const PointHandles& h : *handles) {
    out.push_back(json{{"in", h.in ? pair_json(*h.in) : json(nullptr)}, {"out", h.out ? pair_json(*h.out) : json(nullptr)}});
  }
  return out;
}

json color_json(const StrokeColor& color) {
  return json::array({utils::json_f32(color[0]), utils::json_f32(color[1]), utils::json_f32(color[2]),
                      utils::json_f32(color[3])});
}

// Includes the handle ends because a Bezier curve lies inside the hull of its control points. The
// box may therefore be larger than the drawn curve. Points (0,0) and (10,0) without handles at
// thickness 4 give -2, -2 to 12, 2; no points give a zero box whatever the thickness.
core::BoundingBox stroke_local_bounds(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                      float thickness) {
  if (points.empty()) return core::BoundingBox{0, 0, 0, 0};
  float min_x = points[0].first, min_y = points[0].second, max_x = min_x, max_y = min_y;
  const auto add = [&](float x, float y) {
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  };
  for (const LinePoint& p : points) add(p.first, p.second);
  if (handles) {
    // The lists may differ in length; handles without a matching point are ignored.
    const std::size_t n = std::min(handles->size(), points.size());
    for (std::size_t i = 0; i < n; ++i) {
      const LinePoint& p = points[i];
      if (const auto& in = (*handles)[i].in) add(p.first + in->first, p.second + in->second);
      if (const auto& out = (*handles)[i].out) add(p.first + out->first, p.second + out->second);
    }
  }
  const float h = thickness * 0.5f;
  return core::BoundingBox{min_x - h, min_y - h, max_x + h, max_y + h};
}

LinePoint place_stroke_point(LinePoint p, const core::Transform& t, LinePoint c) {
  const float dx = (p.first - c.first) * t.scale_x;
  const float dy = (p.second - c.second) * t.scale_y;
  const float cs = std::cos(t.rotation), sn = std::sin(t.rotation);
  return {c.first + dx * cs - dy * sn + t.x, c.second + dx * sn + dy * cs + t.y};
}

// Undoes place_stroke_point in reverse order: translation, rotation, then scale. From (6,10) in
// that example, qx is 0 and qy is 10, so u is 10, halved to 5, giving (10,0) again.
LinePoint world_to_local_point(LinePoint w, const core::Transform& t, LinePoint c) {
  const float qx = w.first - t.x - c.first;
  const float qy = w.second - t.y - c.second;
  const float cs = std::cos(t.rotation), sn = std::sin(t.rotation);
  float u = qx * cs + qy * sn;
  float v = qy * cs - qx * sn;
  // A scale near zero cannot be inverted, so that axis keeps its unscaled offset and avoids a
  // blown-up or infinite result.
  if (std::abs(t.scale_x) > 0.001f) u /= t.scale_x;
  if (std::abs(t.scale_y) > 0.001f) v /= t.scale_y;
  return {u + c.first, v + c.second};
}

LinePoint box_center(const core::BoundingBox& box) {
  return {(box.min_x + box.max_x) * 0.5f, (box.min_y + box.max_y) * 0.5f};
}

// Sources are tried in order: the tool state's transform if a state is given, the world transform,
// then the entity's own component. The result is empty only when all three have nothing.
std::optional<core::Transform> shown_stroke_transform(const core::ToolState* state, const core::World& world,
                                                      ecs::Entity e) {
  std::optional<core::Transform> t;
  if (state) t = core::effective_world_transform(*state, world, e);
  if (!t) t = core::world_transform(world, e);
  if (!t) {
    if (const auto* own = world.get<core::Transform>(e)) t = *own;
  }
  return t;
}

std::string stroke_color_text(const StrokeColor& color) {
  return utils::color_to_hex_rgb(utils::Rgba{color[0], color[1], color[2], color[3]}, utils::ChannelByte::round);
}

// Accepts 3, 6 or 8 characters after every leading '#' is removed. Callers must check has_alpha,
// since only the 8-digit form writes the fourth channel.
std::optional<HexPatch> parse_hex_patch(std::string_view text, bool trim) {
  // std::isspace needs a value representable as unsigned char, hence the casts; a negative char
  // would be undefined behaviour.
  if (trim) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  }
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string digits;
  if (text.size() == 8 || text.size() == 6) {
    digits = std::string(text);
  } else if (text.size() == 3) {
    // Each short digit is doubled, so "f80" becomes "ff8800" and then 1, 136/255, 0.
    for (char c : text) digits.append(2, c);
  } else {
    return std::nullopt;
  }
  HexPatch out;
  const std::size_t pairs = digits.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    auto byte = hex_byte(std::string_view(digits).substr(2 * i, 2));
    if (!byte) return std::nullopt;
    out.rgba[i] = static_cast<float>(*byte) / 255.0f;
  }
  out.has_alpha = pairs == 4;
  return out;
}

// A string yields an opaque colour from a packed number: 0xFF8000 splits into 255, 128 and 0.
// Other kinds of value, arrays included, return the fallback.
StrokeColor tool_option_color(const json& value, StrokeColor fallback) {
  if (value.is_string()) {
    auto n = utils::hex_color_number(value.get_ref<const std::string&>());
    if (!n) return fallback;
    return {static_cast<float>((*n >> 16) & 0xFF) / 255.0f, static_cast<float>((*n >> 8) & 0xFF) / 255.0f,
            static_cast<float>(*n & 0xFF) / 255.0f, 1.0f};
  }
  // Channels missing from an object come from opaque black, not from the caller's fallback.
  if (value.is_object()) return read_stroke_color(&value, {0, 0, 0, 1}, true);
  return fallback;
}

std::expected<void, std::string> put_stroke_z(core::World& world, ecs::Entity e, const json& object,
                                              std::int32_t fallback, bool json_wins) {
  const std::optional<std::int32_t> z = read_stroke_z(object);
  const auto* existing = world.get<core::ZIndex>(e);
  // An existing component stays unless the JSON both carries a z value and is allowed to win. Past
  // this line the fallback can therefore apply only to an entity that had no ZIndex.
  if (existing != nullptr && !(json_wins && z)) return {};
  core::ZIndex wanted{z.value_or(fallback), core::kNormalLayer};
  // Only the index is replaced. An entity at 3 given a winning 7 moves to 7 within its current
  // layer.
  if (existing != nullptr) wanted.layer = existing->layer;
  if (existing != nullptr && *existing == wanted) return {};
  if (auto r = world.insert(e, wanted); !r) return std::unexpected("Failed to insert ZIndex: " + r.error().debug_string());
  return {};
}

std::expected<void, std::string> put_identity_transform(core::World& world, ecs::Entity e) {
  // An entity that already has a transform keeps it, so repeated calls do not reset a moved
  // stroke.
  if (world.has<core::Transform>(e)) return {};
  if (auto r = world.insert(e, core::Transform{}); !r) {
    return std::unexpected("Failed to insert Transform: " + r.error().debug_string());
  }
  return {};
}

}  // namespace tarvel::plugin_pen_element
