/*
 * Computes the bounds of a selection and builds the events that report it. Selected entities
 * become oriented frames, the frames become one axis-aligned world box, and the box goes into a
 * JSON payload with one record per entity. A second step completes such a payload with plugin
 * props, screen-space rectangles and the rotation of a lone element. The selection_records flag
 * chooses between full payloads and events that carry just a reason, while
 * completed_selection_event builds the full form whatever the flag says.
 */
#include "tarvel/renderer/host/selection_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

namespace {

using core::OrientedFrame;
using core::Rect;
using nlohmann::json;

// Prefers the effective world transform, which takes the tool state into account, and falls back
// to the frame worked out from the world when there is none.
std::optional<OrientedFrame> frame_of(CanvasHost& host, Entity e) {
  if (auto t = core::effective_world_transform(host.tool_state(), host.world, e)) {
    return core::element_selection_frame_with(host.behaviors(), host.world, e, *t);
  }
  return core::element_selection_frame(host.behaviors(), host.world, e);
}

// Returns the corners in order round the rectangle, turned about its centre by an angle in
// radians. For a 4 by 2 box centred on the origin and an angle of pi/2, the corner (-2, -1) goes
// to (1, -2).
std::array<std::pair<float, float>, 4> rotated_corners(const Rect& r, float angle) {
  const float cx = (r.min_x + r.max_x) / 2, cy = (r.min_y + r.max_y) / 2;
  const float c = std::cos(angle), s = std::sin(angle);
  std::array<std::pair<float, float>, 4> out{
      {{r.min_x, r.min_y}, {r.max_x, r.min_y}, {r.max_x, r.max_y}, {r.min_x, r.max_y}}};
  for (auto& [x, y] : out) {
    const float dx = x - cx, dy = y - cy;
    x = cx + dx * c - dy * s;
    y = cy + dx * s + dy * c;
  }
  return out;
}

// Needs at least one point, because points[0] seeds the box. Callers pass the four corners of a
// rectangle or the corners of a non-empty list of frames.
Rect bounds_of(const std::vector<std::pair<float, float>>& points) {
  Rect r{points[0].first, points[0].second, points[0].first, points[0].second};
  for (auto [x, y] : points) r = {std::min(r.min_x, x), std::min(r.min_y, y), std::max(r.max_x, x), std::max(r.max_y, y)};
  return r;
}

// Gives the axis-aligned box around the turned rectangle: 4 by 2 at pi/2 becomes 2 by 4 about the
// same centre. A tiny angle returns the input as it is, without rounding from the trigonometry.
Rect rotated_rect_bounds(const Rect& r, float angle) {
  if (std::fabs(angle) < 0.0001f) return r;
  const auto c = rotated_corners(r, angle);
  return bounds_of({c.begin(), c.end()});
}

}  // namespace

json world_rect_json(const Rect& r) {
  return json{{"min", {{"x", r.min_x}, {"y", r.min_y}}}, {"max", {{"x", r.max_x}, {"y", r.max_y}}}};
}

// The converted corners are sorted again, so that min stays below max whichever way the camera
// maps the axes.
json screen_rect_json(const CanvasHost& host, const Rect& r) {
  auto [x0, y0] = world_to_screen(host.render_camera(), r.min_x, r.min_y);
  auto [x1, y1] = world_to_screen(host.render_camera(), r.max_x, r.max_y);
  return world_rect_json(Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
}

// Picks the entities to measure, gathers their frames and returns one axis-aligned world box, or
// nullopt when none has a frame. Frames that share a rotation are first boxed in axes turned by
// that angle, and the result is the bounds of that oriented box. Mixed rotations use the cached
// select frame if it belongs to these entities, and otherwise the plain bounds of all corners.
std::optional<Rect> compute_selection_geometry(CanvasHost& host, std::span<const Entity> entities) {
  std::vector<Entity> expanded;
  // A lone group is measured through its members, as long as they still carry GroupMember. Just
  // one level is opened: a group inside the group counts through its own frame.
  if (entities.size() == 1 && host.world.has<core::Group>(entities[0])) {
    if (const auto* members = host.world.get<core::GroupMembers>(entities[0])) {
      for (Entity m : members->members) {
        if (host.world.has<core::GroupMember>(m)) expanded.push_back(m);
      }
    } else {
      expanded.push_back(entities[0]);
    }
  } else if (entities.size() > 1) {
    for (Entity e : entities) {
      if (core::element_is_draggable(host.behaviors(), host.world, e)) expanded.push_back(e);
    }
    // In a multiple selection the draggable elements set the box, so of three elements with one
    // fixed, two are measured. If none is draggable, all of them count.
    if (expanded.empty() || expanded.size() == entities.size()) expanded.assign(entities.begin(), entities.end());
  } else {
    expanded.assign(entities.begin(), entities.end());
  }
  std::vector<OrientedFrame> frames;
  for (Entity e : expanded) {
    if (auto f = frame_of(host, e)) frames.push_back(*f);
  }
  if (frames.empty()) return std::nullopt;
  float r = frames[0].rotation;
  // The angles are compared by plain difference with the first one, so frames at 0 and at 2 pi
  // count as different rotations.
  const bool common = std::ranges::all_of(frames, [&](const auto& f) { return std::fabs(f.rotation - r) <= 0.0001f; });
  if (!common) {
    r = 0.0f;
    if (auto cache = tools::get_select_frame_cache(host.tool_state())) {
      // The ids come from the entities as passed in, before a group is opened or fixed elements
      // are dropped. A cache left from another selection fails this test, and the corners below
      // decide.
      if (tools::frame_cache_ids(entities) == cache->ids) return rotated_rect_bounds(cache->box, cache->rotation);
    }
  }
  std::vector<std::pair<float, float>> corners;
  for (const auto& f : frames) {
    const auto c = rotated_corners(f.rect, f.rotation);
    corners.insert(corners.end(), c.begin(), c.end());
  }
  if (std::fabs(r) < 0.0001f) return bounds_of(corners);
  // Turning the corners by -r makes the shared axes upright, so that a plain bounding box fits
  // tightly. For a 4 by 2 frame at pi/2 centred on (10, 0), the turned box is 4 by 2 about (0,
  // -10), and the turn back by r puts its centre at (10, 0) again.
  const float c = std::cos(-r), s = std::sin(-r);
  for (auto& [x, y] : corners) {
    const float nx = x * c - y * s, ny = x * s + y * c;
    x = nx;
    y = ny;
  }
  const Rect box = bounds_of(corners);
  // Back to world space: the box's centre turns by r, the box keeps its size.
  const float cx = (box.min_x + box.max_x) / 2, cy = (box.min_y + box.max_y) / 2;
  const float wc = std::cos(r), ws = std::sin(r);
  const float wx = cx * wc - cy * ws, wy = cx * ws + cy * wc;
  const float hw = (box.max_x - box.min_x) / 2, hh = (box.max_y - box.min_y) / 2;
  return rotated_rect_bounds(Rect{wx - hw, wy - hh, wx + hw, wy + hh}, r);
}

namespace {

// id_str keeps every digit for readers that hold JSON numbers as doubles, which are exact for all
// integers only up to 2^53.
void put_identity(const core::World& world, Entity e, json& record) {
  const std::uint64_t id = core::stable_id_or_entity_bits(world, e);
  record["id"] = id;
  record["id_str"] = std::to_string(id);
}

}  // namespace

// Missing data is written out rather than omitted, so each record has the same keys: bounds,
// rotation, entity type and group_members become null, and capabilities becomes an empty array
// without descriptors. The bounds are the rectangle before rotation, so a reader has to apply the
// rotation about its centre.
json selection_record_json(const core::World& world, const scene::PluginDescriptorMap* descriptors, Entity e,
                           const std::optional<OrientedFrame>& frame, const std::function<json(Entity)>& type_of) {
  json record = json::object();
  put_identity(world, e, record);
  record["entity_type"] = type_of(e);
  record["bounds"] = frame ? world_rect_json(frame->rect) : json(nullptr);
  record["rotation"] = frame ? json(frame->rotation) : json(nullptr);
  record["locked"] = world.has<core::Locked>(e);
  record["capabilities"] = descriptors ? json(scene::entity_capabilities(*descriptors, world, e)) : json::array();
  if (const auto* members = world.get<core::GroupMembers>(e)) {
    json list = json::array();
    for (Entity m : members->members) {
      json member = json::object();
      put_identity(world, m, member);
      member["entity_type"] = type_of(m);
      const auto* link = world.get<core::EntityLink>(m);
      member["link_url"] = link ? json(link->url) : json(nullptr);
      list.push_back(std::move(member));
    }
    record["group_members"] = std::move(list);
  } else {
    record["group_members"] = nullptr;
  }
  return record;
}

HostEvent selection_event_of(json records, const std::optional<Rect>& overall, std::string_view reason) {
  json payload = json::object();
  payload["reason"] = std::string(reason);
  payload["selection"] = std::move(records);
  payload["overall_bounds"] = overall ? world_rect_json(*overall) : json(nullptr);
  return HostEvent{"selection", std::move(payload)};
}

namespace {

HostEvent reason_only_event(std::string_view name, std::string_view reason) {
  return HostEvent{std::string(name), json{{"reason", std::string(reason)}}};
}

// The records take their frames from the world, while compute_selection_geometry uses effective
// transforms, so a record's bounds and the overall bounds can differ when those transforms depart
// from the world's.
HostEvent records_event(CanvasHost& host, std::span<const Entity> entities, const std::optional<Rect>& geometry,
                        std::string_view reason) {
  const auto type_of = [&](Entity e) {
    auto type = scene::entity_type_name(host.world, host.plugin_descriptors(), e);
    return type ? json(*type) : json(nullptr);
  };
  json records = json::array();
  // Reserved: regrowing a large array frees big blocks, and each such free makes the allocator
  // sweep its small free lists.
  records.get_ref<json::array_t&>().reserve(entities.size());
  for (Entity e : entities) {
    records.push_back(selection_record_json(host.world, &host.plugin_descriptors(), e,
                                            core::element_selection_frame(host.behaviors(), host.world, e), type_of));
  }
  return selection_event_of(std::move(records), geometry, reason);
}

}  // namespace

HostEvent selection_payload_json(CanvasHost& host, std::span<const Entity> entities,
                                 const std::optional<Rect>& geometry, std::string_view reason) {
  if (!internals(host).selection_records) return reason_only_event("selection", reason);
  return records_event(host, entities, geometry, reason);
}

namespace {

// What a payload was built from: when its records name exactly these entities, their geometry
// is the one to report and is not worked out a second time.
struct BuiltFrom {
  std::span<const Entity> entities;
  const std::optional<Rect>* geometry = nullptr;
};

// Works from the JSON itself: each record's id is resolved back to an entity, missing details are
// filled in, and the bounds are then written for the entities found. A record whose id does not
// resolve stays as it is and does not count towards the bounds. A payload that is no object gets
// nothing added.
void complete_selection_event(CanvasHost& host, HostEvent& event, const BuiltFrom& built) {
  if (!event.payload) return;
  json& payload = event.payload->get();
  std::vector<Entity> entities;
  if (payload.is_object()) {
    auto sel = payload.find("selection");
    if (sel != payload.end() && sel->is_array()) {
      entities.reserve(sel->size());
      for (json& record : *sel) {
        if (!record.is_object()) continue;
        auto id = record.find("id");
        // nlohmann::json keeps signed and unsigned integers as separate types, so an id stored
        // from a signed C++ integer is skipped even when positive. put_identity writes an unsigned
        // one.
        if (id == record.end() || !id->is_number_unsigned()) continue;
        auto e = core::resolve_entity_id(host.world, id->get<std::uint64_t>());
        if (!e) continue;
        // Added before the test for ui, so that a record which already has its props still counts
        // towards the bounds.
        entities.push_back(*e);
        if (!record.contains("entity_type")) {
          if (auto type = scene::entity_type_name(host.world, host.plugin_descriptors(), *e)) record["entity_type"] = *type;
        }
        if (record.contains("ui")) continue;
        const auto* primary = scene::find_plugin_for_entity(host.plugin_descriptors(), host.world, *e);
        if (primary) {
          record["plugin"] = std::string(primary->id());
          if (auto props = primary->element_props(host.world, *e)) {
            // This reference stays valid when text_screen_bounds is inserted into the record
            // below, because nlohmann::json keeps object members in a std::map, whose nodes do not
            // move.
            const json& ui = record["ui"] = std::move(*props);
            static const json::json_pointer paths[] = {json::json_pointer("/text/textWorldBounds"),
                                                       json::json_pointer("/frameText/textWorldBounds")};
            static const json::json_pointer keys[] = {json::json_pointer("/min/x"), json::json_pointer("/min/y"),
                                                      json::json_pointer("/max/x"), json::json_pointer("/max/y")};
            // The first path present decides. If its bounds lack a number, the loop still ends and
            // no text_screen_bounds is written.
            for (const json::json_pointer& ptr : paths) {
              if (!ui.contains(ptr)) continue;
              const json& b = ui[ptr];
              if (std::ranges::all_of(keys, [&](const auto& k) { return b.contains(k) && b[k].is_number(); })) {
                record["text_screen_bounds"] = screen_rect_json(
                    host, Rect{b[keys[0]].get<float>(), b[keys[1]].get<float>(), b[keys[2]].get<float>(),
                               b[keys[3]].get<float>()});
              }
              break;
            }
          }
        } else if (host.world.has<core::Group>(*e)) {
          record["plugin"] = "group";
        }
        json merged = json::object();
        const auto owner_ui = record.find("ui");
        // Tells whether the record's ui already holds all the keys a plugin declares, in which
        // case its props need not be built. A plugin that declares no keys is still asked, as is
        // one with keys a and b when the ui holds a alone.
        const auto owner_has = [&](std::span<const std::string_view> keys) {
          return !keys.empty() && owner_ui != record.end() && owner_ui->is_object() &&
                 std::ranges::all_of(keys, [&](std::string_view k) { return owner_ui->contains(k); });
        };
        for (const auto& [pid, d] : host.plugin_descriptors().by_id) {
          if (d.get() == primary || owner_has(d->element_props_keys())) continue;
          if (auto props = d->element_props(host.world, *e); props && props->is_object()) {
            // When two of these plugins give the same key, the later one in by_id order wins.
            // Against a ui already in the record they lose, since emplace leaves existing keys
            // alone.
            for (auto& [k, v] : props->items()) merged[k] = std::move(v);
          }
        }
        if (!merged.empty()) {
          auto ui = record.find("ui");
          if (ui != record.end() && ui->is_object()) {
            // The primary plugin's keys stay.
            for (auto& [k, v] : merged.items()) ui->emplace(k, std::move(v));
          } else {
            record["ui"] = std::move(merged);
          }
        }
      }
    }
  }
  // The given geometry is reused if the records resolved to the same entities in the same order,
  // even when it is nullopt. A default BuiltFrom has a null pointer here and so leads to a fresh
  // computation.
  const bool same_entities = built.geometry && std::ranges::equal(entities, built.entities);
  const std::optional<Rect> geometry = same_entities ? *built.geometry : compute_selection_geometry(host, entities);
  if (geometry && payload.is_object()) {
    payload["overall_bounds"] = world_rect_json(*geometry);
    payload["screen_bounds"] = screen_rect_json(host, *geometry);
  }
  // An upright box does not show the outline of a tilted element, so a lone one turned by more
  // than 0.001 radians also reports its angle and its unturned rectangle.
  if (entities.size() == 1 && payload.is_object()) {
    if (auto f = frame_of(host, entities[0]); f && std::fabs(f->rotation) > 0.001f) {
      payload["screen_rotation"] = f->rotation;
      payload["screen_bounds_unrotated"] = screen_rect_json(host, f->rect);
    }
  }
}

}  // namespace

// Brings an event into the form the flag asks for: completed when records are on, otherwise cut
// down. A payload with reason, selection and overall_bounds then keeps just its reason.
void enrich_selection_event(CanvasHost& host, HostEvent& event) {
  if (internals(host).selection_records) {
    complete_selection_event(host, event, {});
    return;
  }
  // Records a tool built go the way of the host's own: only the reason stays.
  if (!event.payload || !event.payload->get().is_object()) return;
  json& payload = event.payload->get();
  // erase returns the iterator after the removed key, so the loop moves on by one key on either
  // branch.
  for (auto it = payload.begin(); it != payload.end();) it = it.key() == "reason" ? std::next(it) : payload.erase(it);
}

HostEvent completed_selection_event(CanvasHost& host, std::span<const Entity> entities, std::string_view reason) {
  const auto geometry = compute_selection_geometry(host, entities);
  HostEvent event = records_event(host, entities, geometry, reason);
  // The span and the pointer are borrowed for this call only, and both outlive it. Handing them
  // over spares a second computation of the geometry.
  complete_selection_event(host, event, {entities, &geometry});
  return event;
}

namespace {

// Queues the event for the current selection under that name; nothing for an empty selection.
void queue_current_selection(CanvasHost& host, std::string_view name, std::string_view reason) {
  // Copied because the event is built from a span over the list while the host is passed along as
  // mutable.
  const std::vector<Entity> selection = host.tool_state().selection;
  if (selection.empty()) return;
  HostEvent event = internals(host).selection_records ? completed_selection_event(host, selection, reason)
                                                      : reason_only_event(name, reason);
  // completed_selection_event names its event "selection", so the requested name, such as
  // "selection_update", has to be set afterwards.
  event.name = std::string(name);
  internals(host).event_queue.push_back(std::move(event));
}

}  // namespace

void emit_selection_event(CanvasHost& host, std::string_view reason) { queue_current_selection(host, "selection", reason); }

void queue_selection_update(CanvasHost& host, std::string_view reason) {
  queue_current_selection(host, "selection_update", reason);
}

void set_selection_event_records(CanvasHost& host, bool built) { internals(host).selection_records = built; }

// An empty selection is put to the plugins as well, so whether it can be claimed is up to them.
// The first claim ends the search.
bool plugin_claims_selection(const CanvasHost& host) {
  const auto& selection = host.tool_state().selection;
  for (const auto& [id, d] : host.plugin_descriptors().by_id) {
    if (d->claims_selection(host.world, selection)) return true;
  }
  return false;
}

}  // namespace tarvel::renderer
