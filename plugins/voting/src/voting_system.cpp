/*
 * Turns the host's voting setting into badge entities and keeps them in step with the board. Each
 * run parses the setting if its revision changed, reads every candidate's box and transform, and
 * stops early when nothing differs from the last run. Otherwise it works out anchors and two keys:
 * a new structure key rebuilds all badges, a new layout key alone moves them in place. The order
 * matters, because the anchors are built from the inputs and counts just refreshed, and both
 * spawning and moving read those anchors.
 */
#include "tarvel/plugins/voting/voting_system.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/plugins/button/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_voting {
namespace {

using nlohmann::json;
using plugin_shape_element::Color;

// Null stands for both a missing key and a value that is no object, so callers need one check. The
// pointer points into j and lasts no longer than it does.
const json* field(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Digits with one optional leading "+", no overflow.
std::optional<std::uint64_t> parse_id(std::string_view s) {
  // std::from_chars does not accept a leading "+", so it is cut off here. "+12" gives 12, while
  // "+", "++1" and "12a" give nothing, the last because parsing must reach the end of the text.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An integer written as an integer; 3.0 is not one.
std::optional<std::int64_t> integer(const json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // An unsigned value above the signed maximum is held at that maximum, since a plain cast would
    // turn it negative.
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                      : static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

// Each step can be undone in 64-bit wrapping arithmetic, so two different inputs give two
// different results.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
// Each value is folded into the running result before the next, so the order of the values counts.
std::uint64_t hash(std::initializer_list<std::uint64_t> values) {
  std::uint64_t h = 0x51ed270b27cafe11ull;
  for (std::uint64_t v : values) h = mix(h ^ v);
  return h;
}
// Half away from zero, without a call: only keys are made of it.
std::uint64_t rounded(double v) {
  // Converting NaN or an out-of-range double to an integer is undefined, so those cases return
  // before the cast. The limit 9.2e18 lies just below 2^63. Otherwise 2.5 gives 3 and -2.5 gives
  // -3, the latter stored as its unsigned bit pattern.
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v <= -9.2e18) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v + std::copysign(0.5, v)));
}

// An id is tried as a stable id first and as raw entity bits second. An id that fits in 32 bits,
// such as 7, stops after the first try, so a small stable id that is gone cannot match some entity
// by its bits.
std::optional<core::Entity> resolve(const core::World& world, std::uint64_t id) {
  if (auto e = world.resolve_entity(id); e && world.alive(*e)) return e;
  if ((id >> 32) == 0) return std::nullopt;
  if (auto e = core::Entity::from_bits(id); e && world.alive(*e)) return e;
  return std::nullopt;
}

std::pair<float, float> corner(const core::Transform& t, const core::BoundingBox& box) {
  // sin and cos of 0 are exactly 0 and 1: the unrotated corner skips them.
  const float s = t.rotation == 0.0f ? 0.0f : std::sin(t.rotation);
  const float c = t.rotation == 0.0f ? 1.0f : std::cos(t.rotation);
  float max_x = -INFINITY, min_y = INFINITY;
  // All four corners are scaled and rotated, and the largest x and smallest y are taken
  // separately. The result is the top-right of the upright box around the element, which for a
  // rotated element need not be one of its own corners. A box from -5 to 5 at x 10, y 0, unrotated
  // and at scale 1, gives (15, -5).
  for (const float x : {box.min_x, box.max_x})
    for (const float y : {box.min_y, box.max_y}) {
      const float px = x * t.scale_x, py = y * t.scale_y;
      max_x = std::max(max_x, t.x + px * c - py * s);
      min_y = std::min(min_y, t.y + px * s + py * c);
    }
  return std::pair{max_x, min_y};
}

// Bit for bit: a NaN equals itself and -0 differs from 0, so an equal input gives the same corner.
template <class T>
bool same_bits(const T& a, const T& b) {
  static_assert(sizeof(T) % sizeof(float) == 0 && std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

struct Geometry {
  float s, d, h;
};
// Sizes are divided by the zoom so the badge keeps its size on screen: at zoom 2 the side is 13
// units, which shows as 26. The zoom must not be zero; run_once holds it at 0.01 or more.
Geometry badge_geometry(float zoom) {
  const float s = 26.0f / zoom;
  return {s, 6.0f / zoom, s / 2};
}

void write_badge_shape(core::World& world, core::Entity badge, const BadgeAnchor& a, const Geometry& g) {
  if (auto* t = world.get_mut<core::Transform>(badge)) {
    // The transform is the badge's centre. At zoom 1 it lies 7 units left of and 7 below the
    // corner, and with a half side of 13 the badge sticks out 6 past it. spawn_badges uses the
    // same formula, so change both together.
    t->x = a.corner_x + g.d - g.h;
    t->y = a.corner_y + g.h - g.d;
    world.tracker().mark_changed<core::Transform>(badge);
  }
  const auto put = [&]<class T>(T value) {
    // A component the badge no longer has is not put back; only those present are replaced.
    if (!world.has<T>(badge)) return;
    (void)world.insert(badge, std::move(value));
    world.tracker().mark_changed<T>(badge);
  };
  put(plugin_shape_element::Geometry::rounded_rect(g.s, g.s, g.h));
  put(plugin_shape_element::Stroke{{1, 1, 1, 0.95f}, 0.07f * g.s});
  put(plugin_shape_element::Shadow{{0, 0, 0, 0.22f}, 0, 0.04f * g.s, 0.08f * g.s, 1.0f, 1.2f});
  put(core::BoundingBox{-g.h, -g.h, g.h, g.h});
}

struct LabelBox {
  core::Transform transform;
  float font;
  core::BoundingBox box;
};
// The width is estimated from the text length, not measured. For "12" at zoom 1 the font is 14 and
// the width 2 * 14 * 0.62 = 17.36, so the text starts at x -8.68 to be centred. The box is at
// least one font size wide, which matters for a single character.
LabelBox label_box(std::string_view text, float zoom) {
  const float b = text == "+" ? 20.0f : 14.0f;
  const float f = b / zoom;
  const float n = static_cast<float>(std::max<std::size_t>(text.size(), 1));
  const float w = n * f * 0.62f, W = std::max(w, f);
  return {core::Transform{-w / 2, 0.36f * f, 1, 1, 0}, f, core::BoundingBox{-W / 2, -0.6f * f, W / 2, 0.6f * f}};
}

// Writes the id in a form that parse_id and resolve can read back, with the stable id preferred.
std::string id_string(const core::World& world, core::Entity e) {
  if (auto id = world.entity_stable_id(e)) return std::to_string(*id);
  return std::to_string(e.to_bits());
}

}  // namespace

std::uint32_t remaining_votes(std::int64_t per_participant, std::int64_t used) {
  // Widened so the difference of any two 64-bit values is exact.
  const __int128 d = static_cast<__int128>(per_participant) - static_cast<__int128>(used);
  // Using 5 votes of 3 gives 0 rather than a negative number.
  if (d <= 0) return 0;
  return d >= static_cast<__int128>(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                                : static_cast<std::uint32_t>(d);
}

VotingSnapshot parse_voting_snapshot(const json* voting) {
  VotingSnapshot s;
  if (!voting || !voting->is_object()) return s;
  // Any other status leaves both flags false, and run_once then shows no badges.
  if (const json* st = field(*voting, "status"); st && st->is_string()) {
    s.active = *st == "active";
    s.ended = *st == "ended";
  }
  if (const json* m = field(*voting, "myStatus"); m && m->is_string()) s.joined = *m == "joined";
  if (const json* f = field(*voting, "myFinished"); f && f->is_boolean()) s.my_finished = f->get<bool>();
  s.remaining_votes = remaining_votes(integer(field(*voting, "votesPerParticipant")).value_or(0),
                                      integer(field(*voting, "myVotesUsed")).value_or(0));
  if (const json* ids = field(*voting, "candidateIds"); ids && ids->is_array()) {
    s.candidate_ids.reserve(ids->size());
    // Entries that are not strings or not valid ids are dropped. Duplicates stay in the list;
    // run_once takes care of them.
    for (const json& id : *ids)
      if (id.is_string())
        if (auto v = parse_id(id.get_ref<const std::string&>())) s.candidate_ids.push_back(*v);
  }
  if (const json* counts = field(*voting, "counts"); counts && counts->is_object()) {
    for (const auto& [key, value] : counts->items()) {
      const auto id = parse_id(key);
      const auto n = integer(&value);
      // A rejected entry is left out of the map, so run_once counts that candidate as 0. Keys such
      // as "1" and "+1" name the same id, and the one visited later wins.
      if (id && n && *n >= 0) s.counts[*id] = static_cast<std::uint32_t>(*n);
    }
  }
  return s;
}

void VotingSystem::run(core::World& world, core::ToolState&) { run_once(world); }

void VotingSystem::run_once(core::World& world) {
  if (const auto* settings = world.resources().get<core::HostSettings>()) {
    // Parsing happens once per revision. If the settings resource is absent, the last snapshot
    // stays in use.
    if (!seen_revision_ || *seen_revision_ != settings->revision) {
      seen_revision_ = settings->revision;
      // The counts and voting rights are not part of inputs_, so a new revision must switch off
      // the early return below or the badges would keep old numbers.
      inputs_ready_ = false;
      const json* v = settings->get("voting");
      snapshot_ = parse_voting_snapshot(v && !v->is_null() ? v : nullptr);
      candidate_counts_.clear();
      // Keeps one count per candidate position, so the anchor loop can index it instead of
      // searching the map on every rebuild.
      for (const std::uint64_t id : snapshot_.candidate_ids) {
        const auto it = snapshot_.counts.find(id);
        candidate_counts_.push_back(it == snapshot_.counts.end() ? 0 : it->second);
      }
    }
  }
  if (!snapshot_.active && !snapshot_.ended) {
    // A set structure key also means badges were built, so they are despawned once and later idle
    // runs do nothing here.
    if (structure_key_) {
      structure_key_.reset();
      remove_badges(world);
    }
    layout_key_ = 0;
    inputs_ready_ = false;
    return;
  }
  float zoom = 1.0f;
  if (const auto* z = world.resources().get<core::CameraZoom>()) zoom = z->zoom;
  // Written as a negated comparison so that NaN also becomes 0.01.
  if (!(zoom >= 0.01f)) zoom = 0.01f;
  const bool can_vote = snapshot_.active && snapshot_.joined && !snapshot_.my_finished && snapshot_.remaining_votes != 0;

  // What each candidate's badge is made of, read fresh: when all of it is as the last run read
  // it, so are the anchors and both keys, and that run left the badges as they must be.
  const std::uint64_t zoom_key = rounded(200.0 * zoom);
  bool same = inputs_ready_ && inputs_zoom_key_ == zoom_key && inputs_.size() == snapshot_.candidate_ids.size();
  inputs_.resize(snapshot_.candidate_ids.size());
  for (std::size_t i = 0; i < snapshot_.candidate_ids.size(); ++i) {
    const auto e = resolve(world, snapshot_.candidate_ids[i]);
    const auto* box = e ? world.get<core::BoundingBox>(*e) : nullptr;
    // An entity with a box but no transform is treated as having the default transform.
    const auto* t = box ? world.get<core::Transform>(*e) : nullptr;
    const core::Transform transform = t ? *t : core::Transform{};
    CandidateInput& old = inputs_[i];
    // After the first difference same stays false, so every later entry is stored again without
    // comparing. No stale entry can remain when the loop ends.
    if (same && old.entity == e && old.has_box == (box != nullptr) &&
        (!box || (same_bits(old.box, *box) && same_bits(old.transform, transform))))
      continue;
    same = false;
    old = {e, box != nullptr, box ? *box : core::BoundingBox{}, transform};
  }
  if (same) return;
  inputs_ready_ = true;
  inputs_zoom_key_ = zoom_key;

  anchors_.clear();
  // Each entity once, marked by its index with this run's stamp (no two live entities share one).
  if (++handled_stamp_ == 0) std::ranges::fill(handled_, 0), handled_stamp_ = 1;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const CandidateInput& in = inputs_[i];
    if (!in.entity) continue;
    const core::Entity e = *in.entity;
    // New slots hold 0, which matches no run because the stamp is at least 1. Doubling keeps the
    // table from being resized for each higher index.
    if (e.index() >= handled_.size()) handled_.resize(std::max<std::size_t>(e.index() + 1, handled_.size() * 2), 0);
    // Two ids can lead to one entity, as duplicates or as a stable id and raw bits. The first in
    // the list wins and its count is shown.
    if (handled_[e.index()] == handled_stamp_) continue;
    handled_[e.index()] = handled_stamp_;
    const std::uint32_t count = candidate_counts_[i];
    // In an active voting, a candidate without votes has a badge only as a "+" to click. After the
    // end it keeps a badge that reads 0.
    if (count == 0 && !can_vote && snapshot_.active) continue;
    if (!in.has_box) continue;
    const auto c = corner(in.transform, in.box);
    anchors_.push_back({e, c.first, c.second, count});
  }
  // Stays 0 while the voting is active, as only the colours of an ended voting depend on it.
  std::uint32_t max_count = 0;
  if (snapshot_.ended)
    for (const BadgeAnchor& a : anchors_) max_count = std::max(max_count, a.count);

  // One mix per candidate and key: the values are folded by odd multipliers first, so a
  // change of any of them changes what is mixed.
  std::uint64_t structure_sum = 0, layout_sum = 0;
  // The mixed values are added up, so the order of the candidates does not affect the keys.
  // Corners count in quarter units: 10.1 gives 40 and 10.2 gives 41, so smaller shifts may leave
  // the badges where they are.
  for (const BadgeAnchor& a : anchors_) {
    const std::uint64_t bits = a.candidate.to_bits();
    structure_sum += mix(bits ^ (std::uint64_t{a.count} * 0xd6e8feb86659fd93ull));
    layout_sum += mix(bits ^ (rounded(4.0 * a.corner_x) * 0x9fb21c651e98df25ull) ^
                      std::rotl(rounded(4.0 * a.corner_y) * 0xc2b2ae3d27d4eb4full, 32));
  }
  // Holds what decides a badge's text, colours and click action, as well as which candidates have
  // one. Positions are kept out, so dragging an element does not rebuild anything.
  const std::uint64_t structure = hash({structure_sum, can_vote, snapshot_.ended, max_count});
  const std::uint64_t layout = hash({layout_sum, zoom_key});
  if (structure_key_ && *structure_key_ == structure) {
    if (layout_key_ == layout) return;
    layout_key_ = layout;
    move_badges(world, zoom);
    return;
  }
  structure_key_ = structure;
  layout_key_ = layout;
  // spawn_badges overwrites the entries of badges_, so the old entities must go first or they
  // would stay in the world with nothing pointing to them.
  remove_badges(world);
  spawn_badges(world, zoom, can_vote, max_count);
}

void VotingSystem::remove_badges(core::World& world) {
  for (const auto& [candidate, pair] : badges_) {
    // The label goes before its parent badge, and each is checked first because it may already
    // have been despawned elsewhere.
    if (world.alive(pair.second)) (void)world.world_despawn(pair.second);
    if (world.alive(pair.first)) (void)world.world_despawn(pair.first);
  }
  badges_.clear();
}

void VotingSystem::spawn_badges(core::World& world, float zoom, bool can_vote, std::uint32_t max_count) {
  const Geometry g = badge_geometry(zoom);
  for (const BadgeAnchor& a : anchors_) {
    Color fill{0.36f, 0.40f, 0.95f, 1.0f};
    std::array<float, 4> ink{1, 1, 1, 1};
    std::string text = std::to_string(a.count);
    if (snapshot_.ended) {
      if (a.count > 0) {
        // The share of the highest count sets the colour, from pale to strong. With 3 of 4 votes t
        // is 0.75 and the fill is about (0.89, 0.40, 0.26) with white ink; at a half or less the
        // ink turns dark to stay readable.
        const float t = max_count == 0 ? 0.0f : std::min(1.0f, static_cast<float>(a.count) / static_cast<float>(max_count));
        fill = {0.99f - 0.13f * t, 0.89f - 0.65f * t, 0.72f - 0.61f * t, 1.0f};
        if (!(t > 0.5f)) ink = {0.2f, 0.15f, 0.1f, 1.0f};
      } else {
        fill = {0.62f, 0.64f, 0.70f, 1.0f};
      }
    } else if (a.count == 0) {
      // run_once drops candidates without votes when the user cannot vote, so a badge that gets
      // here can be clicked.
      fill = {1, 1, 1, 1};
      ink = {0.36f, 0.40f, 0.95f, 1.0f};
      text = "+";
    }
    const core::Entity badge = world.spawn_empty_entity();
    (void)world.insert(badge, core::Transform{a.corner_x + g.d - g.h, a.corner_y + g.h - g.d, 1, 1, 0});
    (void)world.insert(badge, plugin_shape_element::Geometry::rounded_rect(g.s, g.s, g.h));
    (void)world.insert(badge, plugin_shape_element::Fill::solid(fill));
    (void)world.insert(badge, plugin_shape_element::Stroke{{1, 1, 1, 0.95f}, 0.07f * g.s});
    (void)world.insert(badge, plugin_shape_element::Shadow{{0, 0, 0, 0.22f}, 0, 0.04f * g.s, 0.08f * g.s, 1.0f, 1.2f});
    (void)world.insert(badge, core::BoundingBox{-g.h, -g.h, g.h, g.h});
    (void)world.insert(badge, core::NonSelectable{});
    (void)world.insert(badge, plugin_button::ButtonMarker{});
    (void)world.insert(badge, core::ZIndex{60, core::kOverlayLayer});
    // Losing the right to vote changes the structure key, so the badges are rebuilt without this
    // action.
    if (snapshot_.active && can_vote) {
      (void)world.insert(badge, core::ClickAction{"vote_cast", utils::JsonBox(json{{"candidate", id_string(world, a.candidate)}})});
    }
    // Measured before the text is moved into the label below.
    const LabelBox lb = label_box(text, zoom);
    // The label is a child of the badge and its transform is an offset from the badge's centre, so
    // it needs no canvas position of its own.
    const core::Entity label = world.spawn_empty_entity();
    (void)world.insert(label, core::Parent{badge});
    (void)world.insert(label, core::NonSelectable{});
    (void)world.insert(label, lb.transform);
    plugin_text_element::TextContent content;
    content.text = std::move(text);
    content.font_family = "roboto";
    content.color = ink;
    content.font_size = lb.font;
    (void)world.insert(label, std::move(content));
    (void)world.insert(label, lb.box);
    (void)world.insert(label, core::LocalZ{1});
    badges_[a.candidate] = {badge, label};
  }
}

void VotingSystem::move_badges(core::World& world, float zoom) {
  const Geometry g = badge_geometry(zoom);
  for (const BadgeAnchor& a : anchors_) {
    const auto it = badges_.find(a.candidate);
    if (it == badges_.end()) continue;
    const auto [badge, label] = it->second;
    if (world.alive(badge)) write_badge_shape(world, badge, a, g);
    if (!world.alive(label)) continue;
    auto* content = world.get_mut<plugin_text_element::TextContent>(label);
    if (!content) continue;
    // The structure key is unchanged on this path, so the label's text still holds and is read
    // back to work out its size at the new zoom.
    const LabelBox lb = label_box(content->text, zoom);
    content->font_size = lb.font;
    world.tracker().mark_changed<plugin_text_element::TextContent>(label);
    if (auto* t = world.get_mut<core::Transform>(label)) {
      t->x = lb.transform.x;
      t->y = lb.transform.y;
      world.tracker().mark_changed<core::Transform>(label);
    }
    if (world.has<core::BoundingBox>(label)) {
      (void)world.insert(label, lb.box);
      world.tracker().mark_changed<core::BoundingBox>(label);
    }
  }
}

}  // namespace tarvel::plugin_voting
