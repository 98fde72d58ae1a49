/*
 * Converts sticker stacks between JSON and the world. A stack is one entity holding size and
 * colour, with a child entity whose text box is the title; a link component on the stack records
 * that child. The factory class forwards to the free functions below, and reading serves both the
 * first insert and later updates, reusing an existing title. Writing gives back the fields that
 * reading accepts, and removal despawns the linked children but only strips components from the
 * stack entity.
 */
#include "tarvel/utils/color.hpp"
#include "tarvel/plugins/sticker/stack_factory.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvel/utils/json.hpp"

#include "insert_failure.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_sticker {

namespace {

using nlohmann::json;
using plugin_text::TextBoxContent;

struct TitleBox {
  float x, y, width, height;
};

// The band above the face: its bottom edge on −h/2, as wide as the face.
TitleBox title_box(float w, float h) {
  const float px = 0.14f * w;
  const float sw = w + (px + px);
  const float band = 0.3f * h;
  // For a face of 176 by 176, px is 24.64 and band is 52.8. That gives x about -87.5, y about
  // -136.6, width 176 and height about 48.6, so the bottom edge lands on -88, the top of the face.
  return {1.02f * px + (-0.5f * sw),
          0.08f * band + ((-0.5f * (h + 0.11f * h + band + 0.14f * h)) + (-0.5f * (0.11f * h + band - 0.14f * h)) + 0.11f * h),
          std::max(sw - (px + px), 1.0f), std::max(0.92f * band, 1.0f)};
}

class StackFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kStackKey; }
  std::vector<std::string> changed_fields(const json&, const json&) const override { return {}; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_sticker_stack(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return sticker_stack_remove(world, e); }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    // Reading leaves an existing Transform alone, so an update has to apply the position
    // separately, and only after the read succeeded. A missing x or y counts as 0.
    if (auto r = read_sticker_stack(world, e, j); !r) return r;
    const core::Transform own{utils::json_number_or(j, "x", 0.0f), utils::json_number_or(j, "y", 0.0f), 1, 1, 0, 0};
    if (auto r = core::place_at_own_position(world, e, own); !r) return fail("transform", r.error());
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return sticker_stack_to_json(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return sticker_stack_to_json(world, e);
  }
  // Maps a title back to its stack. A labelled child that is not the one find_stack_title picks
  // has no owner here, so a second label under the same stack is not taken for the title.
  std::optional<core::Entity> owner_entity(const core::World& world, core::Entity e) const override {
    if (!world.has<StickerStackTitleLabel>(e)) return std::nullopt;
    const auto* parent = world.get<core::Parent>(e);
    if (parent == nullptr || !world.has<StickerStackMarker>(parent->entity)) return std::nullopt;
    if (find_stack_title(world, parent->entity) != e) return std::nullopt;
    return parent->entity;
  }
  std::optional<std::string_view> element_type() const override { return kStackKey; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kStackKey};
  }
};

}  // namespace

std::optional<core::Entity> find_stack_title(const core::World& world, core::Entity stack) {
  // The link is the quick way, but it may be absent, empty or point to a dead entity. The children
  // are then searched for the label.
  if (const auto* link = world.get<StickerStackVisualLink>(stack); link && link->title() != core::Entity{} &&
                                                                   world.alive(link->title())) {
    return link->title();
  }
  for (const core::Entity child : world.children_of(stack)) {
    if (world.has<StickerStackTitleLabel>(child)) return child;
  }
  return std::nullopt;
}

core::ApplyResult read_sticker_stack(core::World& world, core::Entity e, const json& j) {
  const float w = sticker_side(utils::json_member(j, "width"), 176.0f, "stack width");
  const float h = sticker_side(utils::json_member(j, "height"), 176.0f, "stack height");
  std::string color = utils::json_string_member(j, "color").value_or("#FFF7AE");
  // An overlong colour is replaced whole, not cut, since a cut text could read as a different
  // colour.
  if (color.size() > utils::kMaxColorTextBytes) {
    utils::log(utils::LogLevel::Warn, kStickerLogTarget, "sticker stack colour text too long; using #FFF7AE");
    color = "#FFF7AE";
  }
  const std::optional<core::Entity> found = find_stack_title(world, e);
  // Copied by value, because the title's content component is replaced further down while its
  // blocks, font size and editing state are still needed.
  std::optional<TextBoxContent> previous;
  if (found) {
    if (const auto* c = world.get<TextBoxContent>(*found)) previous = *c;
  }
  std::vector<plugin_text::TextBlock> blocks;
  // The first source present wins: a blocks array, then text, then the current title, then the
  // default. An empty array still counts as present, so it does not fall through to text.
  const json* blocks_json = utils::json_member(j, "blocks");
  const auto text = utils::json_string_member(j, "text");
  // An open editor's typing comes back in the component itself (a remote write keeps the
  // fields an uncommitted edit changed), so the title always takes the component's text.
  if (blocks_json && blocks_json->is_array()) {
    blocks = plugin_text::blocks_from_json(*blocks_json);
  } else if (text) {
    blocks = plugin_text::blocks_from_plain_text(plugin_text::bounded_plain_text(*text));
  } else if (previous) {
    blocks = previous->blocks;
  } else {
    blocks = stack_default_title_blocks();
  }
  float font = 0.0f;
  if (const json* f = utils::json_member(j, "fontSize"); f && f->is_number()) {
    font = sticker_font_size(f, 16.0f, "stack fontSize");
  } else if (previous) {
    font = previous->authored_base_font_size;
  } else {
    float m = std::min(w, h);
    if (std::isnan(m)) m = w;
    // A new title scales with the shorter side within 16 to 30: a side of 176 gives 29.92, 80
    // gives 13.6 and is raised to 16, and 200 gives 34 and is lowered to 30.
    font = std::clamp(m * 0.17f, 16.0f, 30.0f);
  }

  // Only a stack without a Transform takes its position from here, so reading again does not move
  // it.
  if (!world.has<core::Transform>(e)) {
    const core::Transform t{utils::json_number_or(j, "x", 0.0f), utils::json_number_or(j, "y", 0.0f), 1, 1, 0, 0};
    if (auto r = world.insert(e, t); !r) return fail("transform", r.error());
  }
  // The face is centred on the entity's position, whereas the title's bounds below start at 0 and
  // its transform marks their minimum corner.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f}); !r) {
    return fail("bounds", r.error());
  }
  if (auto r = world.insert(e, core::NoRotation{}); !r) return fail("NoRotation", r.error());
  if (auto r = world.insert(e, core::ZIndex{1, core::kNormalLayer}); !r) return fail("z-index", r.error());
  if (auto r = world.insert(e, StickerStackMarker{}); !r) return fail("sticker stack marker", r.error());
  if (auto r = world.insert(e, StickerStack{color, w, h}); !r) return fail("sticker stack", r.error());
  (void)world.insert(e, StickerStackAnimation{});
  // An existing link is kept because its other slots, such as the sheet used for drawing, would be
  // lost with a fresh one.
  if (!world.has<StickerStackVisualLink>(e)) (void)world.insert(e, StickerStackVisualLink{});
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  (void)world.insert(e, core::EntityType{std::string(kStackKey)});

  // Reusing the title keeps its entity id stable across updates. Only a newly made one is reported
  // to the tracker as spawned.
  const core::Entity title = found ? *found : world.spawn_empty_entity();
  if (!found) world.tracker().mark_entity_spawned(title);
  const TitleBox box = title_box(w, h);
  if (auto r = world.insert(title, core::Parent{e}); !r) return fail("title parent", r.error());
  if (auto r = world.insert(title, core::Transform{box.x, box.y, 1, 1, 0, 0}); !r) return fail("title transform", r.error());
  if (auto r = world.insert(title, core::BoundingBox{0.0f, 0.0f, box.width, box.height}); !r) {
    return fail("title bounds", r.error());
  }
  (void)world.insert(title, core::LocalZ{5});
  (void)world.insert(title, core::NonSelectable{});
  (void)world.insert(title, StickerStackTitleLabel{});
  // The content is rebuilt on each read, so the style fields below overwrite whatever the title
  // had. Only text, font size and editing state can carry over.
  TextBoxContent c = plugin_text::text_box_content_new(box.width);
  c.box_width = box.width;
  c.box_height = box.height;
  // The authored size is the one sticker_stack_to_json saves, so it must hold the requested value.
  c.authored_base_font_size = c.base_font_size = font;
  c.font_id = "roboto";
  c.color = {0.15f, 0.16f, 0.19f, 1.0f};
  c.padding = 0.0f;
  c.auto_fit = plugin_text::AutoFitMode::ShrinkToFit;
  c.min_font_size = 12.0f;
  c.max_font_size = 72.0f;
  c.overflow_clip = true;
  c.single_line = true;
  c.collapse_line_breaks = true;
  c.alignment = plugin_text::TextAlign::Left;
  c.vertical_align = plugin_text::VerticalAlign::Center;
  c.auto_fit_wrap_width.reset();
  c.blocks = std::move(blocks);
  c.needs_layout = true;
  // Comes after the fields are filled in, so the editing state lands on the finished content
  // before it replaces the old component.
  if (previous) plugin_text::copy_editing_state(c, *previous);
  if (auto r = world.insert(title, std::move(c)); !r) return fail("stack title text content", r.error());
  if (!world.has<plugin_text::TextBoxLinks>(title)) {
    if (auto r = world.insert(title, plugin_text::TextBoxLinks{}); !r) {
      return fail("stack title textbox links", r.error());
    }
  }
  StickerStackVisualLink link;
  if (const auto* l = world.get<StickerStackVisualLink>(e)) link = *l;
  // Changes only the title slot in a copy of the current link, then writes the whole link back.
  link.slots[kTitleSlot] = title;
  (void)world.insert(e, link);
  return {};
}

std::optional<json> sticker_stack_to_json(const core::World& world, core::Entity e) {
  const auto* t = world.get<core::Transform>(e);
  const auto* s = world.get<StickerStack>(e);
  // All three parts are required; an entity lacking one gives no JSON at all. A missing title
  // merely leaves out the text and font size.
  if (!world.has<StickerStackMarker>(e) || t == nullptr || s == nullptr) return std::nullopt;
  json out{{"type", kStackKey},
           {"x", utils::json_f32(t->x)},
           {"y", utils::json_f32(t->y)},
           {"width", utils::json_f32(s->width)},
           {"height", utils::json_f32(s->height)},
           {"color", s->color}};
  const auto* link = world.get<StickerStackVisualLink>(e);
  const core::Entity title = link ? link->title() : core::Entity{};
  if (const auto* c = world.alive(title) ? world.get<TextBoxContent>(title) : nullptr) {
    if (!c->blocks.empty()) {
      out["blocks"] = plugin_text::blocks_to_json_array(c->blocks);
    } else {
      // An emptied title still writes a text key. Without it, a new stack read from this JSON
      // would receive the default title.
      out["text"] = plugin_text::blocks_to_plain_text(c->blocks);
    }
    out["fontSize"] = utils::json_f32(c->authored_base_font_size);
  }
  return out;
}

core::ApplyResult sticker_stack_remove(core::World& world, core::Entity e) {
  if (const auto* link = world.get<StickerStackVisualLink>(e)) {
    // Works on a copy, so the loop does not read through a pointer into component storage while
    // entities are being despawned.
    const auto slots = link->slots;
    for (const core::Entity slot : slots) {
      if (slot == core::Entity{} || !world.alive(slot)) continue;
      // Children of a slot go first, while the slot can still list them.
      for (const core::Entity child : world.children_of(slot)) (void)world.world_despawn(child);
      (void)world.world_despawn(slot);
    }
  }
  (void)world.remove<StickerStackMarker>(e);
  (void)world.remove<StickerStack>(e);
  (void)world.remove<StickerStackAnimation>(e);
  (void)world.remove<StickerStackVisualLink>(e);
  (void)world.remove<core::ElementMarker>(e);
  (void)world.remove<core::BoundingBox>(e);
  (void)world.remove<core::NoRotation>(e);
  (void)world.remove<core::ZIndex>(e);
  (void)world.remove<core::Transform>(e);
  return {};
}

std::unique_ptr<core::ComponentFactory> make_sticker_stack_factory() { return std::make_unique<StackFactory>(); }

}  // namespace tarvel::plugin_sticker
