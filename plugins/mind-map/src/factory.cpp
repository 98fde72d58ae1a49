/*
 * Reads a node's JSON into the components of an entity and writes it back. Inserting and setting
 * both run through read_node and differ only in how they treat the entity's position. Besides the
 * node itself, reading sets bounds, z-index, type and markers, so these follow from the JSON each
 * time. Removal takes away the node with its placement, and two scans over the world list a node's
 * children and a map's nodes.
 */
#include "tarvel/plugins/mind-map/factory.hpp"

#include <array>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/mind-map/node_json.hpp"
#include "tarvel/plugins/mind-map/renderer/hex_color.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using nlohmann::json;

std::unexpected<core::ApplyError> insert_failure(std::string_view what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error("Failed to insert " + std::string(what) + ": " +
                                                       error.debug_string()));
}

// The view points into the JSON string, so it is good only while that JSON lives unchanged.
std::optional<std::string_view> text_of(const json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// Anything that is not an unsigned number or a valid entity gives no reference, the same as a
// missing key.
std::optional<Entity> entity_ref(const json* v) {
  if (v == nullptr) return std::nullopt;
  const auto bits = utils::json_unsigned(*v);
  return bits ? Entity::from_bits(*bits) : std::nullopt;
}

// A JSON integer that fits a signed 64-bit number, cut to its low 32 bits; else 0.
std::int32_t low_int32(const json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // For example 4294967301, which is 2^32 + 5, becomes 5, and a value above INT64_MAX becomes 0.
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
  }
  if (v->is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->get<std::int64_t>()));
  return 0;
}

// Only a JSON boolean counts; 1 or "true" gives the fallback.
bool bool_or(const json* v, bool fallback) { return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback; }

float read_font_size(const json* v) {
  // A missing size reads as 0 and so ends up as the default. Writing the test below as !(f > 0)
  // catches NaN as well.
  const float f = utils::json_number_or(v, 0.0f);
  // Positive and finite (subnormals too) is clamped; everything else is the default.
  if (!(f > 0.0f) || !std::isfinite(f)) return kDefaultFontSize;
  return std::clamp(f, kMinFontSize, kMaxFontSize);
}

// The keys a node reads, sorted for one walk over the object.
constexpr std::array<std::string_view, 18> kKeys{
    "auto",  "branchColor", "collapsed", "connectorStyle", "direction", "fontSize", "height", "order", "parent",
    "position", "root", "shape", "side", "title", "width", "x", "y", "zIndex"};
// The values index the array filled from kKeys, so both lists must keep the same names in the same
// order. A new key goes into both at its sorted place.
enum Key : std::size_t {
  kAuto, kBranchColor, kCollapsed, kConnectorStyle, kDirection, kFontSize, kHeight, kOrder, kParent,
  kPosition, kRoot, kShape, kSide, kTitle, kWidth, kX, kY, kZIndex
};

ApplyResult read_node(World& world, Entity e, const json& j, bool changed);

class MindMapNodeFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kMindMapNodeKey; }
  std::vector<std::string> changed_fields(const json&, const json&) const override { return {}; }
  // Inserting leaves a transform the entity already has, while set_from_json below moves the
  // entity to the place in the JSON.
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    return read_mindmap_node(world, e, j);
  }
  ApplyResult remove(World& world, Entity e) const override { return remove_mindmap_node(world, e); }
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    return read_node(world, e, j, true);
  }
  std::optional<json> to_json(const World& world, Entity e) const override { return write_mindmap_node(world, e); }
  std::optional<json> to_element_json(const World& world, Entity e) const override {
    return write_mindmap_node(world, e);
  }
  std::vector<Entity> child_entities(const World& world, Entity e) const override {
    return mindmap_child_entities(world, e);
  }
  std::optional<std::string_view> element_type() const override { return kMindMapElementType; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kMindMapNodeKey};
  }
  bool is_standalone_element(const World& world, Entity e) const override {
    const auto* node = world.get<MindMapNode>(e);
    // The same condition decides the ElementMarker in read_node, and the two must stay in step.
    return node != nullptr && !node->parent;
  }
  std::span<const std::string_view> entity_ref_fields() const override { return kRefs; }

 private:
  // The fields that hold entities and are mapped between local and stable ids. Another field that
  // refers to an entity has to be named here too.
  static constexpr std::array<std::string_view, 2> kRefs{"root", "parent"};
};

}  // namespace

ApplyResult read_mindmap_node(World& world, Entity e, const json& j) { return read_node(world, e, j, false); }

namespace {

// `changed`: the document changed the node, which then stands at its own place again.
ApplyResult read_node(World& world, Entity e, const json& j, bool changed) {
  // Keys not found stay null, which the read helpers take as missing.
  std::array<const json*, kKeys.size()> at{};
  utils::json_members(j, kKeys, at);

  MindMapNode node;
  if (const auto t = text_of(at[kTitle])) node.title = std::string(plugin_text::bounded_plain_text(*t));
  node.parent = entity_ref(at[kParent]);
  // A node without a usable "root" is its own root.
  node.root = entity_ref(at[kRoot]).value_or(e);
  node.side = parse_mindmap_direction(text_of(at[kSide]).value_or(""));
  node.width = utils::json_number_or(at[kWidth], kDefaultNodeWidth);
  node.height = utils::json_number_or(at[kHeight], kDefaultNodeHeight);
  node.font_size = read_font_size(at[kFontSize]);
  node.order = low_int32(at[kOrder]);
  node.collapsed = bool_or(at[kCollapsed], false);
  // Missing, unknown or empty values leave the defaults that MindMapNode starts with, here and for
  // shape, direction and connector style.
  if (const auto c = text_of(at[kBranchColor]); c && !c->empty()) node.branch_color = std::string(*c);
  if (const auto s = parse_mindmap_node_shape(text_of(at[kShape])); s != MindMapNodeShape::unknown) node.shape = s;
  if (const auto o = parse_mindmap_orientation(text_of(at[kDirection])); o != MindMapOrientation::none) {
    node.orientation = o;
  }
  node.auto_layout = bool_or(at[kAuto], true);
  if (const auto c = parse_mindmap_connector_style(text_of(at[kConnectorStyle])); c != MindMapConnectorStyle::none) {
    node.connector_style = c;
  }
  float x = 0.0f, y = 0.0f;
  // An array in "position" wins over "x" and "y" even when it is short: [7] gives (7, 0) and "x"
  // and "y" are not looked at.
  if (const json* p = at[kPosition]; p != nullptr && p->is_array()) {
    if (!p->empty()) x = utils::json_number_or(&(*p)[0], 0.0f);
    if (p->size() > 1) y = utils::json_number_or(&(*p)[1], 0.0f);
  } else {
    x = utils::json_number_or(at[kX], 0.0f);
    y = utils::json_number_or(at[kY], 0.0f);
  }
  // Taken now because the node is moved into the world further down and must not be read after
  // that.
  const bool has_parent = node.parent.has_value();
  const float w = node.width, h = node.height;

  if (changed) {
    if (auto r = core::place_at_own_position(world, e, core::Transform{x, y, 1.0f, 1.0f, 0.0f, 0.0f}); !r) {
      return insert_failure("transform", r.error());
    }
  } else if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, core::Transform{x, y, 1.0f, 1.0f, 0.0f, 0.0f}); !r) {
      return insert_failure("transform", r.error());
    }
  }
  if (auto r = world.insert(e, std::move(node)); !r) return insert_failure("mind-map node", r.error());
  world.tracker().mark_changed<MindMapNode>(e);
  // The box is centred on the node's position: 150 by 40 gives -75, -20 to 75, 20.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f}); !r) {
    return insert_failure("bounds", r.error());
  }
  if (auto r = world.insert(e, core::ZIndex{low_int32(at[kZIndex]), core::kNormalLayer}); !r) {
    return insert_failure("zIndex", r.error());
  }
  // Run on every read, so a root that gains a parent loses the marker and a node that loses its
  // parent gets it back.
  if (has_parent) {
    if (world.has<core::ElementMarker>(e)) world.remove<core::ElementMarker>(e);
  } else if (!world.has<core::ElementMarker>(e)) {
    (void)world.insert(e, core::ElementMarker{});
  }
  // Written only when missing or different, so repeated reads do not insert the type again.
  if (const auto* type = world.get<core::EntityType>(e); type == nullptr || type->name != kMindMapElementType) {
    (void)world.insert(e, core::EntityType{std::string(kMindMapElementType)});
  }
  (void)world.insert(e, core::SkipTextScaleBake{});
  (void)world.insert(e, core::NoRotation{});
  world.tracker().mark_changed<core::NoRotation>(e);
  return {};
}

}  // namespace

std::optional<json> write_mindmap_node(const World& world, Entity e) {
  return mindmap_node_json(world, e, NodeJsonForm::document);
}

// Components that are already gone are skipped, so a second call does nothing. Children are not
// touched and keep their parent reference.
ApplyResult remove_mindmap_node(World& world, Entity e) {
  if (world.has<MindMapNode>(e)) {
    world.remove<MindMapNode>(e);
    world.tracker().mark_changed<MindMapNode>(e);
  }
  if (world.has<core::Transform>(e)) world.remove<core::Transform>(e);
  if (world.has<core::BoundingBox>(e)) world.remove<core::BoundingBox>(e);
  if (world.has<core::ZIndex>(e)) world.remove<core::ZIndex>(e);
  if (world.has<core::ElementMarker>(e)) world.remove<core::ElementMarker>(e);
  return {};
}

// Finds direct children only, by going through all nodes of the world, so the cost grows with the
// whole world and not with the branch.
std::vector<Entity> mindmap_child_entities(const World& world, Entity e) {
  std::vector<Entity> out;
  world.view<MindMapNode>().each([&](Entity child, const MindMapNode& node) {
    if (node.parent == e) out.push_back(child);
  });
  return out;
}

std::unique_ptr<core::ComponentFactory> make_mindmap_node_factory() { return std::make_unique<MindMapNodeFactory>(); }

std::vector<MindMapNodeSnapshot> mindmap_node_snapshots(const World& world, Entity root) {
  std::vector<MindMapNodeSnapshot> out;
  // Nodes without a transform are left out. The root is part of the list when it names itself as
  // root, as a node read without a "root" does.
  world.view<MindMapNode, core::Transform>().each([&](Entity e, const MindMapNode& n, const core::Transform& t) {
    if (n.root != root) return;
    const Rgb c = parse_hex_color(n.branch_color);
    out.push_back(MindMapNodeSnapshot{e, n.parent, n.width, n.height, t.x, t.y, c[0], c[1], c[2], n.collapsed, n.side,
                                      mindmap_color_hash(n.branch_color)});
  });
  return out;
}

}  // namespace tarvel::plugin_mind_map
