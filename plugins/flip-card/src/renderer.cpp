/*
 * Builds the child entities that make a flip card visible and animates its turn. On each update
 * the renderer gathers the cards touched by tracked changes, adds those in mid-turn, and visits
 * each one. A visit advances the animation, then either rebuilds the children or, when only the
 * squash moved, rescales the existing ones. Children are found through a map keyed by card and
 * role, which can be restored from the FlipCardOwned component on each child. Removing a known
 * card or child forces a full pass that rebuilds this map and clears away orphans.
 */
#include "tarvel/plugins/flip-card/render_plugin.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/bounding_box_write.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/write_if_changed.hpp"
#include "tarvel/plugins/button/components.hpp"
#include "tarvel/plugins/flip-card/register.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/write_if_changed.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/text/segmenter.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::plugin_flip_card {
namespace {

using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Shadow;
using plugin_shape_element::Stroke;
using plugin_text::TextBoxContent;

template <class T>
void ensure_marker(core::World& world, core::Entity e) {
  if (!world.has<T>(e)) (void)world.insert(e, T{});
}

// Compares before writing, so a rebuild that changes nothing leaves no marks in the tracker.
template <class T>
void set_if_changed(core::World& world, core::Entity e, const T& value) {
  const T* now = world.get<T>(e);
  if (now && *now == value) return;
  if (world.insert(e, T(value))) world.tracker().mark_changed<T>(e);
}

// An empty parent or local_z leaves that component untouched. The click target uses neither, so it
// stays outside the card's hierarchy.
struct ChildSpec {
  std::uint8_t role;
  std::optional<core::Entity> parent;
  std::optional<std::int32_t> local_z;
};

// Reuses the child recorded for this role, or spawns one when there is no record or the recorded
// entity is dead. FlipCardOwned is put on the new entity so that the map can be rebuilt from the
// world alone.
core::Entity child(core::World& world, core::Entity card, OwnedChildren& owned, const ChildSpec& spec) {
  const OwnedKey key{card, spec.role};
  core::Entity e;
  if (auto it = owned.find(key); it != owned.end() && world.alive(it->second)) {
    e = it->second;
  } else {
    e = world.spawn_empty_entity();
    (void)world.insert(e, FlipCardOwned{card, spec.role});
    owned[key] = e;
  }
  ensure_marker<core::NonSelectable>(world, e);
  if (spec.parent) set_if_changed(world, e, core::Parent{*spec.parent});
  if (spec.local_z) {
    const auto* z = world.get<core::LocalZ>(e);
    if (!z || z->value != *spec.local_z) (void)world.insert(e, core::LocalZ{*spec.local_z});
  }
  return e;
}

// Does nothing for a role the card lacks. The record is erased even if the entity has already
// died, so no stale handle stays behind.
void remove_child(core::World& world, core::Entity card, OwnedChildren& owned, std::uint8_t role) {
  const auto it = owned.find({card, role});
  if (it == owned.end()) return;
  if (world.alive(it->second)) core::despawn_recursive(world, it->second);
  owned.erase(it);
}

void set_z(core::World& world, core::Entity e, std::int32_t z) {
  core::set_z_index_if_changed(world, e, core::ZIndex{z, core::kNormalLayer});
}

core::BoundingBox half_box(float w, float h) { return {-w / 2, -h / 2, w / 2, h / 2}; }

// One matching key or url is enough. Empty values are ruled out first, otherwise two images that
// both lack a key would count as the same.
bool same_image(const FlipCardFaceImage& a, const FlipCardFaceImage& b) {
  if (!a.object_key.empty() && a.object_key == b.object_key) return true;
  return !a.url.empty() && a.url == b.url;
}

// An editor open on the shown side counts as text even when it is blank. Otherwise deleting the
// last letter would make a split image grow over the area being typed in.
bool text_present(const core::World& world, std::optional<core::Entity> face, const FlipCardFace& shown, std::uint8_t side) {
  if (face) {
    const auto* tf = world.get<FlipCardTextFace>(*face);
    const auto* box = world.get<TextBoxContent>(*face);
    if (tf && box && tf->side == side && (box->is_editing || box->js_editing)) return true;
  }
  return !utils::trim_whitespace(plugin_text::blocks_to_plain_text(shown.blocks)).empty();
}

// The selection refers to positions in the former side's text, so it is dropped together with the
// layout made from that text.
void reset_editing(TextBoxContent& box) {
  box.is_editing = box.js_editing = false;
  box.anchor = box.caret = {};
  box.layout.reset();
  box.needs_layout = true;
}

// The tolerance keeps tiny rounding differences in size from forcing a new text layout.
bool near(float a, float b) { return std::fabs(a - b) <= 0.1f; }

struct TextArea {
  float cx, cy, w, h;
};

// Brings the text child in line with the card, writing only what differs and asking for a layout
// when something did. The editing state is settled first, then the text, then size and style. The
// side tag comes last, because text_present relies on it to tell which side an open editor belongs
// to.
void sync_text_face(core::World& world, core::Entity e, const FlipCard& f, const FlipCardFace& shown, std::uint8_t side,
                    TextArea area, float qx, float qy, std::int32_t z, core::Entity card) {
  core::set_transform_if_changed(world, e, core::Transform{area.cx, area.cy, qx, qy, 0.0f});
  core::set_bounding_box_if_changed(world, e, half_box(area.w, area.h));
  set_z(world, e, z + 2);
  ensure_marker<plugin_text::TextBoxLinks>(world, e);
  ensure_marker<plugin_text::OwnerManagedTextBoxHeight>(world, e);
  ensure_marker<core::SkipTextScaleBake>(world, e);
  ensure_marker<plugin_text_element::PreserveNonUniformTextScale>(world, e);
  const FaceColour c = parse_flip_card_colour(f.text_color);
  const plugin_text::Colour colour{c[0], c[1], c[2], c[3]};
  // The size is capped at 42 percent of the area's height and then raised to at least 8. With a
  // font size of 60, an area 100 high gives 42, and one 10 high gives 8 rather than 4.2.
  const float fs = std::max(std::min(f.font_size, 0.42f * area.h), 8.0f);
  // Padding is 4 percent of the shorter side but at least 4: an area of 200 by 150 gets 6, one of
  // 200 by 80 gets 4.
  const float q = std::max(0.04f * std::min(area.w, area.h), 4.0f);
  const bool fresh = !world.has<TextBoxContent>(e);
  if (fresh) {
    TextBoxContent box = plugin_text::text_box_content_new(area.w);
    box.blocks = shown.blocks;
    (void)world.insert(e, std::move(box));
  }
  TextBoxContent* box = world.get_mut<TextBoxContent>(e);
  if (!box) return;
  bool changed = fresh;
  const auto* tf = world.get<FlipCardTextFace>(e);
  // Clearing js_editing here lets the text comparison below replace the blocks. Left set, it would
  // keep the former side's text in the box after the turn.
  if (tf && tf->side != side) {
    reset_editing(*box);
    changed = true;
  }
  // The card's text, an open editor's too: its typing reaches the card with each key, and a
  // remote write keeps what an edit not yet committed changed.
  if (!box->js_editing && box->blocks != shown.blocks) {
    box->blocks = shown.blocks;
    // The new text may be shorter than the old, which would leave the caret beyond its end.
    plugin_text::clamp_selection_to_text(*box);
    changed = true;
  }
  if (!near(box->box_width, area.w)) box->box_width = area.w, changed = true;
  if (!box->box_height || !near(*box->box_height, area.h)) box->box_height = area.h, changed = true;
  if (!near(box->authored_base_font_size, fs) || !near(box->base_font_size, fs))
    box->authored_base_font_size = box->base_font_size = fs, changed = true;
  const auto fit = f.auto_fit ? plugin_text::AutoFitMode::ShrinkToFit : plugin_text::AutoFitMode::None;
  // The wrap width belongs to the previous fitting mode and is dropped with it.
  if (box->auto_fit != fit) box->auto_fit = fit, box->auto_fit_wrap_width.reset(), changed = true;
  if (f.auto_fit && (box->min_font_size != 1.0f || box->max_font_size != 4000.0f))
    box->min_font_size = 1.0f, box->max_font_size = 4000.0f, changed = true;
  if (box->reserved_bottom != 0.0f) box->reserved_bottom = 0.0f, changed = true;
  if (box->font_id != f.font_id) box->font_id = f.font_id, changed = true;
  if (box->color != colour) box->color = colour, changed = true;
  if (!near(box->padding, q)) box->padding = q, changed = true;
  if (!box->centered || box->center != plugin_text::BoxPoint{0, 0} || !box->overflow_clip ||
      box->alignment != plugin_text::TextAlign::Center || box->vertical_align != plugin_text::VerticalAlign::Center) {
    box->centered = true;
    box->center = {0, 0};
    box->overflow_clip = true;
    box->alignment = plugin_text::TextAlign::Center;
    box->vertical_align = plugin_text::VerticalAlign::Center;
    box->needs_layout = true;
  }
  if (changed) {
    box->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(e);
  }
  // Tagged only once the box really holds this side's blocks.
  if (box->blocks == shown.blocks) set_if_changed(world, e, FlipCardTextFace{side});
  (void)card;
}

// Keeps the button's label at its fixed text and at 38 percent of the button's height: a button 29
// high gets a size of about 11. Text that has drifted from kFlipLabel is put back at the next
// rebuild.
void sync_label(core::World& world, core::Entity e, float bw, float b) {
  const float fs = 0.38f * b;
  bool changed = false;
  if (!world.has<TextBoxContent>(e)) {
    TextBoxContent box = plugin_text::text_box_content_new(bw);
    box.blocks = plugin_text::blocks_from_plain_text(kFlipLabel);
    box.box_height = b;
    box.authored_base_font_size = box.base_font_size = fs;
    box.color = {0.2f, 0.25f, 0.35f, 1.0f};
    box.centered = true;
    box.alignment = plugin_text::TextAlign::Center;
    box.vertical_align = plugin_text::VerticalAlign::Center;
    (void)world.insert(e, std::move(box));
    changed = true;
  }
  TextBoxContent* box = world.get_mut<TextBoxContent>(e);
  if (!box) return;
  if (plugin_text::blocks_to_plain_text(box->blocks) != kFlipLabel)
    box->blocks = plugin_text::blocks_from_plain_text(kFlipLabel), changed = true;
  if (!near(box->box_width, bw)) box->box_width = bw, changed = true;
  if (!box->box_height || !near(*box->box_height, b)) box->box_height = b, changed = true;
  if (!near(box->authored_base_font_size, fs) || !near(box->base_font_size, fs))
    box->authored_base_font_size = box->base_font_size = fs, changed = true;
  if (changed) {
    box->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(e);
  }
}

nlohmann::json card_id_json(const core::World& world, core::Entity card) {
  if (auto id = world.entity_stable_id(card)) return nlohmann::json(*id);
  return nlohmann::json(card.to_bits());
}

}  // namespace

// Reads six hex digits after trimming space and any number of leading # signs. "#336699" gives
// 0.2, 0.4, 0.6 with alpha 1. Any other length, including the three-digit short form, and any
// character that is not a hex digit give the fallback colour.
FaceColour parse_flip_card_colour(std::string_view text) {
  constexpr FaceColour fallback{0.95f, 0.97f, 0.85f, 1.0f};
  std::string_view s = utils::trim_whitespace(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6) return fallback;
  std::string_view digits = s;
  // A leading plus counts towards the six characters, so five digits follow it: "+12345" is read
  // as 0x012345.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t v = 0;
  for (char ch : digits) {
    int d = -1;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    if (d < 0) return fallback;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return {static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
          static_cast<float>(v & 0xFF) / 255.0f, 1.0f};
}

// Should two entities carry the same owner and role, the one visited last is kept.
OwnedChildren collect_flip_card_owned(const core::World& world) {
  OwnedChildren out;
  world.view<FlipCardOwned>().each([&](core::Entity e, const FlipCardOwned& o) { out[{o.owner, o.role}] = e; });
  return out;
}

// Creates or updates the children for one side. qx and qy are the current squash, both 1 at rest.
// Background, image and text take the squash themselves, while button and label inherit it as
// children of the background, which must therefore be made first. Depths run from z for the
// background up to z + 6 for the click target.
void build_flip_card_faces(core::World& world, core::Entity card, const FlipCard& f, std::uint8_t side, float qx,
                           float qy, OwnedChildren& owned, const LayOut& lay_out) {
  const float w = f.width, h = f.height;
  const float W = std::max(w, 1.0f), H = std::max(h, 1.0f), m = std::min(W, H);
  const FlipCardFace& face = f.face(side);
  const FlipCardFace& other = f.face(side ? 0 : 1);

  // A card with no background on record may still have children in the world. They are adopted by
  // their owner mark, so that no second set is spawned.
  if (!owned.contains({card, kBackground})) {
    world.view<FlipCardOwned>().each([&](core::Entity e, const FlipCardOwned& o) {
      if (o.owner == card) owned[{card, o.role}] = e;
    });
  }
  if (core::BoundingBox* own = world.get_mut<core::BoundingBox>(card)) {
    const core::BoundingBox want = half_box(w, h);
    if (!(*own == want)) *own = want;
  }
  const auto* zc = world.get<core::ZIndex>(card);
  const std::int32_t z = zc ? zc->z : 1;

  const core::Entity bg = child(world, card, owned, {kBackground, card, 0});
  core::set_transform_if_changed(world, bg, core::Transform{0, 0, qx, qy, 0});
  ensure_marker<core::ClipChildren>(world, bg);
  plugin_shape_element::set_geometry_if_changed(world, bg, Geometry::rounded_rect(W, H, 0.055f * m));
  const FaceColour fc = parse_flip_card_colour(face.background_color);
  plugin_shape_element::set_fill_if_changed(world, bg, Fill::solid(fc));
  // The border is the fill darkened by 0.16 per channel, stopping at 0 for dark colours.
  plugin_shape_element::set_stroke_if_changed(
      world, bg,
      Stroke{{std::max(fc[0] - 0.16f, 0.0f), std::max(fc[1] - 0.16f, 0.0f), std::max(fc[2] - 0.16f, 0.0f), fc[3]},
             std::max(0.006f * m, 1.0f)});
  plugin_shape_element::set_shadow_if_changed(
      world, bg, Shadow{{0.05f, 0.07f, 0.12f, 0.075f}, 0.0015f * m, 0.0035f * m, 0.01f * m, 0.96f, 1.0f});
  core::set_bounding_box_if_changed(world, bg, half_box(w, h));
  set_z(world, bg, z);

  std::optional<core::Entity> face_child;
  if (auto it = owned.find({card, kTextFace}); it != owned.end() && world.alive(it->second)) face_child = it->second;
  // Worked out before the text child is made or updated, because the split layout below depends on
  // it.
  const bool present = text_present(world, face_child, face, side);

  // A card of 400 by 200 gets a button 29 high and a margin of 13. The button's centre is at y
  // 72.5, and the content area is 374 by 132, centred at y -21. It spans -87 to 45, which leaves
  // one margin at the card's edge and one before the button's edge at 58.
  const float b = 0.145f * std::min(w, h);
  const float p = 0.065f * m;
  const float button_y = H / 2 - p - b / 2;
  const float cw = std::max(W - 2 * p, 1.0f), ch = std::max(H - 3 * p - b, 1.0f);
  const float ccy = -(p + b) / 2;
  TextArea text{0, ccy, cw, ch};
  bool show_text = true;
  struct ImageArea {
    float cx, cy, w, h, radius;
  };
  std::optional<ImageArea> image_area;
  if (face.image) {
    const FlipCardFaceImage& img = *face.image;
    // A cover image fills the whole card, and the text child is removed below. The text itself
    // stays in the card's blocks and returns with split mode.
    if (img.mode == ImageMode::cover) {
      image_area = ImageArea{0, 0, W, H, 0};
      show_text = false;
    } else {
      ImageArea area{0, ccy, cw, ch, 0};
      // With no text the image keeps the whole content area. Otherwise a horizontal card places
      // the two side by side and a vertical card stacks them. For the 374 by 132 area the gap is
      // 9.1, the image gets a width of 160.82 and the text the remaining 204.08.
      if (present) {
        const float g = 0.7f * p;
        if (f.horizontal) {
          const float iw = std::max(0.43f * cw, 1.0f);
          area = {iw / 2 - cw / 2, ccy, iw, ch, 0};
          const float tw = std::max(cw - iw - g, 1.0f);
          text = {tw / 2 - cw / 2 + iw + g, ccy, tw, ch};
        } else {
          const float ih = std::max(0.42f * ch, 1.0f);
          area = {0, ih / 2 + ccy - ch / 2, cw, ih, 0};
          const float th = std::max(ch - ih - g, 1.0f);
          text = {0, th / 2 + ccy - ch / 2 + ih + g, cw, th};
        }
      }
      // Fits the image inside its area with its proportions kept, enlarging small ones too. An
      // image of 800 by 600 in an area of 160.82 by 132 is limited by width and becomes about
      // 160.8 by 120.6. Sizes below 1 are raised to 1, which avoids a division by zero.
      const float iw0 = std::max(img.width, 1.0f), ih0 = std::max(img.height, 1.0f);
      const float k = std::max(std::min(area.w / iw0, area.h / ih0), 0.0001f);
      image_area = ImageArea{area.cx, area.cy, iw0 * k, ih0 * k, 0.08f * std::min(area.w, area.h)};
    }
  }

  if (image_area) {
    const core::Entity im = child(world, card, owned, {kImage, card, 1});
    // The image hangs under the card, not under the squashed background, so its offset has to be
    // squashed here as well.
    core::set_transform_if_changed(world, im, core::Transform{image_area->cx * qx, image_area->cy * qy, qx, qy, 0});
    core::set_bounding_box_if_changed(world, im, half_box(image_area->w, image_area->h));
    set_z(world, im, z + 1);
    plugin_image_element::set_image_source_if_changed(
        world, im,
        {face.image->url, face.image->object_key, "", image_area->w, image_area->h, image_area->radius});
  } else {
    remove_child(world, card, owned, kImage);
  }

  // The hidden side's image gets its own child marked ImagePreloadOnly, ahead of the turn that
  // will show it. It is left out when both sides use the same image.
  if (other.image && !(face.image && same_image(*face.image, *other.image))) {
    const core::Entity pre = child(world, card, owned, {kPreloadImage, card, std::nullopt});
    ensure_marker<plugin_image_element::ImagePreloadOnly>(world, pre);
    core::set_transform_if_changed(world, pre, core::Transform{0, 0, 1, 1, 0});
    const FlipCardFaceImage& img = *other.image;
    plugin_image_element::set_image_source_if_changed(world, pre,
                                                      {img.url, img.object_key, img.filename, img.width, img.height, 0});
  } else {
    remove_child(world, card, owned, kPreloadImage);
  }

  if (show_text) {
    const core::Entity tf = child(world, card, owned, {kTextFace, card, 2});
    sync_text_face(world, tf, f, face, side, text, qx, qy, z, card);
    // Without a font loader lay_out is empty; needs_layout then stays set for a later pass.
    if (lay_out) {
      if (const auto* box = world.get<TextBoxContent>(tf); box && box->needs_layout) lay_out(world, tf);
    }
  } else {
    remove_child(world, card, owned, kTextFace);
  }

  const float bw = 0.58f * w;
  // Parented to the background with scale 1, so the button is squashed along with it during a
  // turn.
  const core::Entity button = child(world, card, owned, {kButton, bg, 3});
  core::set_transform_if_changed(world, button, core::Transform{0, button_y, 1, 1, 0});
  plugin_shape_element::set_geometry_if_changed(world, button, Geometry::rounded_rect(bw, b, 0.24f * b));
  plugin_shape_element::set_fill_if_changed(world, button, Fill::solid({1, 1, 1, 0.96f}));
  plugin_shape_element::set_stroke_if_changed(world, button, Stroke{{0.78f, 0.81f, 0.87f, 1.0f}, 0.028f * b});
  plugin_shape_element::set_shadow_if_changed(world, button,
                                              Shadow{{0.05f, 0.07f, 0.12f, 0.08f}, 0, 0.02f * b, 0.04f * b, 0.8f, 1.0f});
  core::set_bounding_box_if_changed(world, button, half_box(bw, b));
  set_z(world, button, z + 3);

  const core::Entity label = child(world, card, owned, {kButtonLabel, bg, 4});
  core::set_transform_if_changed(world, label, core::Transform{0, button_y, 1, 1, 0});
  core::set_bounding_box_if_changed(world, label, half_box(bw, b));
  set_z(world, label, z + 4);
  ensure_marker<plugin_text::TextBoxLinks>(world, label);
  ensure_marker<core::SkipTextScaleBake>(world, label);
  ensure_marker<plugin_text_element::PreserveNonUniformTextScale>(world, label);
  sync_label(world, label, bw, b);
  if (lay_out) {
    if (const auto* box = world.get<TextBoxContent>(label); box && box->needs_layout) lay_out(world, label);
  }

  // The click target has no parent and is placed in world coordinates. It takes no part in the
  // squash, so it keeps its full size during a turn.
  const core::Entity hit = child(world, card, owned, {kButtonHit, std::nullopt, std::nullopt});
  // Inserted once per target. The payload names the card and carries the "flip" key that
  // flip_card_apply_props reads as a toggle.
  if (!world.has<core::ClickAction>(hit)) {
    ensure_marker<plugin_button::ButtonMarker>(world, hit);
    const nlohmann::json payload = {
        {"plugin", kPluginId}, {"entity_ids", nlohmann::json::array({card_id_json(world, card)})}, {"data", {{"flip", true}}}};
    (void)world.insert(hit, core::ClickAction{"plugin_selection_update", utils::JsonBox(payload)});
  }
  const core::Transform wt = core::world_transform(world, card).value_or(core::Transform{});
  const float s = std::sin(wt.rotation), c = std::cos(wt.rotation);
  // The card's scale is carried in the target's size, not its Transform: the button plugin bakes
  // any non-unit scale of a button into its size, and the two passes would undo each other.
  const float hw = bw * std::fabs(wt.scale_x), hh = b * std::fabs(wt.scale_y);
  // Rotates the button's scaled offset (0, button_y) with the card before adding the card's
  // position. At 90 degrees the whole offset goes into x, as minus button_y times scale_y.
  core::set_transform_if_changed(world, hit,
                                 core::Transform{wt.x - button_y * wt.scale_y * s, wt.y + button_y * wt.scale_y * c,
                                                 1, 1, wt.rotation});
  plugin_shape_element::set_geometry_if_changed(world, hit, Geometry::rounded_rect(hw, hh, 0.24f * std::min(hh, b)));
  plugin_shape_element::set_fill_if_changed(world, hit, Fill::solid({1, 1, 1, 0.001f}));
  core::set_bounding_box_if_changed(world, hit, half_box(hw, hh));
  set_z(world, hit, z + 6);
}

// Maps progress to the width of the turning card: 1 at p 0, 0.5 at 0.25, the floor of 0.015 at
// 0.5, then back through 0.5 at 0.75 to 1. The floor keeps the scale from reaching zero at the
// midpoint.
float flip_squash(double p) {
  const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  const double f = p < 0.5 ? 1 - smooth(2 * p) : smooth(2 * p - 1);
  return static_cast<float>(std::max(f, 0.015));
}

namespace {

const std::vector<ecs::ComponentId>& watched_types() {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<FlipCard>(), ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::ZIndex>(), ecs::component_id<TextBoxContent>()};
  return types;
}

// A steady clock does not jump when the system time is set, and the animation uses only
// differences between its readings.
double steady_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

core::Transform current_or_identity(const core::World& world, core::Entity e) {
  const auto* t = world.get<core::Transform>(e);
  return t ? *t : core::Transform{};
}

}  // namespace

FlipCardRenderer::FlipCardRenderer(Clock now_ms)
    : now_ms_(now_ms ? std::move(now_ms) : Clock(steady_ms)), segmenter_(std::make_unique<utils::text::Segmenter>()) {}
FlipCardRenderer::~FlipCardRenderer() = default;

std::string_view FlipCardRenderer::id() const { return kPluginId; }

std::vector<ecs::ComponentId> FlipCardRenderer::watched_component_types() const { return watched_types(); }

// Looks at FlipCard changes only, not at Transform, so merely moving a card does not break the
// cache.
bool FlipCardRenderer::breaks_drag_cache(const core::World& world, core::Entity e) const {
  if (!world.has<FlipCard>(e)) return false;
  const auto& tracker = world.tracker();
  if (tracker.everything_changed || tracker.fully_changed.contains(e) || tracker.spawned.contains(e)) return true;
  const auto* set = tracker.tracker_set_for_type(ecs::component_id<FlipCard>());
  return set && set->contains(e);
}

void FlipCardRenderer::update_world(core::World& world, std::span<const core::Entity>) {
  const double now = now_ms_();
  // Set again during this update by a turn that ends in it, so it holds for one update at a time.
  settling_ = false;
  auto fonts = plugin_text::get_font_loader(world);
  LayOut lay_out;
  if (fonts) {
    // Captures locals by reference, so this callback must not be kept beyond this update.
    lay_out = [&](core::World& w, core::Entity e) { (void)plugin_text::sync_textbox(w, e, *fonts, *segmenter_); };
  }
  const auto& tracker = world.tracker();
  bool full = tracker.everything_changed;
  // Losing a known card or one of its children makes the map unreliable, so either one forces the
  // full pass.
  for (core::Entity d : tracker.despawned) {
    if (full) break;
    if (known_.contains(d)) full = true;
  }
  // A frame that despawned nothing skips the walk over every card's children.
  if (!full && !tracker.despawned.empty()) {
    for (const auto& [key, e] : owned_)
      if (tracker.despawned.contains(e)) {
        full = true;
        break;
      }
  }
  std::unordered_set<core::Entity> dirty;
  if (full) {
    owned_ = collect_flip_card_owned(world);
    known_.clear();
    world.view<FlipCard>().each([&](core::Entity e, const FlipCard&) { known_.insert(e); });
    dirty = known_;
  } else {
    static const std::vector<ecs::ComponentId> content{ecs::component_id<FlipCard>(), ecs::component_id<core::ZIndex>(),
                                                       ecs::component_id<TextBoxContent>()};
    std::vector<core::Entity> changed;
    tracker.changed_entities_for_types(content, changed);
    for (core::Entity e : tracker.spawned) changed.push_back(e);
    for (core::Entity e : tracker.fully_changed) changed.push_back(e);
    // Transform changes count only on the cards themselves. The renderer rescales the children
    // while a card turns, and counting those writes would mark the card for a rebuild through its
    // own animation.
    if (const auto* moved = tracker.tracker_set_for_type(ecs::component_id<core::Transform>())) {
      for (core::Entity e : *moved)
        if (world.has<FlipCard>(e)) changed.push_back(e);
    }
    for (core::Entity e : changed) {
      if (!world.alive(e)) continue;
      if (world.has<FlipCard>(e)) {
        dirty.insert(e);
      } else if (const auto* o = world.get<FlipCardOwned>(e)) {
        // A change on a child, such as typing in its text box, rebuilds the card that owns it. The
        // owner may be gone by now; visit then drops its records.
        dirty.insert(o->owner);
      }
    }
  }
  // Walks a copy, because visit erases from animating_ when a turn ends. Cards that are both dirty
  // and turning are entered once.
  std::vector<core::Entity> walk(dirty.begin(), dirty.end());
  for (core::Entity e : animating_)
    if (!dirty.contains(e)) walk.push_back(e);
  for (core::Entity e : walk) visit(world, e, now, full, dirty.contains(e), lay_out);

  if (full) {
    std::erase_if(animations_, [&](const auto& kv) { return !known_.contains(kv.first); });
    std::erase_if(animating_, [&](core::Entity e) { return !known_.contains(e); });
    // Gathered first and despawned afterwards, so that the view is not changed while it is walked.
    // The alive check is needed because despawning a background also takes its button and label,
    // which may be on the list too.
    std::vector<core::Entity> orphans;
    world.view<FlipCardOwned>().each([&](core::Entity e, const FlipCardOwned& o) {
      if (!known_.contains(o.owner)) orphans.push_back(e);
    });
    for (core::Entity e : orphans)
      if (world.alive(e)) core::despawn_recursive(world, e);
    std::erase_if(owned_, [&](const auto& kv) { return !world.alive(kv.second); });
  }
  card_count_ = static_cast<std::uint32_t>(known_.size());
}

// Advances one card's turn and chooses between a rebuild and the cheaper rescaling at the end. A
// card that is gone or no longer has a FlipCard is forgotten here.
void FlipCardRenderer::visit(core::World& world, core::Entity card, double now, bool full, bool dirty,
                             const LayOut& lay_out) {
  const FlipCard* stored = world.alive(card) ? world.get<FlipCard>(card) : nullptr;
  if (!stored) {
    animations_.erase(card);
    animating_.erase(card);
    known_.erase(card);
    return;
  }
  const bool horizontal = stored->horizontal != 0;
  const std::uint8_t active = stored->active_side;
  known_.insert(card);
  auto [it, fresh] = animations_.try_emplace(card);
  FlipAnimation& a = it->second;
  // A card seen for the first time starts at rest on its active side, so loading a document plays
  // no turn.
  if (fresh) a = FlipAnimation{0, 0.0, active, active, true, horizontal};
  // Flipping again in mid-turn restarts the clock from now. The side on show stays until the new
  // turn reaches its midpoint.
  if (active != a.target_side) {
    a.target_side = active;
    a.animating = 1;
    a.start_ms = now;
    a.switched = false;
    a.horizontal = horizontal;
    animating_.insert(card);
  }
  float qx = 1, qy = 1;
  bool switched_now = false;
  if (a.animating) {
    const double p = std::clamp((now - a.start_ms) / kFlipMs, 0.0, 1.0);
    // The content changes at the first frame at or past the midpoint, where the card is narrowest.
    // If one late frame jumps from before the middle to the end, this and the final step both run
    // in it.
    if (p >= 0.5 && !a.switched) {
      a.shown_side = a.target_side;
      a.switched = true;
      switched_now = true;
    }
    const float f = flip_squash(p);
    if (p >= 1.0) {
      a.animating = 0;
      a.shown_side = a.target_side;
      animating_.erase(card);
      // The last frame rebuilds at full size, and one more frame draws what it wrote.
      switched_now = true;
      settling_ = true;
    } else if (horizontal) {
      qy = f;
    } else {
      qx = f;
    }
  } else {
    a.shown_side = a.target_side = active;
    a.horizontal = horizontal;
  }
  if (full || switched_now || dirty) {
    // Copied because the build spawns entities and inserts components, and must not read through a
    // pointer into the world meanwhile.
    const FlipCard snapshot = *stored;
    build_flip_card_faces(world, card, snapshot, a.shown_side, qx, qy, owned_, lay_out);
    return;
  }
  const auto find = [&](std::uint8_t role) -> std::optional<core::Entity> {
    const auto f = owned_.find({card, role});
    if (f == owned_.end() || !world.alive(f->second)) return std::nullopt;
    return f->second;
  };
  // Holds the squash of the previous frame, read from the background before it is overwritten. The
  // image step needs it, so the background has to come first.
  float sx0 = 1, sy0 = 1;
  if (auto bg = find(kBackground)) {
    if (const auto* t = world.get<core::Transform>(*bg)) {
      sx0 = std::max(t->scale_x, 0.0001f);
      sy0 = std::max(t->scale_y, 0.0001f);
      core::set_transform_if_changed(world, *bg, core::Transform{0, 0, qx, qy, 0});
    }
  }
  if (auto im = find(kImage); im && world.has<core::Transform>(*im)) {
    const core::Transform t = current_or_identity(world, *im);
    // Divides the old squash out of the offset and applies the new one. An image at x -50 under a
    // squash of 0.5 moves to -25 at 0.25, with no need to work out the layout again.
    core::set_transform_if_changed(world, *im, core::Transform{t.x * qx / sx0, t.y * qy / sy0, qx, qy, 0});
  }
  if (auto tf = find(kTextFace); tf && world.has<core::Transform>(*tf)) {
    core::Transform t = current_or_identity(world, *tf);
    t.scale_x = qx;
    t.scale_y = qy;
    core::set_transform_if_changed(world, *tf, t);
  }
}

}  // namespace tarvel::plugin_flip_card
