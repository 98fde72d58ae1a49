/*
 * Converts an element's position, rotation, scale and stacking value between JSON and components.
 * Reading accepts two forms of position and bounds coordinates and scales; writing leaves out
 * values equal to their defaults to keep the output small. Two helpers skip needless transform
 * inserts and add stacking values without overflow.
 */
#include "tarvel/core/element_json_placement.hpp"

#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::core {
namespace {

// An array that is too short gives the fallback, so a position of [5] reads as x 5 and y 0.
float entry_or(const nlohmann::json& array, std::size_t i, const char* key, float fallback) {
  return i < array.size() ? utils::json_number_or(&array[i], key, fallback) : fallback;
}

}  // namespace

Transform element_placement_from_json(const nlohmann::json& j) {
  Transform t;
  // A position array takes precedence over separate x and y members; if it is not an array, those
  // are read instead.
  if (const nlohmann::json* p = utils::json_member(j, "position"); p && p->is_array()) {
    t.x = bounded_coordinate(entry_or(*p, 0, "position", 0.0f));
    t.y = bounded_coordinate(entry_or(*p, 1, "position", 0.0f));
  } else {
    t.x = bounded_coordinate(utils::json_number_or(j, "x", 0.0f));
    t.y = bounded_coordinate(utils::json_number_or(j, "y", 0.0f));
  }
  t.rotation = utils::json_number_or(j, "rotation", 0.0f);
  if (const nlohmann::json* s = utils::json_member(j, "scale"); s && s->is_array()) {
    t.scale_x = bounded_scale(entry_or(*s, 0, "scale", 1.0f));
    t.scale_y = bounded_scale(entry_or(*s, 1, "scale", 1.0f));
  }
  return t;
}

std::optional<std::int32_t> element_z_from_json(const nlohmann::json& j) {
  const nlohmann::json* v = utils::json_member(j, "zIndex");
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Larger values don't fit the signed 64-bit read below.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  const auto bits = static_cast<std::uint64_t>(v->get<std::int64_t>());
  // Keeps the low 32 bits rather than clamping: 4294967295 becomes -1, and 4294967301 becomes 5.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// Adds members to the given object without removing any, so a rotation, scale or zIndex already in
// it stays when the new value is a default.
void write_element_placement(nlohmann::json& out, const Transform& t, const ZIndex* z) {
  out["x"] = utils::json_f32(t.x);
  out["y"] = utils::json_f32(t.y);
  // Written as "not equal" so that a NaN counts as set too.
  if (!(t.rotation == 0.0f)) out["rotation"] = utils::json_f32(t.rotation);
  if (!(t.scale_x == 1.0f) || !(t.scale_y == 1.0f))
    out["scale"] = nlohmann::json::array({utils::json_f32(t.scale_x), utils::json_f32(t.scale_y)});
  if (z && z->z != 0) out["zIndex"] = z->z;
}

// An equal transform counts as success without an insert.
std::expected<void, WorldError> place_at_own_position(World& world, Entity e, const Transform& own) {
  if (const auto* t = world.get<Transform>(e); t && *t == own) return {};
  return world.insert(e, own);
}

std::int32_t saturating_z(std::int32_t z, std::int32_t k) {
  // Summed in 64 bits, where two 32-bit values can't overflow; 2147483647 plus 1 then clamps to
  // 2147483647.
  const std::int64_t sum = std::int64_t{z} + k;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

}  // namespace tarvel::core
