/*
 * Turns connector bindings into JSON and back, and binds or releases single ends in the world.
 * Reading goes through a plain value first, so an error in either end is reported before the world
 * is touched. An interactive change compares the JSON of the binding before and after, and queues
 * a forward and inverse command pair only when the two differ. The JSON form therefore also
 * decides what counts as a change.
 */
#include "tarvel/plugins/line-element/binding.hpp"

#include <cmath>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/json_keys.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_line_element {

namespace {

using nlohmann::json;

// Indexed by side code, so the order must match the codes 0 to 3; reading and writing share this
// table.
constexpr std::string_view kSideNames[] = {"top", "right", "bottom", "left"};


// Exact, case-sensitive match; an absent, non-string or unknown value falls back to top instead of
// failing.
BindingSide side_from_json(const json* value) {
  if (value == nullptr || !value->is_string()) return kSideTop;
  const auto& text = value->get_ref<const std::string&>();
  for (BindingSide s = 0; s < 4; ++s) {
    if (text == kSideNames[s]) return s;
  }
  return kSideTop;
}

}  // namespace

// The mask on the side keeps the table index within 0..3 for every code. An auto-centre end
// carries neither "t" nor "local".
json line_binding_end_to_json(const BindingEnd& end) {
  const BindingAnchor& a = end.anchor;
  json out = {{"target", end.target.to_bits()},
              {"anchor", a.mode == BindingAnchorMode::auto_center ? "autoCenter" : "fixedSide"},
              {"side", kSideNames[a.side & 3]}};
  // A fixed point goes out as "fixedSide" with "local": the "local" makes it a fixed point again.
  if (a.mode == BindingAnchorMode::fixed_side) out["t"] = utils::json_f32(a.a);
  // The 0.5 is only a filler: the reader ignores "t" as soon as "local" is present.
  if (a.mode == BindingAnchorMode::fixed_point) {
    out["t"] = 0.5;
    out["local"] = json::array({utils::json_f32(a.a), utils::json_f32(a.b)});
  }
  return out;
}

// No component gives nullopt, while a binding with both ends free gives an object with just
// "type". apply_binding_change needs that difference to choose between adding and setting.
std::optional<json> line_binding_to_json(const core::World& world, ecs::Entity e) {
  const LineBinding* binding = world.get<LineBinding>(e);
  if (binding == nullptr) return std::nullopt;
  json out = {{"type", kLineBindingKey}};
  if (binding->start) out["start"] = line_binding_end_to_json(*binding->start);
  if (binding->end) out["end"] = line_binding_end_to_json(*binding->end);
  return out;
}

// Only the target is required, and whether that entity is alive is not checked here. "autoCenter"
// wins over "local"; otherwise a readable "local" makes a fixed point whatever the anchor says.
// "fixedPoint" without one lands on (0, 0), and any other anchor text means a fixed side, with t
// 0.5 by default.
std::expected<BindingEnd, std::string> binding_end_from_json(const json& value) {
  const json* target = utils::json_member(value, "target");
  const auto bits = target ? utils::json_unsigned(*target) : std::nullopt;
  if (!bits) return std::unexpected(std::string("Missing target"));
  const auto entity = ecs::Entity::from_bits(*bits);
  if (!entity) return std::unexpected(std::string("Invalid target"));

  std::string anchor = "fixedSide";
  if (const json* a = utils::json_member(value, "anchor"); a && a->is_string()) anchor = a->get<std::string>();
  const BindingSide side = side_from_json(utils::json_member(value, "side"));
  const float t = utils::json_number_or(value, "t", 0.5f);
  const auto local = parse_handle_point(utils::json_member(value, "local"));

  BindingEnd end;
  end.target = *entity;
  if (anchor == "autoCenter") {
    end.anchor = BindingAnchor::auto_center(side);
  } else if (anchor == "fixedPoint" || local) {
    const LinePoint p = local.value_or(LinePoint{0.0f, 0.0f});
    end.anchor = BindingAnchor::fixed_point(side, p.first, p.second);
  } else {
    end.anchor = BindingAnchor::fixed_side(side, t);
  }
  return end;
}

std::expected<LineBinding, std::string> line_binding_value_from_json(const json& object) {
  LineBinding binding;
  // An absent end stays free, but one bad end rejects the whole binding.
  for (const auto& [key, slot] : {std::pair{"start", &binding.start}, std::pair{"end", &binding.end}}) {
    const json* value = utils::json_member(object, key);
    if (value == nullptr) continue;
    auto end = binding_end_from_json(*value);
    if (!end) return std::unexpected(std::move(end.error()));
    *slot = std::move(*end);
  }
  return binding;
}

std::expected<void, std::string> line_binding_from_json(core::World& world, ecs::Entity e, const json& object) {
  auto binding = line_binding_value_from_json(object);
  if (!binding) return std::unexpected(std::move(binding.error()));
  if (auto r = world.insert(e, std::move(*binding)); !r) {
    return std::unexpected("Failed to insert line binding: " + r.error().debug_string());
  }
  return {};
}

std::expected<void, std::string> ecs_remove_line_binding(core::World& world, ecs::Entity e) {
  if (!world.alive(e) || !world.remove<LineBinding>(e)) {
    return std::unexpected(std::string("Failed to remove line binding: no LineBinding"));
  }
  return {};
}

// Sets one end, or frees it when bind is empty, and leaves the other end alone. The snapshot must
// come before the edit, since it becomes the inverse command.
void apply_binding_change(core::World& world, ecs::Entity e, bool is_start, std::optional<BindTarget> bind) {
  const auto before = line_binding_to_json(world, e);
  if (!bind) {
    if (LineBinding* binding = world.get_mut<LineBinding>(e)) {
      auto& slot = is_start ? binding->start : binding->end;
      if (slot) {
        slot.reset();
        world.tracker().mark_changed<LineBinding>(e);
      }
    }
  } else {
    // Works on a copy of the whole component so that the other end survives the insert.
    const LineBinding* current = world.get<LineBinding>(e);
    LineBinding next = current ? *current : LineBinding{};
    (is_start ? next.start : next.end) = BindingEnd{std::nullopt, bind->anchor, bind->target};
    if (!world.insert(e, std::move(next))) return;
    world.tracker().mark_changed<LineBinding>(e);
  }
  const auto after = line_binding_to_json(world, e);
  // Nothing is queued when there was no binding to free, or when the edit left the JSON the same.
  if (!after || (before && *before == *after)) return;
  const std::uint64_t id = e.to_bits();
  json forward = {{"type", before ? "set_component" : "add_component"}, {"entity", id}, {"component", *after}};
  // Undoing a first binding removes the component again. Freeing the last end keeps an empty
  // component, so that case is still a set_component in both directions.
  json inverse = before ? json{{"type", "set_component"}, {"entity", id}, {"component", *before}}
                        : json{{"type", "remove_component"}, {"entity", id}, {"component_type", kLineBindingKey}};
  auto& pending = world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; });
  pending.items.push_back(json{{"forward", json::array({std::move(forward)})},
                               {"inverse", json::array({std::move(inverse)})}});
}

}  // namespace tarvel::plugin_line_element
