/*
 * Keeps the clickable controls around mind-map nodes in step with pointer, selection and zoom.
 * Each run first updates connectors, collapse badges and hidden labels, then handles two
 * independent groups of button entities: collapse toggles for one whole map, and add buttons for
 * one target node. Each group remembers its owner, a valid flag and a rounded digest of its
 * inputs, and is despawned and rebuilt only when these differ. Clicks are not handled here; each
 * button carries a ClickAction with its action name and payload.
 */
#include "tarvel/plugins/mind-map/hover/hover_system.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/hover_suppress.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/hover/placement.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/hex_color.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using plugin_shape_element::Color;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Stroke;

// Below this zoom neither toggles nor add buttons are shown.
constexpr float kMinZoom = 0.35f;
// A screen distance, like kAddSize; both are divided by zoom to get world units.
constexpr float kGap = 3.6f;
constexpr float kAddSize = 22.0f;
constexpr Color kAddFill{0.78f, 0.78f, 0.81f, 0.78f};
constexpr Color kAddStroke{0.0f, 0.0f, 0.0f, 0.1f};
constexpr Color kPlusGlyph{0.4f, 0.4f, 0.46f, 1.0f};
constexpr Color kReturnGlyph{1.0f, 1.0f, 1.0f, 0.95f};

// A stroke of a button glyph: a and b are its width and height, ox and oy the offset of its centre
// from the button's centre, and rotation is in radians.
struct Bar {
  float a, b, ox, oy, rotation;
};

struct ButtonLook {
  Color fill;
  Color stroke;
  float stroke_width;
  Color glyph;
};

// A missing HoverSuppress resource counts as not suppressed, but a selection drag suppresses by
// itself.
bool suppressed(const core::World& world, const core::ToolState& state) {
  if (core::select_dragging(state)) return true;
  const auto* s = world.resources().get<core::HoverSuppress>();
  return s != nullptr && s->suppressed;
}

bool vertical_root(const core::World& world, Entity root) {
  const auto* r = world.get<MindMapNode>(root);
  return r != nullptr && r->orientation == MindMapOrientation::vertical;
}

// Bit 0 for a child toward right or down, bit 1 toward left or up.
std::uint8_t side_bit(MindMapDirection side) {
  const int sign = mindmap_side_sign(side);
  return sign > 0 ? 1 : sign < 0 ? 2 : 0;
}

// Shifts a point by d along the map's main axis, toward the given side. With a horizontal map,
// (10, 20) moved by 5 to the left becomes (5, 20). A side whose sign is 0 leaves the point where
// it was.
std::pair<float, float> moved(float x, float y, bool vertical, MindMapDirection side, float d) {
  const float s = static_cast<float>(mindmap_side_sign(side));
  return vertical ? std::pair{x, y + s * d} : std::pair{x + s * d, y};
}

// A button may have died since it was spawned, so dead ones are skipped. The list is emptied in
// either case, so no stale ids stay behind.
void despawn_buttons(core::World& world, std::vector<Entity>& buttons) {
  for (const Entity b : buttons) {
    if (!world.alive(b)) continue;
    core::despawn_with_children(world, b);
    (void)world.world_despawn(b);
  }
  buttons.clear();
}

// The corner radius is half of s, which makes the button a circle of diameter s. The hit value is
// half the side of the bounding box and may reach beyond the drawn circle. NonSelectable matters
// to run_add_buttons, which keeps the current target while the pointer rests on such an entity.
// The bars are children of the button, so their transforms are offsets from its centre.
Entity spawn_button(core::World& world, float x, float y, float s, float hit, const ButtonLook& look,
                    std::string_view action, nlohmann::json payload, std::span<const Bar> bars) {
  const Entity b = world.spawn_empty_entity();
  (void)world.insert(b, core::Transform{x, y, 1.0f, 1.0f, 0.0f, 0.0f});
  (void)world.insert(b, Geometry::rounded_rect(s, s, s / 2.0f));
  (void)world.insert(b, Fill::solid(look.fill));
  (void)world.insert(b, Stroke{look.stroke, look.stroke_width});
  (void)world.insert(b, core::BoundingBox{-hit, -hit, hit, hit});
  (void)world.insert(b, core::NonSelectable{});
  (void)world.insert(b, core::ZIndex{100, core::kNormalLayer});
  (void)world.insert(b, core::ClickAction{std::string(action), utils::JsonBox(std::move(payload))});
  for (const Bar& bar : bars) {
    const Entity g = world.spawn_empty_entity();
    (void)world.insert(g, core::Parent{b});
    (void)world.insert(g, core::NonSelectable{});
    (void)world.insert(g, core::Transform{bar.ox, bar.oy, 1.0f, 1.0f, bar.rotation, 0.0f});
    (void)world.insert(g, Geometry::rounded_rect(bar.a, bar.b, std::min(bar.a, bar.b) / 2.0f));
    (void)world.insert(g, Fill::solid(look.glyph));
    (void)world.insert(g, core::BoundingBox{-bar.a / 2.0f, -bar.b / 2.0f, bar.a / 2.0f, bar.b / 2.0f});
    (void)world.insert(g, core::LocalZ{1});
  }
  return b;
}

// The stable id is preferred, and the raw entity bits stand in when there is none. The side key is
// left out altogether for kNoSide.
nlohmann::json node_payload(const core::World& world, Entity node, MindMapDirection side) {
  nlohmann::json payload{{"node_id", world.entity_stable_id(node).value_or(node.to_bits())}};
  if (side != kNoSide) payload["side"] = std::string(mindmap_direction_name(side));
  return payload;
}

// All sizes are divided by zoom, so the button looks equally large at any zoom: at zoom 2 it is 22
// / 2 = 11 world units wide. A sibling button shows a return arrow made of a shaft, an upright at
// its right end and two bars tilted by about 45 degrees for the head; the others show a plus.
Entity spawn_add_button(core::World& world, float x, float y, float zoom, std::string_view action, Entity node,
                        MindMapDirection side, bool sibling) {
  const float s = kAddSize / zoom;
  const float l = 1.0f / zoom;
  const Bar plus[] = {{10 * l, 2.2f * l, 0, 0, 0}, {2.2f * l, 10 * l, 0, 0, 0}};
  const Bar back[] = {{8.5f * l, 2.2f * l, 0.4f * l, 1.4f * l, 0},
                      {2.2f * l, 8 * l, 4 * l, -1.4f * l, 0},
                      {5 * l, 2.2f * l, -2.1f * l, -0.4f * l, -0.79f},
                      {5 * l, 2.2f * l, -2.1f * l, 3.2f * l, 0.79f}};
  const ButtonLook look{kAddFill, kAddStroke, l, sibling ? kReturnGlyph : kPlusGlyph};
  return spawn_button(world, x, y, s, s / 2.0f, look, action, node_payload(world, node, side),
                      sibling ? std::span<const Bar>(back) : std::span<const Bar>(plus));
}

// The toggle takes the node's colour for its rim and glyph. Its hit box never falls below the size
// of an add button: at zoom 1 a 13 unit toggle gets a half extent of 11 instead of 6.5. The
// payload has no side, so both toggles of a node with children on two sides send the same request.
Entity spawn_toggle(core::World& world, float x, float y, float zoom, float s, const MindMapNodeSnapshot& n) {
  const float l = 1.0f / zoom;
  const Color c{n.red, n.green, n.blue, 1.0f};
  const Bar minus[] = {{10 * l, 2.2f * l, 0, 0, 0}};
  const ButtonLook look{{1.0f, 1.0f, 1.0f, 1.0f}, c, 1.6f * l, c};
  return spawn_button(world, x, y, s, std::max(s, kAddSize * l) / 2.0f, look, "mindmap_toggle_collapse",
                      node_payload(world, n.entity, kNoSide), minus);
}

// Distance from a point to a box given by its centre and size, and 0 inside it. For a 100 by 40
// box at the origin, the point (80, 0) is 80 - 50 = 30 away.
float box_distance(float px, float py, float x, float y, float w, float h) {
  const float dx = std::max(std::abs(px - x) - w / 2.0f, 0.0f);
  const float dy = std::max(std::abs(py - y) - h / 2.0f, 0.0f);
  return std::sqrt(dx * dx + dy * dy);
}

std::optional<Entity> first_selected_node(const core::World& world, const core::ToolState& state) {
  for (const Entity e : state.selection) {
    if (world.has<MindMapNode>(e)) return e;
  }
  return std::nullopt;
}

// One coordinate of a cubic Bézier curve at t, which runs from a at 0 to d at 1.
float bezier(float a, float b, float c, float d, float t) {
  const float u = 1.0f - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

// Measures to 25 sample points on each curve rather than to the curve itself, so the distance can
// come out slightly too large on long connectors. The limit m is applied once, to the best match.
std::optional<Entity> nearest_connector_root(const core::World& world, float px, float py, float m) {
  std::optional<Entity> best;
  float best_d = std::numeric_limits<float>::infinity();
  world.view<MindMapConnector, plugin_line_element::LineGeometry>().each(
      [&](Entity c, const MindMapConnector& mc, const plugin_line_element::LineGeometry& g) {
        const auto* t = world.get<core::Transform>(c);
        const float ox = t ? t->x : 0.0f, oy = t ? t->y : 0.0f;
        // A missing control point falls back to its own end of the line, so with both missing the
        // samples lie on a straight segment.
        const auto c1 = g.ctrl1.value_or(plugin_line_element::LinePoint{g.start_x, g.start_y});
        const auto c2 = g.ctrl2.value_or(plugin_line_element::LinePoint{g.end_x, g.end_y});
        float d = std::numeric_limits<float>::infinity();
        for (int i = 0; i <= 24; ++i) {
          const float s = static_cast<float>(i) / 24.0f;
          const float x = ox + bezier(g.start_x, c1.first, c2.first, g.end_x, s);
          const float y = oy + bezier(g.start_y, c1.second, c2.second, g.end_y, s);
          d = std::min(d, std::hypot(px - x, py - y));
        }
        if (d < best_d) {
          best_d = d;
          best = mc.root;
        }
      });
  if (best && best_d <= m) return best;
  return std::nullopt;
}

// Picks the map that shows toggles, by falling priority: the node or connector under the pointer,
// the first selected node, the nearest node box within reach, then the nearest connector. The
// selection therefore wins over a map that is merely close to the pointer.
std::optional<Entity> toggle_map_root(const core::World& world, const core::ToolState& state, float zoom) {
  const auto* pointer = world.resources().get<core::PointerTargetState>();
  // Generation 0 marks an empty entity here, and the target may have been despawned since it was
  // picked, so both are checked before its components are read.
  if (pointer && pointer->target.generation() != 0 && world.alive(pointer->target)) {
    if (const auto* n = world.get<MindMapNode>(pointer->target)) return n->root;
    if (const auto* c = world.get<MindMapConnector>(pointer->target)) return c->root;
  }
  if (const auto selected = first_selected_node(world, state)) return world.get<MindMapNode>(*selected)->root;
  if (pointer == nullptr) return std::nullopt;
  // The reach is 56 units on screen, so at zoom 0.5 it covers 112 world units.
  const float m = 56.0f / zoom;
  const float px = pointer->pointer_x, py = pointer->pointer_y;
  std::optional<Entity> best;
  float best_d = std::numeric_limits<float>::infinity();
  world.view<MindMapNode, core::Transform>().each([&](Entity, const MindMapNode& n, const core::Transform& t) {
    const float d = box_distance(px, py, t.x, t.y, n.width, n.height);
    if (d <= m && d < best_d) {
      best_d = d;
      best = n.root;
    }
  });
  if (best) return best;
  return nearest_connector_root(world, px, py, m);
}

// Nothing a node snapshot, a child-side mask or the hidden set reads changed since the tracker
// was last cleared.
bool nodes_unchanged(const core::World& world) {
  const auto& tracker = world.tracker();
  // A spawn or despawn anywhere on the board counts, in a map or not. That only costs the
  // shortcut, since the callers then compare their signature or key.
  if (tracker.everything_changed || !tracker.spawned.empty() || !tracker.despawned.empty()) return false;
  static const std::array kTypes{ecs::component_id<core::Transform>(), ecs::component_id<MindMapNode>(),
                                 ecs::component_id<MindMapHidden>()};
  return !tracker.any_changed_for_types(kTypes);
}

// Folds a value into a running hash. The result depends on the order of the values, so they must
// be fed in the same order each time.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

}  // namespace

// Rounds to a whole number for use in keys, so tiny movements compare equal. NaN becomes 0 and
// values out of range are clamped, because casting them to an integer would be undefined.
std::int64_t mindmap_round_key(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2 to the power 63, one above the largest int64, which a double cannot hold
  // exactly; hence the comparison includes equality.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Dropping the valid flag along with the entities makes the next run build the toggles anew, even
// if the signature comes out the same.
void MindMapHoverSystem::clear_toggles(core::World& world) {
  despawn_buttons(world, toggles);
  toggle_root = Entity{};
  toggles_valid = false;
}

void MindMapHoverSystem::clear_buttons(core::World& world) {
  despawn_buttons(world, add_buttons);
  target_node = Entity{};
  buttons_valid = false;
}

// Connectors are updated before the toggles, whose map search may measure the distance to
// connector lines.
void MindMapHoverSystem::run(core::World& world, core::ToolState& state) {
  update_mindmap_connectors(world, &state);
  place_collapse_badges(world, &state);
  drop_hidden_label_links(world);
  const float zoom = mindmap_zoom(world);
  run_toggles(world, state, zoom);
  run_add_buttons(world, state, zoom);
}

void MindMapHoverSystem::run_toggles(core::World& world, const core::ToolState& state, float zoom) {
  if (zoom < kMinZoom || suppressed(world, state)) return clear_toggles(world);
  const auto root = toggle_map_root(world, state, zoom);
  if (!root) return clear_toggles(world);
  // The signature of the same map at the same zoom cannot differ while its inputs are untouched.
  const bool same_inputs = toggles_valid && toggle_root == *root && zoom == toggle_zoom_ && nodes_unchanged(world);
  // Stored only after the comparison above, which needs the zoom of the previous run.
  toggle_zoom_ = zoom;
  if (same_inputs) return;
  const bool vertical = vertical_root(world, *root);
  const MindMapDirection sides[2] = {vertical ? kSideDown : kSideRight, vertical ? kSideUp : kSideLeft};
  const auto snapshots = mindmap_node_snapshots(world, *root);
  std::unordered_map<Entity, std::uint8_t> masks;
  for (const auto& n : snapshots) {
    // Collects the sides on which each parent has children; a root with children on both sides
    // ends up with 3.
    if (n.parent) masks[*n.parent] |= side_bit(n.side);
  }
  std::unordered_set<Entity> hidden;
  world.view<MindMapHidden>().each([&](Entity e, const MindMapHidden&) { hidden.insert(e); });
  // Hashes what the toggles depend on, in screen units: positions in half-unit steps, sizes in
  // whole ones. At zoom 1, x values of 10.1 and 10.2 both give 20, so such a shift keeps the
  // toggles as they are.
  std::uint64_t signature = mix(0, root->to_bits());
  for (const auto& n : snapshots) {
    const auto mask = masks.find(n.entity);
    for (const std::uint64_t v :
         {n.entity.to_bits(), static_cast<std::uint64_t>(mindmap_round_key(2.0 * zoom * n.x)),
          static_cast<std::uint64_t>(mindmap_round_key(2.0 * zoom * n.y)),
          static_cast<std::uint64_t>(mindmap_round_key(double(zoom) * n.width)),
          static_cast<std::uint64_t>(mindmap_round_key(double(zoom) * n.height)), n.color_hash,
          std::uint64_t{n.collapsed}, std::uint64_t{hidden.contains(n.entity)},
          std::uint64_t{mask == masks.end() ? 0u : mask->second}}) {
      signature = mix(signature, v);
    }
  }
  if (toggles_valid && toggle_root == *root && signature == toggle_signature) return;
  despawn_buttons(world, toggles);
  const float s = mindmap_toggle_size(zoom);
  for (const auto& n : snapshots) {
    // Collapsed nodes, hidden nodes and nodes without children get no toggle.
    if (n.collapsed || hidden.contains(n.entity)) continue;
    const auto mask = masks.find(n.entity);
    if (mask == masks.end()) continue;
    for (int j = 0; j < 2; ++j) {
      if ((mask->second & (1u << j)) == 0) continue;
      // Distance from the node's centre to the toggle's centre. A node 100 wide at zoom 1 in a
      // horizontal map gives 50 + 3.6 + 6.5 = 60.1.
      const float d = (vertical ? n.height : n.width) / 2.0f + kGap / zoom + s / 2.0f;
      const auto [x, y] = moved(n.x, n.y, vertical, sides[j], d);
      toggles.push_back(spawn_toggle(world, x, y, zoom, s, n));
    }
  }
  toggle_root = *root;
  toggles_valid = true;
  toggle_signature = signature;
}

// Chooses a target node, then rebuilds its buttons if their key changed. The node under the
// pointer comes first, then the first selected node, then the previous target while the pointer
// stays near it.
void MindMapHoverSystem::run_add_buttons(core::World& world, const core::ToolState& state, float zoom) {
  if (zoom < kMinZoom) {
    if (target_node.generation() != 0 || !add_buttons.empty()) clear_buttons(world);
    return;
  }
  if (suppressed(world, state)) {
    if (target_node.generation() != 0) clear_buttons(world);
    return;
  }
  const auto* pointer = world.resources().get<core::PointerTargetState>();
  std::optional<Entity> target;
  // A target despawned since the pick (the button just clicked) hovers nothing.
  if (pointer && pointer->target.generation() != 0 && world.alive(pointer->target)) {
    const Entity e = pointer->target;
    if (world.has<MindMapNode>(e)) {
      // A selectable element that is not a node ends the hover at once. Non-selectable ones, such
      // as the buttons themselves, fall through to the choices below, so moving onto a button does
      // not remove it.
      target = e;
    } else if (!world.has<core::NonSelectable>(e)) {
      return clear_buttons(world);
    }
  }
  if (!target) target = first_selected_node(world, state);
  if (!target && target_node.generation() != 0 && world.alive(target_node) && pointer != nullptr) {
    const auto* n = world.get<MindMapNode>(target_node);
    const auto* t = world.get<core::Transform>(target_node);
    if (n != nullptr && t != nullptr) {
      const bool vertical = world.has<MindMapNode>(n->root) ? vertical_root(world, n->root)
                                                            : n->orientation == MindMapOrientation::vertical;
      // The margin is wider along the axis on which children grow, where the buttons sit further
      // out. At zoom 1, a node 100 wide in a horizontal map keeps its buttons until the pointer is
      // more than 50 + 112 = 162 from its centre horizontally.
      const float mx = (vertical ? 67.0f : 112.0f) / zoom;
      const float my = (vertical ? 112.0f : 67.0f) / zoom;
      if (std::abs(pointer->pointer_x - t->x) <= n->width / 2.0f + mx &&
          std::abs(pointer->pointer_y - t->y) <= n->height / 2.0f + my) {
        target = target_node;
      }
    }
  }
  if (!target || !world.alive(*target)) return clear_buttons(world);
  const auto* node = world.get<MindMapNode>(*target);
  if (node == nullptr) return clear_buttons(world);
  const bool vertical = vertical_root(world, node->root);
  std::uint8_t mask = 0;
  if (buttons_valid && target_node == *target && nodes_unchanged(world)) {
    // Bit 0 of the low byte is the collapsed flag and the side mask sits above it. A collapsed
    // node with children on both sides stores 1 + 2 * 3 = 7, and 7 >> 1 gives back 3.
    mask = static_cast<std::uint8_t>((button_key.height_flags & 0xFF) >> 1);  // as the key holds it
  } else {
    world.view<MindMapNode>().each([&](Entity, const MindMapNode& n) {
      if (n.parent == *target) mask |= side_bit(n.side);
    });
  }
  // The effective transform takes the tool state into account, so it is preferred to the stored
  // one.
  std::optional<core::Transform> placed = core::effective_world_transform(state, world, *target);
  if (!placed) {
    if (const auto* t = world.get<core::Transform>(*target)) placed = *t;
  }
  const core::Transform t = placed.value_or(core::Transform{});
  // A node whose shorter side is under 30 units on screen gets no buttons. One of 100 by 40 at
  // zoom 0.5 measures 20 and is left bare.
  if (std::min(std::abs(t.scale_x) * node->width * zoom, std::abs(t.scale_y) * node->height * zoom) < 30.0f) {
    return clear_buttons(world);
  }
  const double z = zoom;
  // The height is shifted by 8 bits to leave room for the flags, which never exceed 7. At zoom 1 a
  // height of 40 gives 80 << 8, so height and flags cannot run into each other.
  const ButtonKey key{target->to_bits(),
                      mindmap_round_key(512.0 * z),
                      mindmap_round_key(2.0 * z * t.x),
                      mindmap_round_key(2.0 * z * t.y),
                      mindmap_round_key(2.0 * z * node->width),
                      (mindmap_round_key(2.0 * z * node->height) << 8) | (std::int64_t{node->collapsed} + 2 * mask)};
  if (buttons_valid && target_node == *target && key == button_key) return;
  despawn_buttons(world, add_buttons);
  const float r = 11.0f / zoom, g = kGap / zoom, s = mindmap_toggle_size(zoom);
  const float e = (vertical ? node->height : node->width) / 2.0f + g;
  // The near distance puts a button right beside the node, the far one beyond the toggle that
  // occupies that place when there are children. For a node 100 wide at zoom 1 these are 64.6 and
  // 81.2.
  const float near = e + r, far = e + s + g + r;
  const Entity tn = *target;
  if (node->parent) {
    const MindMapDirection c = node->side == kNoSide ? kSideRight : node->side;
    // A collapsed node below the root gets neither a child nor a sibling button.
    if (!node->collapsed) {
      const auto [x, y] = moved(t.x, t.y, vertical, c, mask != 0 ? far : near);
      add_buttons.push_back(spawn_add_button(world, x, y, zoom, "mindmap_add_child", tn, c, false));
      // The sibling button sits across the main axis: to the right of the node in a vertical map,
      // below it in a horizontal one.
      const float sx = vertical ? t.x + node->width / 2.0f + g + r : t.x;
      const float sy = vertical ? t.y : t.y + node->height / 2.0f + g + r;
      add_buttons.push_back(spawn_add_button(world, sx, sy, zoom, "mindmap_add_sibling", tn, c, true));
    }
  } else {
    const MindMapDirection sides[2] = {vertical ? kSideDown : kSideRight, vertical ? kSideUp : kSideLeft};
    for (int j = 0; j < 2; ++j) {
      const bool has = (mask & (1u << j)) != 0;
      // A collapsed root offers no button on a side that already has children, but still offers
      // one on an empty side.
      if (has && node->collapsed) continue;
      const auto [x, y] = moved(t.x, t.y, vertical, sides[j], has ? far : near);
      add_buttons.push_back(spawn_add_button(world, x, y, zoom, "mindmap_add_branch", tn, sides[j], false));
    }
  }
  target_node = tn;
  buttons_valid = true;
  button_key = key;
}

}  // namespace tarvel::plugin_mind_map
