/*
 * Defines the factories for the core components and lists them for the registry. CoreFactory
 * supplies the shared insert, remove, replace and snapshot steps, and each concrete factory adds
 * `read` and `write` for its own JSON shape. Incoming JSON passes through `read` before the world
 * is touched, so a parse error changes nothing. Factories whose component points at other entities
 * also declare the paths of those references, which the remapping code follows.
 */
#include "tarvel/core/components/core_factories.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "../json_fields.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;
namespace jf = json_fields;

ApplyError parse_error(std::string message) { return ApplyError::parse_error(std::move(message)); }

// Shared shape of the core factories: read a component from JSON, insert it
// (reporting a dead entity with the factory's prefix), remove it, write it.
template <class C>
class CoreFactory : public ComponentFactory {
 public:
  // The key and prefix are kept as views, so their text must outlive the factory; the string
  // literals used below do.
  CoreFactory(std::string_view key, std::string_view dead_prefix, std::uint16_t order = 10)
      : key_(key), dead_prefix_(dead_prefix), order_(order) {}

  std::string_view component_key() const override { return key_; }
  std::uint16_t apply_order() const override { return order_; }
  // No core component writes a stacking value: that belongs to the element's own component.
  bool has_z_index() const override { return false; }

  ApplyResult insert_from_json(World& world, Entity e, const json& value) const override {
    auto component = read(value);
    // A parse failure and a failed insert both come back as a parse error, but only the insert
    // failure carries the factory's prefix.
    if (!component) return std::unexpected(component.error());
    if (auto inserted = world.insert(e, std::move(*component)); !inserted) {
      return std::unexpected(parse_error(std::string(dead_prefix_) + inserted.error().debug_string()));
    }
    return {};
  }

  ApplyResult remove(World& world, Entity e) const override {
    world.remove<C>(e);
    return {};
  }

  // Reads before removing, so a rejected value leaves the old one in place.
  ApplyResult set_from_json(World& world, Entity e, const json& value) const override {
    // This parse only validates, and its result is dropped. insert_from_json reads the value again
    // after the old component is gone.
    if (auto component = read(value); !component) return std::unexpected(component.error());
    if (auto removed = remove(world, e); !removed) return removed;
    return insert_from_json(world, e, value);
  }

  // Copies the component itself instead of its JSON, as the base class does. A component that
  // `write` leaves out, such as a transform without SerializeTransform, has no JSON, and the base
  // version would remove it on restore. The returned function does not hold the factory.
  std::function<void(World&)> snapshot(const World& world, Entity e) const override {
    std::optional<C> old;
    if (const C* current = world.get<C>(e)) old = *current;
    return [e, old = std::move(old)](World& w) {
      if (old) {
        (void)w.insert(e, *old);
      } else {
        w.remove<C>(e);
      }
    };
  }

  std::optional<json> to_json(const World& world, Entity e) const override {
    const C* component = world.get<C>(e);
    // An empty result therefore has two meanings: the component is absent, or it is present but
    // `write` gives it no JSON.
    if (component == nullptr) return std::nullopt;
    return write(world, e, *component);
  }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }

 protected:
  virtual std::expected<C, ApplyError> read(const json& value) const = 0;
  // None when the component has no written form.
  virtual std::optional<json> write(const World& world, Entity e, const C& component) const = 0;

  json typed() const { return json{{"type", key_}}; }

 private:
  std::string_view key_;
  std::string_view dead_prefix_;
  std::uint16_t order_;
};

json pair_json(float a, float b) { return json::array({jf::f32(a), jf::f32(b)}); }

class TransformFactory final : public CoreFactory<Transform> {
 public:
  // Order 1 puts the transform after entity_type, which has 0, and before the factories that keep
  // the default of 10.
  TransformFactory() : CoreFactory("transform", "", 1) {}

 protected:
  std::expected<Transform, ApplyError> read(const json& v) const override {
    Transform t;
    // The comma joins both assignments into the one statement under the `if`, so x and y are set
    // together or not at all. Fields that are missing or unreadable keep the defaults of a new
    // Transform, and this read never returns an error.
    if (const auto p = jf::pair(v, "position")) t.x = bounded_coordinate(p->first), t.y = bounded_coordinate(p->second);
    if (const auto r = jf::number(v, "rotation")) t.rotation = *r;
    if (const auto s = jf::pair(v, "scale")) t.scale_x = bounded_scale(s->first), t.scale_y = bounded_scale(s->second);
    return t;
  }
  std::optional<json> write(const World& world, Entity e, const Transform& t) const override {
    // Without this marker the transform stays out of the JSON, though it can still be read and
    // inserted.
    if (!world.has<SerializeTransform>(e)) return std::nullopt;
    json out = typed();
    out["position"] = pair_json(t.x, t.y);
    out["rotation"] = jf::f32(t.rotation);
    out["scale"] = pair_json(t.scale_x, t.scale_y);
    return out;
  }
};

class BoundsFactory final : public CoreFactory<BoundingBox> {
 public:
  BoundsFactory() : CoreFactory("bounds", "") {}

 protected:
  std::expected<BoundingBox, ApplyError> read(const json& v) const override {
    BoundingBox b;
    // Corners take precedence over `size`, but only when both are present. A corner that is
    // present but does not read as a pair becomes (0, 0).
    if (jf::member(v, "min") != nullptr && jf::member(v, "max") != nullptr) {
      std::tie(b.min_x, b.min_y) = jf::pair(v, "min").value_or(std::pair{0.f, 0.f});
      std::tie(b.max_x, b.max_y) = jf::pair(v, "max").value_or(std::pair{0.f, 0.f});
    } else if (const auto size = jf::pair(v, "size")) {
      // Centers the box on the origin: a size of 10 by 4 gives min (-5, -2) and max (5, 2). With
      // neither form present, the default box is kept.
      b = {-size->first / 2, -size->second / 2, size->first / 2, size->second / 2};
    }
    // A peer's box ends within the element side of the element's origin.
    for (float* end : {&b.min_x, &b.min_y, &b.max_x, &b.max_y}) *end = std::clamp(*end, -kMaxElementSide, kMaxElementSide);
    return b;
  }
  std::optional<json> write(const World&, Entity, const BoundingBox& b) const override {
    json out = typed();
    out["min"] = pair_json(b.min_x, b.min_y);
    out["max"] = pair_json(b.max_x, b.max_y);
    return out;
  }
};

// A component without fields, written as {"type": key} (or never written).
template <class M>
class MarkerFactory final : public CoreFactory<M> {
 public:
  // `written` affects output only. A marker that is not written can still be inserted, removed and
  // restored from a snapshot.
  MarkerFactory(std::string_view key, std::string_view dead_prefix, bool written)
      : CoreFactory<M>(key, dead_prefix), written_(written) {}

 protected:
  // The JSON content is ignored: being asked to insert the component is all the information a
  // marker needs.
  std::expected<M, ApplyError> read(const json&) const override { return M{}; }
  std::optional<json> write(const World&, Entity, const M&) const override {
    if (!written_) return std::nullopt;
    // `this->` is required because the base class depends on the template parameter, so a plain
    // `typed()` would not be looked up there.
    return this->typed();
  }

 private:
  bool written_;
};

class EntityTypeFactory final : public CoreFactory<EntityType> {
 public:
  // Order 0 is the lowest among these factories.
  EntityTypeFactory() : CoreFactory("entity_type", "", 0) {}

  // An element's type never changes by a command.
  ApplyResult remove(World&, Entity) const override { return std::unexpected(parse_error("remove not supported")); }
  // Overridden as well as `remove`, so that a replace fails at once, whatever the value holds.
  ApplyResult set_from_json(World&, Entity, const json&) const override {
    return std::unexpected(parse_error("remove not supported"));
  }
  // The insert result is not checked: a present string always succeeds.
  ApplyResult insert_from_json(World& world, Entity e, const json& value) const override {
    auto component = read(value);
    if (!component) return std::unexpected(component.error());
    (void)world.insert(e, std::move(*component));
    return {};
  }

 protected:
  std::expected<EntityType, ApplyError> read(const json& v) const override {
    const json* name = jf::member(v, "entity_type");
    if (name == nullptr || !name->is_string()) return std::unexpected(parse_error("Missing entity_type"));
    return EntityType{name->get<std::string>()};
  }
  std::optional<json> write(const World&, Entity, const EntityType& t) const override {
    json out = typed();
    out["entity_type"] = t.name;
    return out;
  }
};

// These name the JSON members that hold entity references, and they must match the names used in
// `read` and `write` below. A reference under a name not listed here would be skipped when ids are
// remapped. The arrays have static storage, so the spans returned over them stay valid.
constexpr std::string_view kParentRefs[] = {"entity"};
constexpr std::string_view kGroupMemberRefs[] = {"group"};
constexpr std::string_view kGroupMembersRefs[] = {"members"};

class ParentFactory final : public CoreFactory<Parent> {
 public:
  // Order 200 is the highest among these factories; the others use 0, 1 or 10.
  ParentFactory() : CoreFactory("parent", "Failed to insert parent: ", 200) {}
  std::span<const std::string_view> entity_ref_fields() const override { return kParentRefs; }

 protected:
  std::expected<Parent, ApplyError> read(const json& v) const override {
    const json* ref = jf::member(v, "entity");
    // A missing member and one that does not read as a reference end in the same error.
    const auto e = ref == nullptr ? std::nullopt : jf::entity_ref(*ref);
    if (!e) return std::unexpected(parse_error("Missing 'entity' field"));
    return Parent{*e};
  }
  std::optional<json> write(const World&, Entity, const Parent& p) const override {
    json out = typed();
    // Writes the entity's bits, not its stable id. The conversion to stable ids happens later,
    // through the path declared in entity_ref_fields.
    out["entity"] = jf::entity_bits(p.entity);
    return out;
  }
};

class GroupMemberFactory final : public CoreFactory<GroupMember> {
 public:
  GroupMemberFactory() : CoreFactory("group.member", "Failed to insert group member: ") {}
  std::span<const std::string_view> entity_ref_fields() const override { return kGroupMemberRefs; }

 protected:
  std::expected<GroupMember, ApplyError> read(const json& v) const override {
    const json* ref = jf::member(v, "group");
    const auto e = ref == nullptr ? std::nullopt : jf::entity_ref(*ref);
    if (!e) return std::unexpected(parse_error("Missing 'group' field"));
    return GroupMember{*e};
  }
  std::optional<json> write(const World&, Entity, const GroupMember& g) const override {
    json out = typed();
    out["group"] = jf::entity_bits(g.group);
    return out;
  }
};

class GroupMembersFactory final : public CoreFactory<GroupMembers> {
 public:
  GroupMembersFactory() : CoreFactory("group.members", "Failed to insert group members: ") {}
  std::span<const std::string_view> entity_ref_fields() const override { return kGroupMembersRefs; }

 protected:
  std::expected<GroupMembers, ApplyError> read(const json& v) const override {
    const json* members = jf::member(v, "members");
    if (members == nullptr || !members->is_array()) return std::unexpected(parse_error("Missing 'members' field"));
    GroupMembers out;
    for (const auto& element : *members) {
      // Elements that do not read as references are dropped without an error, so three elements
      // with one unreadable give two members. Only a missing or non-array `members` is rejected,
      // and an empty array gives an empty group.
      if (const auto e = jf::entity_ref(element)) out.members.push_back(*e);
    }
    return out;
  }
  std::optional<json> write(const World&, Entity, const GroupMembers& g) const override {
    json out = typed();
    json members = json::array();
    for (const auto e : g.members) members.push_back(jf::entity_bits(e));
    out["members"] = std::move(members);
    return out;
  }
};

}  // namespace

// The order here becomes the registration order, since component_registry_new registers the
// factories one by one as they are listed.
std::vector<std::unique_ptr<ComponentFactory>> make_core_factories() {
  std::vector<std::unique_ptr<ComponentFactory>> out;
  out.push_back(std::make_unique<TransformFactory>());
  out.push_back(std::make_unique<BoundsFactory>());
  out.push_back(std::make_unique<MarkerFactory<Locked>>("locked", "Failed to insert Locked: ", true));
  out.push_back(std::make_unique<EntityTypeFactory>());
  // The two layer markers pass false, so they never appear in an entity's JSON.
  out.push_back(std::make_unique<MarkerFactory<BackLayer>>("layer.back", "", false));
  out.push_back(std::make_unique<MarkerFactory<OverlayLayer>>("layer.overlay", "", false));
  out.push_back(std::make_unique<ParentFactory>());
  out.push_back(std::make_unique<MarkerFactory<Group>>("group", "Failed to insert group: ", true));
  out.push_back(std::make_unique<GroupMembersFactory>());
  out.push_back(std::make_unique<GroupMemberFactory>());
  out.push_back(std::make_unique<MarkerFactory<FixedScreenSize>>("fixed_screen_size", "", true));
  return out;
}

}  // namespace tarvel::core
