/*
 * Runs once per pass to keep frames, their titles and their members up to date. It first gathers
 * the frames to refresh from changed components, a changed zoom, newly seen frames and lost
 * titles. Each of those gets its border and title rebuilt, and a title committed in the editor is
 * written back with an undo record. Membership comes last, over the whole world but only when
 * geometry, bindings or the set of entities changed; it is stored as a FrameContent and a Follower
 * on the element.
 */
#include "tarvel/plugins/frame/system.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/range_edits.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "frame_index.hpp"

namespace tarvel::plugin_frame {

namespace {

using nlohmann::json;
using plugin_line_element::LineBinding;
using plugin_text::TextBoxContent;

// Overlap is judged on these upright bounds, so a rotated element counts with its enclosing
// rectangle.
core::Rect rect_of(const core::BoundingBox& b, const core::Transform& t) {
  return core::transformed_rect_bounds(core::Rect{b.min_x, b.min_y, b.max_x, b.max_y}, t.x, t.y, t.scale_x,
                                       t.scale_y, t.rotation);
}

const FrameRect* find_frame(std::span<const FrameRect> frames, Entity f) {
  for (const auto& fr : frames) {
    if (fr.frame == f) return &fr;
  }
  return nullptr;
}

// Exact comparison is enough, because the title's colours are plain copies of the frame's; one
// pass makes them equal.
bool same_colour(const plugin_text::Colour& a, const Color& b) {
  return a.r == b[0] && a.g == b[1] && a.b == b[2] && a.a == b[3];
}

// Brings the title's text box in line with the frame; true when anything changed.
bool align_title_content(TextBoxContent& c, const Frame& f, float wanted_width) {
  // Fields that already match are not touched, so a settled title returns false and asks for no
  // new layout.
  bool changed = false;
  if (std::fabs(c.box_width - wanted_width) > 0.5f) {
    c.box_width = wanted_width;
    changed = true;
  }
  if (c.resize_mode != plugin_text::ResizeMode::FixedFont) {
    c.resize_mode = plugin_text::ResizeMode::FixedFont;
    changed = true;
  }
  if (std::fabs(c.authored_base_font_size - kTitleFontSize) > 0.01f) {
    c.authored_base_font_size = c.base_font_size = c.min_font_size = c.max_font_size = kTitleFontSize;
    changed = true;
  }
  // The height is set without being reported, so a different height alone starts no layout.
  c.box_height = kTitleHeight;
  if (!c.overflow_clip) {
    c.overflow_clip = true;
    changed = true;
  }
  if (!c.single_line) {
    c.single_line = true;
    changed = true;
  }
  if (!same_colour(c.color, f.title_color)) {
    c.color = plugin_text::Colour{f.title_color[0], f.title_color[1], f.title_color[2], f.title_color[3]};
    changed = true;
  }
  // Stays empty for a fill with zero alpha, so that a transparent fill matches text without a
  // background.
  std::optional<plugin_text::Colour> wanted;
  if (f.title_fill_color[3] > 0.0f) {
    wanted = plugin_text::Colour{f.title_fill_color[0], f.title_fill_color[1], f.title_fill_color[2],
                                 f.title_fill_color[3]};
  }
  // The background lives in the text's spans, not in the box; the style at the first position
  // stands for the whole title.
  const auto present = plugin_text::text_style_at(c.blocks, 0).bg_color;
  if (present != wanted) {
    set_title_background(c.blocks, f.title_fill_color);
    changed = true;
  }
  if (c.fill_color) {
    c.fill_color.reset();
    changed = true;
  }
  return changed;
}

}  // namespace

// The share of a that lies inside b, so the order of arguments matters: a 10 by 10 element with 6
// by 10 inside a 100 by 10 frame gives 0.6, the other way round 0.06.
float overlap_fraction(const core::Rect& a, const core::Rect& b) {
  const float ix = std::min(a.max_x, b.max_x) - std::max(a.min_x, b.min_x);
  // Written as a negated test so that a NaN width also ends in 0.
  if (!(ix > 0.0f)) return 0.0f;
  const float iy = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
  if (!(iy > 0.0f)) return 0.0f;
  const float area = std::max(a.max_x - a.min_x, 0.0f) * std::max(a.max_y - a.min_y, 0.0f);
  // A box without area, such as that of a level line, gives 0 and so never joins a frame by
  // overlap.
  if (!(area > 0.0f)) return 0.0f;
  return ix * iy / area;
}

std::optional<Entity> pick_frame(const core::BoundingBox& box, const core::Transform& t,
                                 std::span<const FrameRect> frames, std::optional<Entity> current) {
  const core::Rect r = rect_of(box, t);
  // The current frame keeps the element as long as it covers more than half, even if another
  // covers more: 0.6 here beats 1.0 elsewhere. This stops elements from jumping between
  // overlapping frames.
  if (current) {
    if (const FrameRect* fr = find_frame(frames, *current); fr && overlap_fraction(r, fr->rect) > 0.5f) return current;
  }
  std::optional<Entity> best;
  float best_fraction = 0.0f;
  for (const auto& fr : frames) {
    const float q = overlap_fraction(r, fr.rect);
    // Exactly half is not enough, and on equal shares the frame earlier in the list stays chosen.
    if (q > 0.5f && (!best || q > best_fraction)) {
      best = fr.frame;
      best_fraction = q;
    }
  }
  return best;
}

std::optional<Entity> frame_of_entity(const World& world, Entity e, std::span<const FrameRect> frames) {
  const auto* b = world.get<core::BoundingBox>(e);
  const auto* t = world.get<core::Transform>(e);
  if (b == nullptr || t == nullptr) return std::nullopt;
  std::optional<Entity> current;
  if (const FrameContent* c = ecs_get_frame_content(world, e)) current = c->frame;
  return pick_frame(*b, *t, frames, current);
}

void FrameWorldSystem::run(core::World& world, core::ToolState&) { frame_world_system(world); }

void FrameWorldSystem::frame_world_system(World& world) {
  auto& tracker = world.tracker();
  const ecs::ComponentId dirty_types[] = {ecs::component_id<Frame>(), ecs::component_id<core::BoundingBox>(),
                                          ecs::component_id<TextBoxContent>()};
  // Only frames end up on the dirty list: a board without one builds no change set.
  const core::EntitySet c1 =
      world.store().count<Frame>() == 0 ? core::EntitySet{} : tracker.changed_entities_for_types(dirty_types);
  const ecs::ComponentId member_types[] = {ecs::component_id<Frame>(), ecs::component_id<core::Transform>(),
                                           ecs::component_id<core::BoundingBox>(), ecs::component_id<LineBinding>()};
  // Taken for the whole world at once, since one moved frame can gain or lose any number of
  // elements. Despawned entities count because a deleted frame has no component left to report a
  // change.
  const bool membership = tracker.everything_changed || !tracker.despawned.empty() ||
                          tracker.any_changed_for_types(member_types);

  std::vector<Entity> dirty;
  if (!c1.empty()) {
    // A changed title stands for its frame, so an edit in the text box reaches refresh_frame
    // through the link.
    for (const Entity e : c1) {
      if (world.has<Frame>(e)) {
        dirty.push_back(e);
      } else if (const FrameTitleLink* link = ecs_get_frame_title_link(world, e); link && world.has<Frame>(link->frame)) {
        dirty.push_back(link->frame);
      }
    }
    // A frame and its title may both have changed, which lists the frame twice.
    std::sort(dirty.begin(), dirty.end());
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  }
  // A set beside the list: a board of many frames asks once per frame.
  std::unordered_set<Entity> listed(dirty.begin(), dirty.end());

  const std::optional<float> zoom = get_camera_zoom(world);
  const float z0 = zoom.value_or(1.0f);
  const std::vector<Entity> frames = frames_.entities(world);
  // Title scale and box width depend on the zoom, so a new zoom concerns all frames. last_zoom_
  // moves only when the threshold is passed, so many tiny steps add up and are noticed in the end.
  if (std::fabs(z0 - last_zoom_) > 1e-4f) {
    last_zoom_ = z0;
    for (const Entity f : frames) {
      if (listed.insert(f).second) dirty.push_back(f);
    }
  }
  for (const Entity f : frames) {
    // A frame passes here once, when first seen. It is refreshed even if its title already exists,
    // which brings the title and border of a loaded frame in line.
    if (!seen_frames_.insert(f).second) continue;
    if (ensure_frame_title(world, f) && listed.insert(f).second) dirty.push_back(f);
  }
  // A title deleted on its own comes back on the next pass, not only at the
  // next change of the frame's component.
  for (const Entity f : frames) {
    const Frame* frame = ecs_get_frame(world, f);
    // title_text still names the lost entity; is_title_of fails because that entity is dead or no
    // longer linked back.
    if (frame == nullptr || !frame->title_text || is_title_of(world, f, *frame->title_text)) continue;
    if (ensure_frame_title(world, f) && listed.insert(f).second) dirty.push_back(f);
  }
  if (dirty.empty() && !membership) return;

  // Refreshing comes after all the gathering, so a frame with several reasons is refreshed once
  // per pass.
  for (const Entity f : dirty) refresh_frame(world, f, zoom);
  if (membership) update_membership(world);
}

void FrameWorldSystem::refresh_frame(World& world, Entity f, std::optional<float> zoom) {
  const Frame* frame = ecs_get_frame(world, f);
  const auto* box = world.get<core::BoundingBox>(f);
  if (frame == nullptr || box == nullptr) return;
  const float w = box->max_x - box->min_x;
  const float h = box->max_y - box->min_y;
  float sx = 1.0f, sy = 1.0f;
  if (const auto* t = world.get<core::Transform>(f)) {
    sx = t->scale_x;
    sy = t->scale_y;
  }
  // The scales and the zoom are divisors below; the limit keeps a zero or negative one from giving
  // infinite or mirrored titles.
  const float sxc = std::max(sx, 1e-4f);
  const float syc = std::max(sy, 1e-4f);
  const float z = zoom ? std::max(*zoom, 1e-4f) : 1.0f;

  // A frame's outline is its border polyline.
  if (world.has<plugin_shape_element::Stroke>(f)) (void)world.remove<plugin_shape_element::Stroke>(f);
  ensure_frame_border(world, f, w, h, frame->stroke_width, frame->stroke_color, frame->stroke_style);

  // Building the border may change the world, so the frame is looked up again. The snapshot below
  // serves the same end for the inserts that follow.
  frame = ecs_get_frame(world, f);
  if (frame == nullptr || !frame->title_text) return;
  const Entity t = *frame->title_text;
  const Frame snapshot = *frame;

  (void)world.insert(t, core::Parent{f});
  world.tracker().mark_changed<core::Parent>(t);
  if (!world.has<core::FixedScreenSize>(t)) {
    (void)world.insert(t, core::FixedScreenSize{});
    world.tracker().mark_changed<core::FixedScreenSize>(t);
  }
  if (!world.has<core::PreviewParentOnly>(t)) {
    (void)world.insert(t, core::PreviewParentOnly{});
    world.tracker().mark_changed<core::PreviewParentOnly>(t);
  }
  if (auto* tt = world.get_mut<core::Transform>(t)) {
    tt->x = -w / 2.0f;
    // With scale 1, zoom 2 and h 600, y is -kTitleHeight / 2 - 300 and the title is scaled by 0.5,
    // so its lower edge lies at -300, which is -h / 2.
    tt->y = sy * (-kTitleHeight / (syc * z)) - h / 2.0f;
    tt->scale_x = 1.0f / (sxc * z);
    tt->scale_y = 1.0f / (syc * z);
  }
  // The width undoes the title's scale: a frame 400 wide at scale 1 and zoom 2 gets a box of 800,
  // which shrinks by 0.5 to 400 again. The text thus keeps its size on screen while the box
  // follows the frame.
  if (auto* tb = world.get_mut<core::BoundingBox>(t)) *tb = core::BoundingBox{0.0f, 0.0f, z * sxc * w, kTitleHeight};

  auto* c = world.get_mut<TextBoxContent>(t);
  if (c == nullptr) return;
  // The change is marked only when layout becomes pending here, since a mark on TextBoxContent
  // lists the frame for another refresh.
  const bool was_pending = c->needs_layout;
  if (align_title_content(*c, snapshot, z * sxc * w)) c->needs_layout = true;
  if (!was_pending && c->needs_layout) world.tracker().mark_changed<TextBoxContent>(t);

  // A title committed in the editor goes into the frame as an undoable edit.
  if (!c->committed_by_editor) return;
  // Cleared before the comparison, so a commit that leaves the title as it was is used up as well.
  c->committed_by_editor = false;
  std::string plain = plugin_text::blocks_to_plain_text(c->blocks);
  if (snapshot.title == plain) return;
  auto before = frame_component_to_json(world, f);
  // The inverse command must bring back the title the frame held before the commit, whatever text
  // the conversion put there.
  if (before && before->is_object()) (*before)["title"] = snapshot.title;
  ecs_get_mut_frame(world, f)->title = std::move(plain);
  mark_frame_changed(world, f);
  auto after = frame_component_to_json(world, f);
  // Without both states, or with no difference between them, no undo record is queued; the new
  // title stays in the frame either way.
  if (!before || !after || utils::json_strict_equal(*before, *after)) return;
  const auto id = static_cast<std::uint64_t>(f.to_bits());
  // Both directions carry the frame's whole component, not just the title, and each is a list with
  // a single command.
  json record{{"forward", json::array({json{{"type", "set_component"}, {"entity", id}, {"component", *after}}})},
              {"inverse", json::array({json{{"type", "set_component"}, {"entity", id}, {"component", *before}}})}};
  auto& pending = world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; });
  pending.items.push_back(std::move(record));
}

// Decides all memberships first and applies them afterwards, so that no component is inserted or
// removed while a view is being walked.
void FrameWorldSystem::update_membership(World& world) {
  std::vector<FrameRect> frames;
  // A frame needs both a box and a transform to take members; others are treated as if they were
  // not there.
  for (const Entity f : frames_with_box_.entities(world)) {
    const auto* b = world.get<core::BoundingBox>(f);
    const auto* t = world.get<core::Transform>(f);
    if (b && t) frames.push_back(FrameRect{f, rect_of(*b, *t)});
  }
  if (frames.empty()) {
    // The last frame is gone: nothing may stay attached to it.
    std::vector<std::pair<Entity, Entity>> stale;
    // The pairs are copied out because removing FrameContent would also lose which frame the
    // element belonged to.
    world.view<FrameContent>().each([&](Entity e, FrameContent& c) { stale.emplace_back(e, c.frame); });
    for (const auto& [e, frame] : stale) {
      (void)world.remove<FrameContent>(e);
      mark_frame_content_changed(world, e);
      // A Follower that points to some other leader has nothing to do with the lost frame and
      // stays.
      if (const auto* follower = world.get<core::Follower>(e); follower && follower->leader == frame) {
        (void)world.remove<core::Follower>(e);
        world.tracker().mark_changed<core::Follower>(e);
      }
    }
    return;
  }

  // The same choice as pick_frame, testing only the frames that may hold the element.
  std::vector<core::Rect> rects;
  // Finds the current frame's rectangle without a scan through the list. The indices are shared by
  // frames, rects and the tree, so the three must keep the same order.
  std::unordered_map<Entity, std::uint32_t> index_of;
  for (std::uint32_t i = 0; i < frames.size(); ++i) {
    rects.push_back(frames[i].rect);
    index_of.emplace(frames[i].frame, i);
  }
  const FrameIndex index(rects);
  std::vector<std::uint32_t> near;
  const auto pick = [&](const core::BoundingBox& box, const core::Transform& t, std::optional<Entity> current) {
    const core::Rect r = rect_of(box, t);
    if (current) {
      if (auto it = index_of.find(*current); it != index_of.end() && overlap_fraction(r, rects[it->second]) > 0.5f) {
        return current;
      }
    }
    index.candidates(r, near);
    std::optional<Entity> best;
    float best_fraction = 0.0f;
    // The indices arrive in ascending order, which together with the strict comparison gives ties
    // to the earlier frame, as in pick_frame.
    for (const std::uint32_t i : near) {
      const float q = overlap_fraction(r, rects[i]);
      if (q > 0.5f && (!best || q > best_fraction)) {
        best = frames[i].frame;
        best_fraction = q;
      }
    }
    return best;
  };

  // frame_of_entity through the index.
  const auto frame_of = [&](Entity x) -> std::optional<Entity> {
    const auto* b = world.get<core::BoundingBox>(x);
    const auto* t = world.get<core::Transform>(x);
    if (b == nullptr || t == nullptr) return std::nullopt;
    std::optional<Entity> current;
    // Reads the membership stored before this pass, as the changes gathered below are not yet
    // applied.
    if (const FrameContent* c = ecs_get_frame_content(world, x)) current = c->frame;
    return pick(*b, *t, current);
  };

  struct Change {
    Entity element;
    std::optional<Entity> frame;
  };
  std::vector<Change> changes;
  world.view<core::BoundingBox, core::Transform>().each([&](Entity e, core::BoundingBox& box, core::Transform& t) {
    // Frames, titles and entities with a parent take no part; a FrameContent they may already hold
    // is left alone.
    if (world.has<Frame>(e) || world.has<FrameTitleLink>(e) || world.has<core::Parent>(e)) return;
    std::optional<Entity> current;
    if (const FrameContent* c = ecs_get_frame_content(world, e)) current = c->frame;
    std::optional<Entity> wanted;
    bool decided = false;
    if (world.has<core::GroupMember>(e)) {
      // A group member is decided with no frame, so it loses the one it had, wherever it lies.
      decided = true;
    } else if (const auto* binding = world.get<LineBinding>(e); binding && binding->start && binding->end) {
      // A connector whose two ends lie in the same frame belongs to that frame, even if its own
      // box sticks out. The ends are worked out from their geometry, not from the gathered
      // changes, so the order of the walk does not matter. If the ends differ or one has no frame,
      // the connector's own box decides.
      if (const auto fa = frame_of(binding->start->target)) {
        if (const auto fb = frame_of(binding->end->target); fb && *fb == *fa) {
          wanted = fa;
          decided = true;
        }
      }
    }
    if (!decided) wanted = pick(box, t, current);
    // Elements that keep their frame are not recorded, so they cause no inserts and no change
    // marks.
    if (wanted != current) changes.push_back(Change{e, wanted});
  });

  for (const Change& c : changes) {
    // The two components are written together: FrameContent remembers the current frame for the
    // next choice, and frame_contained_entities finds members through Follower.
    if (c.frame) {
      (void)world.insert(c.element, FrameContent{*c.frame});
      mark_frame_content_changed(world, c.element);
      (void)world.insert(c.element, core::Follower{*c.frame});
      world.tracker().mark_changed<core::Follower>(c.element);
    } else {
      // Marks a removal only if the component was really there.
      if (world.remove<FrameContent>(c.element)) mark_frame_content_changed(world, c.element);
      if (world.remove<core::Follower>(c.element)) world.tracker().mark_changed<core::Follower>(c.element);
    }
  }
}

}  // namespace tarvel::plugin_frame
