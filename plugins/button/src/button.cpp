/*
 * Turns one JSON object into a button and back: the entity carries the rounded rectangle, fill,
 * shadow and bounds, and the icon and label are child entities. ButtonConfig names those children
 * and keeps the colours, so reading, writing, clean-up and the hover system all depend on it.
 * Replacing a button removes its components, reads the JSON afresh and then restores the saved
 * Transform. An update folds the scale into the size, swaps the fill for the pointer target and
 * then places the children. attach_world must come first for wants_update to notice a new target.
 */
#include "tarvel/plugins/button/button.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/button/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/factories.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/scene/element_behavior_order.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_button {

namespace {

using nlohmann::json;
using core::ApplyError;
using core::ApplyResult;
using core::Entity;
using core::World;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_shape_element::Shadow;
using plugin_text_element::TextContent;

constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color kHoverDefault{0.941f, 0.941f, 0.941f, 1.0f};
// 0.2 is 51 of 255, or 0x33, the same colour as the "#333333" that button_to_json writes when
// there is no label child.
constexpr Color kTextDefault{0.2f, 0.2f, 0.2f, 1.0f};
constexpr float kIconSize = 16.0f;
constexpr float kGap = 4.0f;
// Caption width is estimated as this share of the font size per character, without asking the
// font: "Play" at size 14 is 0.6 * 14 * 4 = 33.6 wide.
constexpr float kCharWidth = 0.6f;

std::unexpected<ApplyError> fail(std::string message) {
  return std::unexpected(ApplyError::parse_error(std::move(message)));
}

std::optional<std::string> string_of(const json& j, const char* key) {
  const json* v = utils::json_member(j, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// A missing key, a value that is no string and a string that is no hex number all end as nullopt,
// so callers need one test for their default.
std::optional<std::uint32_t> hex_value(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return utils::hex_color_number(value->get_ref<const std::string&>());
}

// The shift picks the byte: for 0x336699 a shift of 8 gives 0x66, which is 102 / 255 = 0.4.
float channel(std::uint32_t v, int shift) { return static_cast<float>((v >> shift) & 0xFF) / 255.0f; }

// Alpha is 1 whatever the text says, unlike in parse_color_or.
Color text_color_or(const json* value) {
  const auto v = hex_value(value);
  if (!v) return kTextDefault;
  return {channel(*v, 16), channel(*v, 8), channel(*v, 0), 1.0f};
}

// JSON has no notation for infinity or NaN, so these become null.
json float_json(float f) { return std::isfinite(f) ? json(static_cast<double>(f)) : json(nullptr); }

// Icon and label positions on the button's centre line.
struct ChildLayout {
  float icon_x = 0.0f;
  float label_x = 0.0f;
};
// Centres the row of icon, gap and caption on x = 0. With an icon and a caption 33.6 wide the row
// is 53.6 and starts at -26.8, which puts the icon's centre at -18.8 and the label's at 10. An
// icon or a label alone ends up at 0.
ChildLayout lay_out_children(bool icon, bool label, float caption_width) {
  const float icon_width = icon ? kIconSize : 0.0f;
  const float gap = icon && label ? kGap : 0.0f;
  const float start = (icon_width + gap + caption_width) * -0.5f;
  ChildLayout out;
  out.icon_x = start + icon_width / 2.0f;
  out.label_x = icon ? start + icon_width + gap + caption_width * 0.5f : 0.0f;
  return out;
}

// The Parent link is what children_of and despawn() go by later, and x is measured from the
// button's centre.
Entity make_child(World& world, Entity button, float x) {
  const Entity child = world.spawn_empty_entity();
  (void)world.insert(child, core::Parent{button});
  (void)world.insert(child, core::NonSelectable{});
  (void)world.insert(child, core::Transform{x, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  return child;
}

// The stored entity may have died or been given another parent since the last read, so it goes
// only if it is alive and still belongs to this button.
void despawn(World& world, std::optional<Entity> e, Entity parent) {
  if (!e || !world.alive(*e)) return;
  const auto* p = world.get<core::Parent>(*e);
  if (p && p->entity == parent) (void)world.world_despawn(*e);
}

// Adapts the free functions to the factory interface; the state stays in the world, so the object
// holds none.
class ButtonFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kPluginId; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    return button_insert_from_json(world, e, j);
  }
  ApplyResult remove(World& world, Entity e) const override { return button_remove(world, e); }
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    return button_set_from_json(world, e, j);
  }
  std::optional<json> to_json(const World& world, Entity e) const override { return button_to_json(world, e); }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }
  void on_changed(World& world, Entity e) const override { button_on_changed(world, e); }
  std::optional<std::string_view> element_type() const override { return kPluginId; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return button_component_keys();
  }
};

class ButtonElementBehavior final : public core::ElementBehavior {
 public:
  bool keeps_aspect_ratio() const override { return true; }
  std::uint8_t handle_mode() const override { return 1; }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return button_component_keys();
  }
  // Layout containers and the host's size requests size a button through this.
  void apply_size(float width, float height, std::uint8_t, World& world, Entity e) const override {
    // Changes the size but keeps the corner radius in g->c. An entity without a rounded rectangle
    // is left as it is.
    Geometry* g = world.get_mut<Geometry>(e);
    if (g == nullptr || g->kind != GeometryKind::RoundedRect) return;
    // An equal size is not marked as changed, so repeating the same request causes no further
    // work.
    if (g->a != width || g->b != height) {
      g->a = width;
      g->b = height;
      world.tracker().mark_changed<Geometry>(e);
    }
    const core::BoundingBox box{-width / 2.0f, -height / 2.0f, width / 2.0f, height / 2.0f};
    // The box is compared separately from the geometry, so a box that no longer fits is corrected
    // even when the size is already right. A size of 60 by 32 gives -30, -16, 30, 16.
    if (auto* b = world.get_mut<core::BoundingBox>(e); b && !(*b == box)) {
      *b = box;
      world.tracker().mark_changed<core::BoundingBox>(e);
    }
  }
};

}  // namespace

Color parse_color_or(const json* value, const Color& fallback) {
  const auto v = hex_value(value);
  if (!v) return fallback;
  // The choice rests on the number, not on how many digits were written. "#33669980" has 0x33 in
  // its top byte and gets alpha 128 / 255, about 0.5; "#336699" has 0 there and gets alpha 1.
  if ((*v >> 24) != 0) return {channel(*v, 24), channel(*v, 16), channel(*v, 8), channel(*v, 0)};
  return {channel(*v, 16), channel(*v, 8), channel(*v, 0), 1.0f};
}

std::string button_color_hex(const Color& c) {
  return utils::color_to_hex_rgb(utils::Rgba{c[0], c[1], c[2], c[3]}, utils::ChannelByte::round);
}

std::size_t label_character_count(std::string_view text) {
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx, so counting the others
  // counts characters: a two-letter Cyrillic word has four bytes and counts as 2.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Reads all values first, then inserts the components one by one. The first insert that check()
// reports as failed ends the read, and the components inserted before it stay on the entity.
ApplyResult button_insert_from_json(World& world, Entity e, const json& j) {
  const float width = utils::json_number_or(j, "width", 60.0f);
  const float height = utils::json_number_or(j, "height", 32.0f);
  const float corner = utils::json_number_or(j, "cornerRadius", 8.0f);
  const float x = utils::json_number_or(j, "x", 0.0f);
  const float y = utils::json_number_or(j, "y", 0.0f);
  const Color color = parse_color_or(utils::json_member(j, "color"), kWhite);
  const Color hover = parse_color_or(utils::json_member(j, "hoverColor"), kHoverDefault);
  auto icon = string_of(j, "icon");
  auto atlas = string_of(j, "iconAtlas");
  auto label = string_of(j, "label");
  const float font_size = utils::json_number_or(j, "fontSize", 14.0f);
  const Color text_color = text_color_or(utils::json_member(j, "textColor"));
  std::int32_t z = 1;
  // zIndex wins over z by being present: if its value cannot be used the result is 1, and z is not
  // tried.
  if (const json* zj = utils::json_member(j, "zIndex")) {
    z = plugin_shape_element::json_z_value(*zj).value_or(1);
  } else if (const json* zj2 = utils::json_member(j, "z")) {
    z = plugin_shape_element::json_z_value(*zj2).value_or(1);
  }

  auto check = [](std::expected<void, core::WorldError> r, const char* what) -> ApplyResult {
    if (!r) return fail(std::string("Failed to insert ") + what + ": " + r.error().debug_string());
    return {};
  };
  // An entity that already has a Transform keeps it, so x and y in the JSON place new buttons but
  // do not move existing ones.
  if (!world.has<core::Transform>(e)) {
    if (auto r = check(world.insert(e, core::Transform{x, y, 1.0f, 1.0f, 0.0f, 0.0f}), "transform"); !r) return r;
  }
  if (auto r = check(world.insert(e, Geometry::rounded_rect(width, height, corner)), "geometry"); !r) return r;
  if (auto r = check(world.insert(e, Fill::solid(color)), "fill"); !r) return r;
  if (auto r = check(world.insert(e, Shadow{{0.0f, 0.0f, 0.0f, 0.08f}, 0.0f, 1.0f, 4.0f, 0.5f, 0.8f}), "shadow"); !r) {
    return r;
  }
  if (auto r = check(world.insert(e, core::BoundingBox{-width / 2, -height / 2, width / 2, height / 2}), "bounds"); !r) {
    return r;
  }
  if (auto r = check(world.insert(e, core::ZIndex{z, core::kNormalLayer}), "z-index"); !r) return r;
  if (auto r = check(world.insert(e, ButtonMarker{}), "button marker"); !r) return r;
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"button"});

  // A second read replaces the children of the first instead of leaving them behind.
  if (const auto* old = world.get<ButtonConfig>(e)) {
    // Both ids are copied before the first despawn, because old points into the world's storage
    // and despawning may change that.
    const auto old_icon = old->icon_entity;
    const auto old_label = old->label_entity;
    despawn(world, old_icon, e);
    despawn(world, old_label, e);
  }

  // An icon needs both its name and its atlas. One alone is still stored in the config and written
  // back, but gets no child and takes no room in the layout.
  const bool has_icon = icon && atlas;
  const float caption_width =
      label ? kCharWidth * font_size * static_cast<float>(label_character_count(*label)) : 0.0f;
  const ChildLayout layout = lay_out_children(has_icon, label.has_value(), caption_width);
  ButtonConfig config{icon, atlas, label, hover, std::nullopt, std::nullopt, std::nullopt};
  if (has_icon) {
    const Entity child = make_child(world, e, layout.icon_x);
    (void)world.insert(child, plugin_svg::SvgIconSource{*icon, *atlas, kIconSize, kIconSize, std::nullopt, 1.0f});
    (void)world.insert(child, core::BoundingBox{-8.0f, -8.0f, 8.0f, 8.0f});
    config.icon_entity = child;
  }
  if (label) {
    const Entity child = make_child(world, e, layout.label_x);
    TextContent text = plugin_text_element::text_content_new(*label, font_size);
    text.color = text_color;
    (void)world.insert(child, std::move(text));
    // An empty label still gets a child, and its box is then 1 wide instead of 0.
    const float bw = std::max(caption_width, 1.0f);
    (void)world.insert(child, core::BoundingBox{-bw / 2, -font_size / 2, bw / 2, font_size / 2});
    config.label_entity = child;
  }
  // The config goes in last because it has to name the children made above; button_on_changed
  // despawns those it does not name.
  return check(world.insert(e, std::move(config)), "button config");
}

std::optional<json> button_to_json(const World& world, Entity e) {
  if (!world.has<ButtonMarker>(e)) return std::nullopt;
  const auto* t = world.get<core::Transform>(e);
  const auto* g = world.get<Geometry>(e);
  const auto* f = world.get<Fill>(e);
  const auto* config = world.get<ButtonConfig>(e);
  if (!t || !g || !f || !config) return std::nullopt;
  // Another kind of geometry has no such size, so the values written are then the reader's own
  // defaults: 60, 32 and 8.
  const bool rounded = g->kind == GeometryKind::RoundedRect;
  const TextContent* text = nullptr;
  if (config->label_entity && world.alive(*config->label_entity)) text = world.get<TextContent>(*config->label_entity);
  // During hover the Fill holds the hover colour, so writing it would make that the button's
  // normal colour on the next read.
  const Color normal = config->normal_color.value_or(f->color);
  json out{{"type", "button"},
           {"x", float_json(t->x)},
           {"y", float_json(t->y)},
           {"width", float_json(rounded ? g->a : 60.0f)},
           {"height", float_json(rounded ? g->b : 32.0f)},
           {"cornerRadius", float_json(rounded ? g->c : 8.0f)},
           {"color", button_color_hex(normal)},
           {"hoverColor", button_color_hex(config->hover_color)},
           {"fontSize", float_json(text ? text->font_size : 14.0f)},
           {"textColor", text ? button_color_hex(text->color) : std::string("#333333")}};
  if (config->icon) out["icon"] = *config->icon;
  if (config->icon_atlas) out["iconAtlas"] = *config->icon_atlas;
  // The child's text comes before the config's, since the caption may have been edited after the
  // read; the config is used when the child is gone.
  if (text) {
    out["label"] = text->text;
  } else if (config->label) {
    out["label"] = *config->label;
  }
  if (const auto* z = world.get<core::ZIndex>(e)) out["zIndex"] = z->z;
  return out;
}

// Takes the Transform off as well, so a caller that needs the position must copy it first, as
// button_set_from_json does.
ApplyResult button_remove(World& world, Entity e) {
  for (const Entity child : world.children_of(e)) (void)world.world_despawn(child);
  world.remove<ButtonMarker>(e);
  world.remove<ButtonConfig>(e);
  world.remove<core::ElementMarker>(e);
  world.remove<Geometry>(e);
  world.remove<Fill>(e);
  world.remove<Shadow>(e);
  world.remove<core::BoundingBox>(e);
  world.remove<core::ZIndex>(e);
  world.remove<core::Transform>(e);
  return {};
}

// The position on the board wins over the JSON: a button at x = 100 that is given JSON with x = 0
// stays at 100. Without an earlier Transform, the one made from the JSON remains.
ApplyResult button_set_from_json(World& world, Entity e, const json& j) {
  std::optional<core::Transform> saved;
  // Copied by value, because the removal below destroys the component.
  if (const auto* t = world.get<core::Transform>(e)) saved = *t;
  (void)button_remove(world, e);
  if (auto r = button_insert_from_json(world, e, j); !r) return r;
  if (!saved) return {};
  if (auto r = world.insert(e, *saved); !r) {
    return fail("Failed to restore button transform: " + r.error().debug_string());
  }
  return {};
}

void button_on_changed(World& world, Entity e) {
  // Without a config no child is named, so all children are despawned.
  const auto* config = world.get<ButtonConfig>(e);
  // Plain values: GCC 12 at -O2 takes the optionals' compare for a read of unset storage.
  const bool has_icon = config && config->icon_entity;
  const bool has_label = config && config->label_entity;
  const Entity icon = has_icon ? *config->icon_entity : Entity{};
  const Entity label = has_label ? *config->label_entity : Entity{};
  for (const Entity child : world.children_of(e)) {
    if ((has_icon && child == icon) || (has_label && child == label)) continue;
    (void)world.world_despawn(child);
  }
}

std::unique_ptr<core::ComponentFactory> make_button_factory() { return std::make_unique<ButtonFactory>(); }

bool is_button_entity(const World& world, Entity e) { return world.alive(e) && world.has<ButtonMarker>(e); }

std::vector<std::string_view> button_component_keys() { return {kPluginId}; }

const std::vector<ecs::ComponentId>& button_watched_types() {
  // Callers get a reference, so the list has to outlive the call; it is built on the first one.
  static const std::vector<ecs::ComponentId> types{ecs::component_id<ButtonMarker>()};
  return types;
}

void register_button_behaviors(scene::PluginSet& set) {
  scene::prepend_element_behavior(set.element_behaviors,
                           core::ElementBehaviorEntry{&is_button_entity, std::make_shared<const ButtonElementBehavior>()});
}

std::string_view ButtonRenderPlugin::id() const { return kPluginId; }

void ButtonRenderPlugin::attach_world(World& world) {
  world_ = &world;
  // An existing resource is kept, as replacing it would lose the current pointer target.
  if (!world.resources().contains<core::PointerTargetState>()) world.resources().insert(core::PointerTargetState{});
}

// False before attach_world. After that it compares the target with the one stored by the last
// update_world, so it stays true until an update has run.
bool ButtonRenderPlugin::wants_update() const {
  if (world_ == nullptr) return false;
  const auto* state = world_->resources().get<core::PointerTargetState>();
  return state && state->target != last_target_;
}

void ButtonRenderPlugin::update_world(World& world, std::span<const scene::Entity> entities) {
  std::vector<Entity> visit;
  // The first update visits all buttons in the world, which covers those made before the plugin
  // started; later ones visit just the buttons among the entities passed in.
  if (full_scan_pending_) {
    world.view<ButtonMarker>().each([&](Entity e, ButtonMarker&) { visit.push_back(e); });
  } else {
    for (const Entity e : entities) {
      if (is_button_entity(world, e)) visit.push_back(e);
    }
  }
  const auto* state = world.resources().get<core::PointerTargetState>();
  const Entity target = state ? state->target : Entity{};
  last_target_ = target;
  for (const Entity e : visit) {
    // Scale step: only a rounded rectangle has the size the scale folds into.
    const auto* t = world.get<core::Transform>(e);
    auto* g = world.get_mut<Geometry>(e);
    // Scales within 0.001 of 1 count as 1, so rounding noise does not resize the button or mark it
    // as changed.
    if (t && g && g->kind == GeometryKind::RoundedRect &&
        !(std::fabs(t->scale_x - 1.0f) < 0.001f && std::fabs(t->scale_y - 1.0f) < 0.001f)) {
      // A negative scale mirrors, and the size must stay positive. A 60 by 32 button with corner
      // 8, scaled by 2 and 1, becomes 120 by 32 with corner 8 * 1.5 = 12.
      const float sx = std::fabs(t->scale_x), sy = std::fabs(t->scale_y);
      g->a *= sx;
      g->b *= sy;
      g->c *= (sx + sy) * 0.5f;
      const float w = g->a, h = g->b;
      world.tracker().mark_changed<Geometry>(e);
      if (auto* box = world.get_mut<core::BoundingBox>(e)) {
        *box = {-w * 0.5f, -h * 0.5f, w * 0.5f, h * 0.5f};
        world.tracker().mark_changed<core::BoundingBox>(e);
      }
      if (auto* shadow = world.get_mut<Shadow>(e)) {
        // The shadow follows the shorter side: for 120 by 32 the offset is 0.03 * 32 = 0.96 and
        // the blur 3.84.
        const float m = std::fmin(w, h);
        shadow->offset_x = 0.0f;
        shadow->offset_y = 0.03f * m;
        shadow->blur_radius = 0.12f * m;
        world.tracker().mark_changed<Shadow>(e);
      }
      // The scale is now part of the size, so it must go back to 1, or the next update would
      // multiply the size again.
      auto* tm = world.get_mut<core::Transform>(e);
      tm->scale_x = 1.0f;
      tm->scale_y = 1.0f;
      world.tracker().mark_changed<core::Transform>(e);
    }

    auto* config = world.get_mut<ButtonConfig>(e);
    if (config == nullptr) continue;
    // Hover step: the normal colour is kept aside while the hover colour shows.
    if (auto* fill = world.get_mut<Fill>(e)) {
      // Generation 0 means that there is no target, which is also the value used when the resource
      // is absent.
      const bool hovered = target.generation() != 0 && e == target;
      if (hovered && fill->color != config->hover_color) {
        // A colour already kept is not replaced, so a fill that changes during hover does not
        // overwrite the normal colour.
        if (!config->normal_color) config->normal_color = fill->color;
        fill->color = config->hover_color;
        world.tracker().mark_changed<Fill>(e);
      } else if (!hovered && config->normal_color) {
        fill->color = *config->normal_color;
        // An empty normal_color says that no hover is showing, so later updates leave the fill
        // alone.
        config->normal_color.reset();
        world.tracker().mark_changed<Fill>(e);
      }
    }
    // Layout step, on the current caption.
    const auto icon = config->icon_entity;
    const auto label = config->label_entity;
    // Measured from the child's text rather than the config, so an edited caption is centred
    // again. A label whose entity is gone counts as 0 wide.
    float caption_width = 0.0f;
    if (label && world.alive(*label)) {
      if (const auto* text = world.get<TextContent>(*label)) {
        caption_width = kCharWidth * text->font_size * static_cast<float>(label_character_count(text->text));
      }
    }
    const ChildLayout layout = lay_out_children(icon.has_value(), label.has_value(), caption_width);
    if (icon && world.alive(*icon)) {
      if (auto* ct = world.get_mut<core::Transform>(*icon)) {
        ct->x = layout.icon_x;
        ct->y = 0.0f;
      }
    }
    if (label && world.alive(*label)) {
      if (auto* ct = world.get_mut<core::Transform>(*label)) {
        ct->x = layout.label_x;
        ct->y = 0.0f;
      }
    }
  }
  // Cleared at the end of a complete pass, so from now on the entity list decides which buttons
  // are visited.
  full_scan_pending_ = false;
}

}  // namespace tarvel::plugin_button
