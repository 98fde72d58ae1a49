/*
 * Keeps a frame and its title text entity in step and answers which entities belong to a frame.
 * The frame's title_text and the text's FrameTitleLink must point at each other; is_title_of
 * checks this, and the functions that read a title's text go through it first. Text flows from the
 * title's blocks into Frame::title, either after an editor commit or while before and after JSON
 * is taken for an edit.
 */
#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/frame/lib.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_frame {

using nlohmann::json;
using plugin_line_element::LineBinding;
using plugin_text::TextBoxContent;

// The entity in title_text may have been deleted, so being alive is tested before its components
// are read.
bool is_title_of(const World& world, Entity frame, Entity text) {
  if (!world.alive(text)) return false;
  const FrameTitleLink* link = ecs_get_frame_title_link(world, text);
  return link != nullptr && link->frame == frame && world.has<TextBoxContent>(text);
}

// Returns the existing title if it still links back, otherwise spawns one and stores it in the
// frame. Without a Frame or a bounding box there is no size to build from, and the result is
// empty.
std::optional<Entity> ensure_frame_title(World& world, Entity frame) {
  const Frame* f = ecs_get_frame(world, frame);
  const auto* b = world.get<core::BoundingBox>(frame);
  if (f == nullptr || b == nullptr) return std::nullopt;
  if (f->title_text && is_title_of(world, frame, *f->title_text)) return f->title_text;
  // The spawn adds to the world, so it works from a copy and the frame is looked up again
  // afterwards.
  const Frame copy = *f;
  const Entity t = spawn_frame_title_text(world, frame, b->max_x - b->min_x, b->max_y - b->min_y, copy.title,
                                          copy.title_color, copy.title_fill_color);
  ecs_get_mut_frame(world, frame)->title_text = t;
  mark_frame_changed(world, frame);
  world.tracker().mark_changed<TextBoxContent>(t);
  return t;
}

void frame_on_changed(World& world, Entity e) { (void)ensure_frame_title(world, e); }

// FrameWorldSystem::refresh_frame uses up the same committed_by_editor flag, so whichever runs
// first takes the commit; this one queues no undo record.
void frame_sync_title_from_child(World& world, Entity owner, Entity child) {
  if (!is_title_of(world, owner, child)) return;
  auto* c = world.get_mut<TextBoxContent>(child);
  if (c == nullptr || !c->committed_by_editor) return;
  c->committed_by_editor = false;
  std::string plain = plugin_text::blocks_to_plain_text(c->blocks);
  if (Frame* f = ecs_get_mut_frame(world, owner); f && f->title != plain) {
    f->title = std::move(plain);
    mark_frame_changed(world, owner);
  }
}

std::optional<Entity> frame_owner_entity(const World& world, Entity e) {
  if (const FrameTitleLink* link = ecs_get_frame_title_link(world, e)) return link->frame;
  return std::nullopt;
}

// The first JSON must be taken before the title is written, or both halves would show the new
// text. If the text already matches, the frame is neither written nor marked.
std::optional<std::pair<json, json>> frame_owner_edit_json(World& world, Entity owner, Entity child) {
  if (!is_title_of(world, owner, child)) return std::nullopt;
  auto before = frame_component_to_json(world, owner);
  if (!before) return std::nullopt;
  const auto* c = world.get<TextBoxContent>(child);
  if (c == nullptr) return std::nullopt;
  std::string plain = plugin_text::blocks_to_plain_text(c->blocks);
  if (Frame* f = ecs_get_mut_frame(world, owner); f && f->title != plain) {
    f->title = std::move(plain);
    mark_frame_changed(world, owner);
  }
  auto after = frame_component_to_json(world, owner);
  if (!after) return std::nullopt;
  return std::pair{std::move(*before), std::move(*after)};
}

// An element with both FrameContent and Follower for this frame matches both scans and is listed
// twice.
std::vector<Entity> frame_child_entities(const World& world, Entity frame) {
  std::vector<Entity> out;
  const Frame* f = ecs_get_frame(world, frame);
  if (f != nullptr && f->title_text) out.push_back(*f->title_text);
  world.view<FrameContent>().each([&](Entity e, const FrameContent& c) {
    if (c.frame == frame) out.push_back(e);
  });
  world.view<core::Follower>().each([&](Entity e, const core::Follower& c) {
    if (c.leader == frame) out.push_back(e);
  });
  return out;
}

// Connectors wait until the scan is over, since their ends can be judged only against the full
// member list. One with a free end, or an end outside the members, is left out.
std::vector<Entity> frame_contained_entities(const World& world, Entity frame) {
  std::vector<Entity> members;
  std::vector<Entity> connectors;
  world.view<core::Follower>().each([&](Entity e, const core::Follower& c) {
    if (e == frame || c.leader != frame || world.has<core::Parent>(e) || world.has<Frame>(e)) return;
    (world.has<LineBinding>(e) ? connectors : members).push_back(e);
  });
  auto is_member = [&](Entity e) { return std::find(members.begin(), members.end(), e) != members.end(); };
  std::vector<Entity> out = members;
  for (const Entity c : connectors) {
    const auto* b = world.get<LineBinding>(c);
    if (b->start && b->end && is_member(b->start->target) && is_member(b->end->target)) out.push_back(c);
  }
  return out;
}

}  // namespace tarvel::plugin_frame
