/*
 * Turns the locks and cursors of remote users into JSON lists that are emitted as host events. The
 * lock and cursor functions work alike: they gather the state from the host, build a rounded text
 * key beside the list, and emit only when the key differs from the last one, which is kept in the
 * host's internals. Cursors are also held to a minimum interval, and their name badges are placed
 * so that they avoid one another. The host events are only emitted by these two;
 * set_remote_cursors_visible flushes them itself, other callers act on the returned bool.
 */
#include "tarvel/renderer/host/remote.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

#include "tarvel/core/components/core.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

namespace {

using nlohmann::json;

// The sign of a rounded zero is dropped so that -0.04 and 0.04 both give "0.0" at one decimal and
// do not count as a change of key. Only 0 to 2 decimals are covered, which is what the callers
// here use.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s == "-0" || s == "-0.0" || s == "-0.00") s.erase(0, 1);
  return s;
}

// Returns a reference into remote_previews or to the static fallback, so it must not be kept once
// that map changes. An unknown user and an empty name both give "User".
const std::string& display_name_of(const CanvasHost& host, const std::string& user_id) {
  static const std::string kUser = "User";
  auto it = host.remote_previews.find(user_id);
  return it != host.remote_previews.end() && !it->second.display_name.empty() ? it->second.display_name : kUser;
}

// Characters, not bytes: a Cyrillic name is as wide as a Latin one of the same length.
std::size_t char_count(std::string_view text) {
  // UTF-8 continuation bytes have the bit pattern 10xxxxxx; counting the other bytes gives one per
  // code point.
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// Returns true only when an event was emitted. When the last lock goes, the key becomes empty and
// differs from the stored one, so one empty list goes out to take the frames down; after that the
// calls stay quiet.
bool apply_remote_locks(CanvasHost& host, double now) {
  std::vector<std::pair<Entity, std::string>> locks;
  if (const auto* resource = host.world.resources().get<RemoteLocks>()) {
    locks.assign(resource->holders.begin(), resource->holders.end());
  }
  // The key is joined in this order, so a mere change of order among the holders must not reach
  // it.
  std::ranges::sort(locks, [](const auto& a, const auto& b) { return a.first.to_bits() < b.first.to_bits(); });
  std::unordered_set<Entity> locked;
  for (const auto& [e, _] : locks) locked.insert(e);

  json frames = json::array();
  std::string key;
  for (const auto& [e, user] : locks) {
    if (!host.world.alive(e)) continue;
    bool covered = false;
    Entity at = e;
    // A locked ancestor, whoever holds it, already frames this entity. The cap of 64 steps ends
    // the walk even if the parents form a loop.
    for (int depth = 0; depth < 64; ++depth) {
      const auto* parent = host.world.get<core::Parent>(at);
      if (!parent) break;
      at = parent->entity;
      if (locked.contains(at)) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    auto bounds = compute_selection_geometry(host, std::vector<Entity>{e});
    if (!bounds) continue;
    // The frame follows the applied remote position where it differs from the world's transform: x
    // of 120 against 100 shifts the box 20 to the right. Rotation and scale are not taken into
    // account.
    if (auto it = internals(host).applied_remote_transforms.find(e); it != internals(host).applied_remote_transforms.end()) {
      if (const auto* t = host.world.get<core::Transform>(e)) {
        const float dx = it->second.x - t->x, dy = it->second.y - t->y;
        *bounds = core::Rect{bounds->min_x + dx, bounds->min_y + dy, bounds->max_x + dx, bounds->max_y + dy};
      }
    }
    const float wx = std::min(bounds->min_x, bounds->max_x), wy = std::min(bounds->min_y, bounds->max_y);
    const float ww = std::fabs(bounds->max_x - bounds->min_x), wh = std::fabs(bounds->max_y - bounds->min_y);
    // Collaborators know elements by their stable ids; a local entity value means nothing to them.
    const std::uint64_t entity = core::stable_id_or_entity_bits(host.world, e);
    json frame = json::object();
    frame["entity"] = entity;
    frame["user_id"] = user;
    frame["display_name"] = display_name_of(host, user);
    frame["color_hex"] = color_hex(user_color(user));
    frame["wx"] = static_cast<double>(wx);
    frame["wy"] = static_cast<double>(wy);
    frame["ww"] = static_cast<double>(ww);
    frame["wh"] = static_cast<double>(wh);
    frames.push_back(std::move(frame));
    if (!key.empty()) key += "|";
    key += std::to_string(entity) + ":" + fixed(wx, 1) + "," + fixed(wy, 1) + "," + fixed(ww, 1) + "," + fixed(wh, 1);
  }
  if (key == internals(host).last_lock_key) return false;
  internals(host).last_lock_key = key;
  internals(host).locks_shown = !frames.empty();
  internals(host).last_lock_time = now;
  emit_host_event(host, HostEvent{"remote_locks", std::move(frames)});
  return true;
}

// Returns true when an event was emitted. With cursors hidden the list stays empty, which takes
// the same path as having no remote cursor at all.
bool update_remote_cursors(CanvasHost& host, double now, double min_interval) {
  struct Placed {
    std::string user, name;
    float world_x, world_y, sx, sy;
    Rgba color;
    float bx = 0, by = 0, width = 0;
    int tag = 0;
  };
  std::vector<Placed> cursors;
  if (host.remote_cursors_visible) {
    const auto& cam = host.render_camera();
    for (const auto& [user, remote] : host.remote_previews) {
      const json& p = remote.preview.get();
      if (!p.is_object() || !p.contains("cursor")) continue;
      const json& c = p["cursor"];
      if (!c.is_object() || !c.contains("x") || !c.contains("y") || !c["x"].is_number() || !c["y"].is_number()) continue;
      const float x = c["x"].get<float>(), y = c["y"].get<float>();
      const auto [sx, sy] = world_to_screen(cam, x, y);
      // A badge starts 8 pixels from its cursor and is at most 200 wide, so a cursor up to 208
      // pixels outside the viewport can still have a visible badge.
      if (sx < -208 || sx > cam.viewport_width + 208 || sy < -208 || sy > cam.viewport_height + 208) continue;
      cursors.push_back(Placed{user, remote.display_name.empty() ? "User" : remote.display_name, x, y, sx, sy,
                               user_color(user)});
    }
  }
  // remote_previews is ordered by user id already.
  const float k = std::fabs(host.render_camera().zoom) > 1.1920929e-7f ? 1.0f / host.render_camera().zoom : 1.0f;
  // Placed badges by 200-pixel screen cell, each listed in every cell it touches, so a candidate
  // is compared only with its neighbours.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
  // Two cells may share a key; that only adds candidates, since the exact overlap test below
  // decides.
  auto cell_key = [](std::int64_t cx, std::int64_t cy) { return cx * 1000003 + cy; };
  for (std::size_t i = 0; i < cursors.size(); ++i) {
    Placed& c = cursors[i];
    // "User" has 4 characters, 50 pixels, raised to 60; 10 characters give 95; from 24 on the
    // width stays at 200.
    c.width = std::clamp(7.5f * static_cast<float>(char_count(c.name)) + 20.0f, 60.0f, 200.0f);
    const float half = c.width / 2;
    // Badge centres, one per quadrant around the cursor. They are screen distances times k,
    // because they are added to world coordinates before the projection.
    const std::array<std::pair<float, float>, 4> offsets{{{k * (8 + half), 22 * k},
                                                          {-k * (8 + half), 22 * k},
                                                          {k * (8 + half), -22 * k},
                                                          {-k * (8 + half), -22 * k}}};
    int chosen = 0;
    for (int tag = 0; tag < 4; ++tag) {
      const auto [bx, by] = world_to_screen(host.render_camera(), c.world_x + offsets[tag].first,
                                            c.world_y + offsets[tag].second);
      bool hit = false;
      for (auto cx = static_cast<std::int64_t>(std::floor((bx - half) / 200)); !hit && cx <= std::floor((bx + half) / 200); ++cx) {
        for (auto cy = static_cast<std::int64_t>(std::floor((by - 14) / 200)); !hit && cy <= std::floor((by + 14) / 200); ++cy) {
          auto it = grid.find(cell_key(cx, cy));
          if (it == grid.end()) continue;
          for (std::size_t j : it->second) {
            const Placed& o = cursors[j];
            // Centres closer than the sum of the half sizes overlap; badges are 28 pixels high,
            // and merely touching is no hit.
            if (std::fabs(bx - o.bx) < o.width / 2 + half && std::fabs(by - o.by) < 28.0f / 2 + 14) hit = true;
          }
        }
      }
      if (!hit) {
        chosen = tag;
        break;
      }
      // All four places are taken: the first one is used and the overlap accepted.
      if (tag == 3) chosen = 0;
    }
    const auto [bx, by] = world_to_screen(host.render_camera(), c.world_x + offsets[chosen].first,
                                          c.world_y + offsets[chosen].second);
    c.bx = bx;
    c.by = by;
    c.tag = chosen;
    for (auto cx = static_cast<std::int64_t>(std::floor((bx - half) / 200)); cx <= std::floor((bx + half) / 200); ++cx) {
      for (auto cy = static_cast<std::int64_t>(std::floor((by - 14) / 200)); cy <= std::floor((by + 14) / 200); ++cy) {
        grid[cell_key(cx, cy)].push_back(i);
      }
    }
  }

  json list = json::array();
  std::string key;
  constexpr float kPi = std::numbers::pi_v<float>;
  for (const Placed& c : cursors) {
    const float rotation = std::array<float, 4>{-kPi / 6, kPi / 6, -5 * kPi / 6, 5 * kPi / 6}[c.tag];
    // The vector (0, 6) turned by the rotation: at -30 degrees it becomes about (3, 5.2).
    const float ax = -6 * std::sin(rotation), ay = 6 * std::cos(rotation);
    const float ox = c.bx - c.sx, oy = c.by - c.sy;
    // Perceived brightness picks the readable text colour: full blue alone gives 0.114 and white
    // text, full green 0.587 and black.
    const float luma = 0.299f * c.color[0] + 0.587f * c.color[1] + 0.114f * c.color[2];
    json entry = json::object();
    entry["user_id"] = c.user;
    entry["display_name"] = c.name;
    entry["world_x"] = static_cast<double>(c.world_x);
    entry["world_y"] = static_cast<double>(c.world_y);
    entry["badge_width"] = static_cast<double>(c.width);
    entry["badge_offset_x"] = static_cast<double>(ox);
    entry["badge_offset_y"] = static_cast<double>(oy);
    entry["arrow_rotation"] = static_cast<double>(rotation);
    entry["arrow_offset_x"] = static_cast<double>(ax);
    entry["arrow_offset_y"] = static_cast<double>(ay);
    entry["color_hex"] = color_hex(c.color);
    entry["text_color"] = luma > 0.5f ? "#000000" : "#FFFFFF";
    list.push_back(std::move(entry));
    if (!key.empty()) key += "|";
    key += c.user + ":" + fixed(c.world_x, 1) + "," + fixed(c.world_y, 1) + "," + fixed(c.width, 0) + "," +
           fixed(ox, 0) + "," + fixed(oy, 0) + "," + fixed(rotation, 2) + "," + fixed(ax, 0) + "," + fixed(ay, 0) +
           "," + color_hex(c.color);
  }
  // An empty list goes out once, without waiting for the interval, so that vanished cursors do not
  // linger. A change held back by the interval leaves the stored key alone, so a later call still
  // sees and sends it.
  const bool publish = list.empty() ? internals(host).cursors_shown
                                    : key != internals(host).last_cursor_key && now - internals(host).last_cursor_time >= min_interval;
  if (!publish) return false;
  internals(host).cursors_shown = !list.empty();
  internals(host).last_cursor_time = now;
  internals(host).last_cursor_key = key;
  emit_host_event(host, HostEvent{"remote_cursors", std::move(list)});
  return true;
}

void set_remote_cursors_visible(CanvasHost& host, bool visible) {
  host.remote_cursors_visible = visible;
  // With no stored key and a zero interval, visible cursors are sent at once, even when they have
  // not moved since the last event.
  internals(host).last_cursor_key.clear();
  internals(host).last_cursor_time = 0.0;
  if (update_remote_cursors(host, host.now_ms(), 0.0)) flush_host_events(host);
}

}  // namespace tarvel::renderer
