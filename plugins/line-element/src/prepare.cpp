// The connector prepare: the fast path of an idle frame, the rebuild list,
// the visit of each connector, and the bookkeeping of record keys and draw items.

#include "preparer.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::plugin_line_element {

namespace prepare_detail {

namespace {

// A rebuilt connector with as many records as before takes over its old slots,
// so nothing shifts and the upload writes only those slots. The new records
// must be exactly the ones appended since `base`.
bool replace_in_place(LineRenderer& lines, const std::vector<std::uint64_t>& old,
                      const std::vector<std::uint64_t>& keys, std::size_t base, std::size_t changed_before,
                      bool was_full) {
  // Nothing is written until every check has passed, because a false result must leave the
  // renderer as it was for the caller's fallback.
  if (old.empty() || old.size() != keys.size() || lines.records.size() != base + keys.size() ||
      lines.changed_slots.size() < changed_before) {
    return false;
  }
  std::vector<std::uint64_t> targets;
  targets.reserve(old.size());
  for (std::size_t j = 0; j < keys.size(); ++j) {
    const auto fresh = lines.slots.find(keys[j]);
    const auto stale = lines.slots.find(old[j]);
    // Each new key must sit at its appended position and each old key below base, so that the copy
    // never reads a slot it has already overwritten.
    if (fresh == lines.slots.end() || fresh->second != base + j || stale == lines.slots.end() ||
        stale->second >= base) {
      return false;
    }
    targets.push_back(stale->second);
  }
  for (std::size_t j = 0; j < keys.size(); ++j) {
    lines.records[targets[j]] = lines.records[base + j];
    lines.records[targets[j]].changed = true;
    lines.slots.erase(old[j]);
    lines.slots[keys[j]] = targets[j];
  }
  // The appended tail is now a duplicate and is cut off, and the change list is rolled back with
  // it. With base 10 and old slots 3 and 4, records 10 and 11 are copied there, the size returns
  // to 10 and only 3 and 4 are listed as changed.
  lines.records.resize(base);
  lines.changed_slots.resize(changed_before);
  lines.changed_slots.insert(lines.changed_slots.end(), targets.begin(), targets.end());
  // Appending may have raised this flag, so the value from before the build is put back.
  lines.full_rebuild = was_full;
  return true;
}

// Decides whether a frame with no dirty entities can keep its lines as they are. Previewed
// parents, bound targets and connectors all force a full run, and so does a handle edit that is
// active or was shown in the last run.
bool fast_path_skips(const core::World& world, const core::ToolState* state, bool edit_shown,
                     const std::optional<core::HandleEditPreview>& edit) {
  // Without tool state the only remaining reason to run is an edit still on display, which has to
  // be put back.
  if (state == nullptr) return !edit_shown;
  bool hit = edit_shown || edit.has_value();
  if (!state->preview_transforms.empty()) {
    const double t0 = line_diag_now_ms();
    auto parent_previewed = [&](Entity, const core::Parent& parent) {
      hit = hit || state->preview_transforms.contains(parent.entity);
    };
    world.view<core::Parent, LineGeometry>().each([&](Entity e, const core::Parent& p, const LineGeometry&) {
      parent_previewed(e, p);
    });
    world.view<core::Parent, PolylineGeometry>().each([&](Entity e, const core::Parent& p, const PolylineGeometry&) {
      parent_previewed(e, p);
    });
    const double took = line_diag_now_ms() - t0;
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare fast_parent_preview_scan took " + fixed_decimals(took, 2) +
                     "ms preview_overrides=" + std::to_string(state->preview_transforms.size()));
    }
    world.view<LineBinding>().each([&](Entity, const LineBinding& b) {
      hit = hit || bound_end_answers(b, [&](Entity t) { return reaches_preview(world, *state, t); });
    });
    for (const auto& [e, t] : state->preview_transforms) hit = hit || is_connector(world, e);
  }
  // A single selected connector also prevents the skip, since skipping returns before overlay() is
  // reached.
  if (state->selection.size() == 1 && is_connector(world, state->selection.front())) hit = true;
  return !hit;
}


}  // namespace

// Runs one pass in a fixed order: take in the edit, try the fast path, collect dead connectors,
// visit the rebuild list, remove stale records, upload, then draw the overlay. Removal has to
// follow the visits, which add to the stale list, and precede the upload, because it moves records
// to other slots.
void Preparer::run(std::span<const Entity> dirty) {
  const std::array<ecs::ComponentId, 2> geometry_types{ecs::component_id<LineGeometry>(),
                                                       ecs::component_id<PolylineGeometry>()};
  geometry_changed_ = world_.tracker().changed_entities_for_types(geometry_types);
  reset_line_diag_accumulators();
  const double start = line_diag_now_ms();
  full_ = ctx_.full_pass;
  if (state_ != nullptr) {
    edit_ = core::get_handle_edit_preview(*state_);
    // An edit whose entity has died or is no longer a connector is dropped here, so later steps
    // can use its entity without checking again.
    if (edit_ && !(world_.alive(edit_->entity()) && is_connector(world_, edit_->entity()))) edit_.reset();
  }
  if (full_) {
    // The key map is cleared together with the renderer state, so rebuild() finds no old keys to
    // replace during a full pass.
    reset_line_renderer_state(lines_);
    p_.record_keys_by_connector.clear();
  }
  if (dirty.empty() && !full_) {
    const double t0 = line_diag_now_ms();
    const bool skip = fast_path_skips(world_, state_, p_.handle_edit_shown.has_value(), edit_);
    const double took = line_diag_now_ms() - t0;
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare fast_path_check took " + fixed_decimals(took, 2) +
                     "ms full_rebuild=false entities=0 preview_affects_lines=" + (skip ? "false" : "true"));
    }
    if (skip) {
      // The upload figures are reset so that they don't repeat those of an earlier frame. No draw
      // items are pushed on this path.
      lines_.last_upload = {};
      record_line_diag_timings(start);
      return;
    }
  }
  evict();
  p_.examined_count = 0;
  p_.drawn_count = 0;
  const core::Camera& c = ctx_.camera;
  // A zoom of zero or below counts as 1, which keeps the divisions finite. For a camera at the
  // origin with an 800 by 600 viewport and zoom 2, the view spans -200 to 200 by -150 to 150.
  const float z = c.zoom > 0.0f ? c.zoom : 1.0f;
  view_ = {c.x - c.viewport_width / 2.0f / z, c.y - c.viewport_height / 2.0f / z, c.x + c.viewport_width / 2.0f / z,
           c.y + c.viewport_height / 2.0f / z};
  for (const Entity e : rebuild_list(dirty)) visit(e);
  // The last shown edit is replaced only after the loop, because both rebuild_list() and visit()
  // need the old value to restore that connector.
  p_.handle_edit_shown.reset();
  if (edit_) p_.handle_edit_shown = edit_->entity();
  remove_stale();
  lines_.zoom = ctx_.camera.zoom;
  if (ctx_.gpu != nullptr) upload_line_instances(lines_, ctx_.gpu->device, ctx_.gpu->queue);
  overlay();
  record_line_diag_timings(start);
}

// Moves the record keys of dead entities to the stale list. The records themselves stay until
// remove_stale(), so slots don't shift while connectors are being rebuilt.
void Preparer::evict() {
  const double begin = line_diag_now_ms();
  for (auto it = p_.record_keys_by_connector.begin(); it != p_.record_keys_by_connector.end();) {
    if (world_.alive(it->first)) {
      ++it;
      continue;
    }
    stale_.insert(stale_.end(), it->second.begin(), it->second.end());
    it = p_.record_keys_by_connector.erase(it);
  }
  add_line_diag_time(LineDiagKind::scan, begin);
}

// Collects the entities to visit, each once and in the order found. Dirty entities go in
// unfiltered, since visit() turns away whatever is not a living connector.
std::vector<Entity> Preparer::rebuild_list(std::span<const Entity> dirty) {
  std::vector<Entity> list;
  std::unordered_set<Entity> members;
  auto add = [&](Entity e) {
    if (members.insert(e).second) list.push_back(e);
  };
  if (full_) {
    if (ctx_.visible != nullptr) {
      for (const Entity e : *ctx_.visible) {
        if (is_connector(world_, e)) add(e);
      }
    }
  } else {
    for (const Entity e : dirty) add(e);
  }
  const auto& changed = world_.tracker().changed;
  // An incremental pass also needs connectors that did not change themselves but whose parent did,
  // or whose bound end reaches a changed entity. A full pass leaves this scan out and starts from
  // the visible list.
  if (!full_ && !changed.empty()) {
    const double t0 = line_diag_now_ms();
    const std::size_t seed = list.size();
    double begin = line_diag_now_ms();
    world_.view<core::Parent, LineGeometry>().each([&](Entity e, const core::Parent& p, const LineGeometry&) {
      if (changed.contains(p.entity)) add(e);
    });
    world_.view<core::Parent, PolylineGeometry>().each([&](Entity e, const core::Parent& p, const PolylineGeometry&) {
      if (changed.contains(p.entity)) add(e);
    });
    add_line_diag_time(LineDiagKind::scan, begin);
    begin = line_diag_now_ms();
    world_.view<LineBinding>().each([&](Entity e, const LineBinding& b) {
      if (bound_end_answers(b, [&](Entity t) { return reaches(world_, t, changed); })) add(e);
    });
    add_line_diag_time(LineDiagKind::scan, begin);
    const double took = line_diag_now_ms() - t0;
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare changed_parent_children_scan took " + fixed_decimals(took, 2) +
                     "ms changed_entities=" + std::to_string(changed.size()) +
                     " added=" + std::to_string(list.size() - seed));
    }
  }
  if (edit_) add(edit_->entity());
  // The connector a finished or cancelled drag left behind goes back to its stored geometry.
  if (p_.handle_edit_shown && world_.alive(*p_.handle_edit_shown) && is_connector(world_, *p_.handle_edit_shown)) {
    add(*p_.handle_edit_shown);
  }
  // Previews move entities without marking them changed in this list, so previewed connectors,
  // children of previewed parents and connectors bound to previewed targets are looked up
  // separately, in full passes too.
  if (state_ != nullptr && !state_->preview_transforms.empty()) {
    for (const auto& [e, t] : state_->preview_transforms) {
      if (members.insert(e).second && is_connector(world_, e)) list.push_back(e);
    }
    const double t0 = line_diag_now_ms();
    const std::size_t before = list.size();
    const auto& previews = state_->preview_transforms;
    world_.view<core::Parent, LineGeometry>().each([&](Entity e, const core::Parent& p, const LineGeometry&) {
      if (previews.contains(p.entity)) add(e);
    });
    world_.view<core::Parent, PolylineGeometry>().each([&](Entity e, const core::Parent& p, const PolylineGeometry&) {
      if (previews.contains(p.entity)) add(e);
    });
    world_.view<LineBinding>().each([&](Entity e, const LineBinding& b) {
      if (bound_end_answers(b, [&](Entity t) { return reaches_preview(world_, *state_, t); })) add(e);
    });
    const double took = line_diag_now_ms() - t0;
    add_line_diag_time(LineDiagKind::scan, t0);
    if (took >= 1.0 && utils::log_enabled(utils::LogLevel::Info)) {
      utils::log(utils::LogLevel::Info, kLogTarget,
                 "perf line_element.prepare preview_parent_children_scan took " + fixed_decimals(took, 2) +
                     "ms preview_overrides=" + std::to_string(previews.size()) +
                     " added=" + std::to_string(list.size() - before));
    }
  }
  return list;
}

// Culls a connector against the view, then either rebuilds its records or keeps them and only
// pushes a draw item. The reasons to rebuild are tested from cheap lookups to binding walks, and
// the later ones run only if the earlier ones found nothing.
void Preparer::visit(Entity e) {
  if (!world_.alive(e) || !is_connector(world_, e)) return;
  Visit v;
  v.e = e;
  const auto* box = world_.get<core::BoundingBox>(e);
  const auto* parent = world_.get<core::Parent>(e);
  v.transform = connector_preview_transform(world_, state_, e);
  if (edit_ && edit_->entity() == e) {
    v.edit = edit_;
    v.edit_handle = decode_edit_handle(edit_->handle_id);
    v.label_drag = is_label_edit_handle(v.edit_handle.kind);
  }
  ++p_.examined_count;
  // Only a connector without a parent turns about the centre of its box; otherwise the pivot keeps
  // its default.
  if (parent == nullptr && box != nullptr) v.pivot = {(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f};
  if (box != nullptr) {
    const core::Rect r = v.transform ? box_under(*box, *v.transform) : box_rect(*box);
    // Touching edges count as overlap, and the negated form also rejects a box with NaN in it. A
    // connector without a box skips this test and is not culled.
    if (!(r.max_x >= view_.min_x && view_.max_x >= r.min_x && r.max_y >= view_.min_y && view_.max_y >= r.min_y)) {
      return;
    }
    v.bounds = {r.min_x, r.min_y, r.max_x, r.max_y};
  }
  const auto& changed = world_.tracker().changed;
  // A missing key entry means the connector has not been built since the last reset, while an
  // equal handle_edit_shown means its records may still show the dragged shape.
  bool rebuild = full_ || v.edit || p_.handle_edit_shown == e || !p_.record_keys_by_connector.contains(e) ||
                 changed.contains(e) ||
                 (parent != nullptr && changed.contains(parent->entity));
  const auto* binding = world_.get<LineBinding>(e);
  if (!rebuild && binding != nullptr) {
    rebuild = bound_end_answers(*binding, [&](Entity t) { return reaches(world_, t, changed); });
  }
  if (!rebuild && state_ != nullptr) {
    rebuild = state_->preview_transforms.contains(e) ||
              (parent != nullptr && state_->preview_transforms.contains(parent->entity)) ||
              (binding != nullptr &&
               bound_end_answers(*binding, [&](Entity t) { return reaches_preview(world_, *state_, t); }));
  }
  if (rebuild) {
    this->rebuild(v);
  } else {
    ++p_.drawn_count;
    push_item(e, v.bounds);
  }
}

// Appends the new records at the end first, then tries to move them into the old slots. If that
// fails, the new ones stay at the end and the old keys go to the stale list for remove_stale().
void Preparer::rebuild(const Visit& v) {
  std::vector<std::uint64_t> old;
  if (auto it = p_.record_keys_by_connector.find(v.e); it != p_.record_keys_by_connector.end()) {
    old = std::move(it->second);
    p_.record_keys_by_connector.erase(it);
  }
  // These three values must be read before building, as replace_in_place() uses them to find the
  // appended records and to undo the bookkeeping of the append.
  const std::size_t base = lines_.records.size();
  const std::size_t changed_before = lines_.changed_slots.size();
  const bool was_full = lines_.full_rebuild;
  std::vector<std::uint64_t> keys;
  Anchor anchor;
  if (const auto* line = world_.get<LineGeometry>(v.e)) anchor = build_line(v, *line, keys);
  if (const auto* path = world_.get<PolylineGeometry>(v.e)) {
    const Anchor a = build_polyline(v, *path, keys);
    // If an entity has both geometries, their keys share one list, and the polyline's anchor wins
    // only when it was computed.
    if (a.computed) anchor = a;
  }
  if (!keys.empty()) apply_gaps(v, anchor, keys);
  if (!replace_in_place(lines_, old, keys, base, changed_before, was_full)) {
    stale_.insert(stale_.end(), old.begin(), old.end());
  }
  // An empty key list is stored as well, so a connector that yields no records is not rebuilt on
  // every visit for lack of an entry.
  p_.record_keys_by_connector[v.e] = std::move(keys);
  ++p_.drawn_count;
  push_item(v.e, v.bounds);
}

void Preparer::push_item(Entity e, const scene::DrawBounds& bounds) {
  scene::DrawItem item;
  item.entity = e;
  item.plugin_id = kPluginId;
  item.bounds = bounds;
  // The box holds the path's points; its stroke and arrowheads reach past it (a head's quad lies
  // within 4.7 thicknesses of its tip), its antialiasing a pixel more.
  if (!(bounds == scene::DrawBounds{})) {
    float thickness = 0.0f;
    if (const auto* line = world_.get<LineGeometry>(e)) thickness = line->thickness;
    if (const auto* path = world_.get<PolylineGeometry>(e)) thickness = std::max(thickness, path->thickness);
    // A thickness that is not finite adds nothing, so it can't spoil the bounds.
    const float reach = std::isfinite(thickness) ? 5.0f * std::fabs(thickness) : 0.0f;
    // Only a scale above 1 widens the reach; a smaller one leaves it whole. Thickness 2 gives a
    // reach of 10, and a scale of 3 on either axis makes it 30 on every side.
    if (const auto* t = world_.get<core::Transform>(e); t && (std::fabs(t->scale_x) > 1.0f || std::fabs(t->scale_y) > 1.0f)) {
      const float grow = reach * std::max(std::fabs(t->scale_x), std::fabs(t->scale_y));
      item.bounds = {bounds.min_x - grow, bounds.min_y - grow, bounds.max_x + grow, bounds.max_y + grow};
    } else {
      item.bounds = {bounds.min_x - reach, bounds.min_y - reach, bounds.max_x + reach, bounds.max_y + reach};
    }
  }
  const auto* local_z = world_.get<core::LocalZ>(e);
  if (local_z == nullptr) {
    item.z = 1;
  } else {
    // The item sits one above its stored z, so a stored 0 matches the default of 1. The largest
    // value stays put, because adding 1 would overflow.
    item.z = local_z->value == std::numeric_limits<std::int32_t>::max() ? local_z->value : local_z->value + 1;
  }
  item.layer = core::kNormalLayer;
  items_.push_back(item);
}

void Preparer::remove_stale() {
  if (stale_.empty()) return;
  const std::unordered_set<std::uint64_t> stale(stale_.begin(), stale_.end());
  auto& records = lines_.records;
  const std::size_t before = records.size();
  std::erase_if(records, [&](const LineRenderRecord& r) { return stale.contains(r.sequence); });
  // If no record matched, no slot has moved and the change list gathered so far is still valid.
  if (records.size() == before) return;
  // Removing a record shifts those behind it, so the slot map is built anew from the remaining
  // order. The listed slots no longer fit either, hence the switch to a full rebuild and the
  // cleared list.
  lines_.slots.clear();
  for (std::size_t i = 0; i < records.size(); ++i) lines_.slots[records[i].sequence] = i;
  lines_.full_rebuild = true;
  lines_.changed_slots.clear();
}

}  // namespace prepare_detail

void LineElementRenderPlugin::prepare(core::World& world, std::span<const scene::Entity> dirty,
                                      scene::RenderContext& ctx, std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr || !main_lines) return;
  // A new Preparer is made for each call, so what has to last until the next frame, such as record
  // keys and the shown edit, is kept through the plugin passed in.
  prepare_detail::Preparer(*this, world, ctx, items).run(dirty);
}

}  // namespace tarvel::plugin_line_element
