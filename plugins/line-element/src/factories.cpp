/*
 * Connects line elements to the core's component system by turning JSON into components on an
 * entity and back. The factories hold no state of their own: they supply keys and order numbers
 * and hand the work to the geometry and binding readers, while the world keeps the result.
 * Geometry is written out through two functions here that also pass on the entity's z-index. A
 * polyline replaces a straight line on the same entity, and the no-selection marker switches the
 * polyline side off, so these factories depend on each other's effects.
 */
#include "tarvel/plugins/line-element/factories.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/plugins/line-element/shape_json.hpp"

namespace tarvel::plugin_line_element {

namespace {

using nlohmann::json;
using core::ApplyError;
using core::ApplyResult;
using core::Entity;
using core::World;

std::optional<std::int32_t> z_of(const World& world, Entity e) {
  const auto* z = world.get<core::ZIndex>(e);
  return z ? std::optional<std::int32_t>(z->z) : std::nullopt;
}

// Adds in float, the precision the geometry is stored in. JSON has no infinity or NaN, so a sum
// that is not finite is stored as null, and a value that is not a number is left as it was.
void shift(json& value, float d) {
  if (!value.is_number()) return;
  const float moved = static_cast<float>(value.get<double>()) + d;
  value = std::isfinite(moved) ? json(static_cast<double>(moved)) : json(nullptr);
}

// Insert and set differ: insert leaves an entity alone if it is already a line with geometry,
// while set replaces what is there.
class LineGeometryFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kLineGeometryKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  std::uint16_t apply_order() const override { return 100; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    return line_geometry_from_json(world, e, j);
  }
  ApplyResult remove(World& world, Entity e) const override { return remove_line_geometry_component(world, e); }
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    return set_line_geometry_component(world, e, j);
  }
  std::optional<json> to_json(const World& world, Entity e) const override {
    return line_geometry_component_to_json(world, e);
  }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }
  void normalize_json(json& j, float dx, float dy) const override { translate_line_geometry_json(j, dx, dy); }
  // Judges the whole component list of an element, not just the line entry, by the same test as
  // the polyline factory.
  bool accepts_components(std::span<const json> components) const override {
    return line_element_accepts_components(components);
  }
};

class PolylineGeometryFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kPolylineKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  std::uint16_t apply_order() const override { return 101; }
  // Ties the polyline to the line geometry key, because storing a polyline removes the entity's
  // straight line.
  std::span<const std::string_view> linked_components() const override { return kLinked; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    return polyline_geometry_from_json(world, e, j);
  }
  ApplyResult remove(World& world, Entity e) const override { return remove_polyline_component(world, e); }
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    return set_polyline_component(world, e, j);
  }
  std::optional<json> to_json(const World& world, Entity e) const override {
    return polyline_component_to_json(world, e);
  }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }
  void normalize_json(json& j, float dx, float dy) const override { translate_polyline_json(j, dx, dy); }
  bool accepts_components(std::span<const json> components) const override {
    return line_element_accepts_components(components);
  }

 private:
  static constexpr std::array<std::string_view, 1> kLinked{kLineGeometryKey};
};

// A marker without data, so its presence is the whole value. Unlike the other factories here it
// keeps the base class's storage mode.
class NoSelectionFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kNoSelectionKey; }
  // The polyline reader tests for this marker, so it must be on the entity before the polyline is
  // inserted for that test to have an effect; 3 is the lowest order number here.
  std::uint16_t apply_order() const override { return 3; }
  ApplyResult insert_from_json(World& world, Entity e, const json&) const override {
    if (auto r = world.insert(e, LineElementNoSelection{}); !r) {
      return std::unexpected(ApplyError::parse_error("Failed to insert line-element no-selection marker: " +
                                                     r.error().debug_string()));
    }
    // Reached only after a successful insert, so a failed one reports no change.
    world.tracker().mark_changed<LineElementNoSelection>(e);
    return {};
  }
  ApplyResult remove(World& world, Entity e) const override {
    world.remove<LineElementNoSelection>(e);
    return {};
  }
  // With no data to compare, setting is a removal followed by an insert, which leaves the marker
  // present and marked as changed.
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    (void)remove(world, e);
    return insert_from_json(world, e, j);
  }
  std::optional<json> to_json(const World& world, Entity e) const override {
    if (!world.has<LineElementNoSelection>(e)) return std::nullopt;
    return json{{"type", kNoSelectionKey}};
  }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }
};

class LineBindingFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kLineBindingKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  std::uint16_t apply_order() const override { return 120; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    // The binding readers report plain strings, so both insert and remove wrap them into the error
    // type the core expects.
    if (auto r = line_binding_from_json(world, e, j); !r) return std::unexpected(ApplyError::parse_error(r.error()));
    return {};
  }
  ApplyResult remove(World& world, Entity e) const override {
    if (auto r = ecs_remove_line_binding(world, e); !r) return std::unexpected(ApplyError::parse_error(r.error()));
    return {};
  }
  // Replacing needs a binding to replace; one that does not read leaves it as it was.
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    // A dead entity or one without a binding takes the removal path and returns its result, so set
    // does not create a binding; that is left to insert.
    if (!world.alive(e) || !world.has<LineBinding>(e)) return remove(world, e);
    // A trial read whose value is dropped: it runs before the removal so that bad JSON cannot cost
    // the entity its present binding. The insert below reads the same JSON again.
    if (auto read = line_binding_value_from_json(j); !read) return std::unexpected(ApplyError::parse_error(read.error()));
    // A failed removal ends here, so a new binding is not inserted next to one that could not be
    // taken off.
    if (auto removed = remove(world, e); !removed) return removed;
    return insert_from_json(world, e, j);
  }
  std::optional<json> to_json(const World& world, Entity e) const override { return line_binding_to_json(world, e); }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }
  std::span<const std::string_view> entity_ref_fields() const override { return kRefs; }

 private:
  // Dotted paths into the binding JSON, one for each end of the line.
  static constexpr std::array<std::string_view, 2> kRefs{"start.target", "end.target"};
};

}  // namespace

std::optional<json> line_geometry_component_to_json(const World& world, Entity e) {
  const auto* line = world.get<LineGeometry>(e);
  if (line == nullptr) return std::nullopt;
  // The z-index is passed as an optional, so an entity without one is not given a made-up number
  // here.
  return write_line_geometry(*line, kLineGeometryKey, z_of(world, e), utils::ChannelByte::truncate);
}

std::optional<json> polyline_component_to_json(const World& world, Entity e) {
  // The marker is tested before the component, so a marked entity reports no polyline even if it
  // holds one. This matches the set path, which ignores polyline JSON for marked entities.
  if (world.has<LineElementNoSelection>(e)) return std::nullopt;
  const auto* path = world.get<PolylineGeometry>(e);
  if (path == nullptr) return std::nullopt;
  return write_polyline_geometry(*path, kPolylineKey, z_of(world, e), utils::ChannelByte::truncate);
}

// Moves the ends and both control points by the same offset, so the curve keeps its shape: with dx
// 10, a startX of 5 becomes 15.
void translate_line_geometry_json(json& j, float dx, float dy) {
  if (!j.is_object()) return;
  for (const char* key : {"startX", "endX", "ctrl1X", "ctrl2X"}) {
    // A missing key stays missing. Adding it would turn an absent control point into a real one
    // when the JSON is read back.
    if (auto it = j.find(key); it != j.end()) shift(*it, dx);
  }
  for (const char* key : {"startY", "endY", "ctrl1Y", "ctrl2Y"}) {
    if (auto it = j.find(key); it != j.end()) shift(*it, dy);
  }
}

void translate_polyline_json(json& j, float dx, float dy) {
  if (!j.is_object()) return;
  auto points = j.find("points");
  if (points == j.end() || !points->is_array()) return;
  for (auto& p : *points) {
    // Checked before indexing, since the two shifts below need both coordinates to exist. Items
    // after the first two are left as they are.
    if (!p.is_array() || p.size() < 2) continue;
    shift(p[0], dx);
    shift(p[1], dy);
  }
}

bool line_element_accepts_components(std::span<const json> components) {
  for (const auto& c : components) {
    // One transform entry turns down the whole list, while an empty list is accepted. On a value
    // that is not an object, find gives end(), so such an entry is passed over.
    if (const auto it = c.find("type"); c.is_object() && it != c.end() && *it == "transform") return false;
  }
  return true;
}

// The caller owns the returned factories. The binding factory is not among them and has to be
// fetched through make_line_binding_factory.
std::vector<std::unique_ptr<core::ComponentFactory>> line_element_factories() {
  std::vector<std::unique_ptr<core::ComponentFactory>> out;
  out.push_back(std::make_unique<LineGeometryFactory>());
  out.push_back(std::make_unique<PolylineGeometryFactory>());
  out.push_back(std::make_unique<NoSelectionFactory>());
  return out;
}

std::unique_ptr<core::ComponentFactory> make_line_binding_factory() { return std::make_unique<LineBindingFactory>(); }

}  // namespace tarvel::plugin_line_element
