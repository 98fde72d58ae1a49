#pragma once
// The binding of a connector's ends to other elements ("line.binding"): the
// component, its JSON form, and the undoable bind / unbind of one end.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_line_element {

inline constexpr const char* kLineBindingKey = "line.binding";

// 0 top (the edge at +h/2), 1 right, 2 bottom, 3 left; 255 no side.
using BindingSide = std::uint8_t;
inline constexpr BindingSide kSideTop = 0;
inline constexpr BindingSide kSideRight = 1;
inline constexpr BindingSide kSideBottom = 2;
inline constexpr BindingSide kSideLeft = 3;
inline constexpr BindingSide kNoSide = 255;

enum class BindingAnchorMode : std::uint8_t { auto_center = 0, fixed_side = 1, fixed_point = 2 };

// Where on its target an end sits. The two values are t (fixedSide) or the
// local point x, y in the target's frame (fixedPoint); autoCenter uses neither.
struct BindingAnchor {
  BindingAnchorMode mode = BindingAnchorMode::fixed_side;
  BindingSide side = kSideTop;
  float a = 0.5f;
  float b = 0.0f;
  static BindingAnchor auto_center(BindingSide side) { return {BindingAnchorMode::auto_center, side, 0.0f, 0.0f}; }
  static BindingAnchor fixed_side(BindingSide side, float t) { return {BindingAnchorMode::fixed_side, side, t, 0.0f}; }
  static BindingAnchor fixed_point(BindingSide side, float x, float y) {
    return {BindingAnchorMode::fixed_point, side, x, y};
  }
  float t() const { return a; }
  LinePoint local() const { return {a, b}; }
  friend bool operator==(const BindingAnchor&, const BindingAnchor&) = default;
};

struct BindingEnd {
  // The target's world transform as the connector systems last resolved it;
  // never written, absent when read or just bound.
  std::optional<core::Transform> last_target_transform;
  BindingAnchor anchor;
  ecs::Entity target;
  friend bool operator==(const BindingEnd&, const BindingEnd&) = default;
};

struct LineBinding {
  static constexpr const char* component_name = "tarvel_plugin_line_element::binding::LineBinding";
  std::optional<BindingEnd> start;
  std::optional<BindingEnd> end;
  friend bool operator==(const LineBinding&, const LineBinding&) = default;
};

nlohmann::json line_binding_end_to_json(const BindingEnd& end);
// None when the entity has no LineBinding.
std::optional<nlohmann::json> line_binding_to_json(const core::World& world, ecs::Entity e);

// "Missing target" or "Invalid target" for a bad end.
std::expected<BindingEnd, std::string> binding_end_from_json(const nlohmann::json& value);
std::expected<LineBinding, std::string> line_binding_value_from_json(const nlohmann::json& object);
// Reads and inserts, replacing any; nothing is inserted on an error.
std::expected<void, std::string> line_binding_from_json(core::World& world, ecs::Entity e,
                                                         const nlohmann::json& object);
// The factory's remove: an error when the entity is dead or has no binding.
std::expected<void, std::string> ecs_remove_line_binding(core::World& world, ecs::Entity e);

// Binds (or rebinds) the selected end to `target`, or unbinds it when none,
// and queues the undoable pair of world commands when the JSON changed.
struct BindTarget {
  ecs::Entity target;
  BindingAnchor anchor;
};
void apply_binding_change(core::World& world, ecs::Entity e, bool is_start, std::optional<BindTarget> bind);

}  // namespace tarvel::plugin_line_element
