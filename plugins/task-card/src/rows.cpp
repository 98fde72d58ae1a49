/*
 * Builds and updates the child entities of a task card: status and date chips, calendar icon,
 * assignee badge, tag chips and title scroll buttons. Children are addressed by card and slot
 * through a CardChildIndex, which has to be filled from the world before the row functions run.
 * Those functions copy the card, compute its measurements, then reuse, spawn or remove children
 * slot by slot. Spawns and removals update the index too, so later steps of a pass see them.
 * Helpers for colours, text widths, dates and initials sit at the end.
 */
#include "tarvel/plugins/task-card/rows.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tarvel/utils/json.hpp"
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/member_avatar_urls.hpp"
#include "tarvel/core/write_if_changed.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/shape-element/write_if_changed.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/metrics.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"
#include "tarvel/utils/json_box.hpp"
#include "tarvel/utils/text/whitespace.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_task_card {
namespace {

using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_text::TextAlign;
using plugin_text::TextBoxContent;

constexpr Color kChipGrey{0.9f, 0.91f, 0.94f, 1.0f};
constexpr Color kInkGrey{0.3f, 0.33f, 0.39f, 1.0f};
constexpr Color kButtonFill{1.0f, 1.0f, 1.0f, 0.96f};
constexpr Color kButtonOutline{0.8f, 0.82f, 0.86f, 1.0f};
constexpr Color kArrowFill{0.34f, 0.37f, 0.43f, 1.0f};

// A max or min with a NaN operand takes its first operand.
float fmax1(float a, float b) { return b > a ? b : a; }
float fmin1(float a, float b) { return b < a ? b : a; }

plugin_text::Colour text_colour(const Color& c) { return {c[0], c[1], c[2], c[3]}; }

std::int32_t card_z(const core::World& world, core::Entity card) {
  const auto* z = world.get<core::ZIndex>(card);
  return z ? z->z : 0;
}

core::Transform at(float x, float y, float rotation = 0.0f) { return core::Transform{x, y, 1.0f, 1.0f, rotation}; }

core::BoundingBox box_around(float w, float h) { return core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}; }

// parented and local_z take effect just when the child is spawned; a child found in the index is
// returned as it is.
core::Entity find_or_spawn(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t slot,
                           bool parented, std::optional<std::int32_t> local_z) {
  if (auto child = index.find(card, slot)) return *child;
  return spawn_card_child(world, index, card, slot, parented, local_z);
}

// The row quantities of a card.
struct Rows {
  // Card-local values, with the origin at the card's centre and y growing downward. t is the title
  // size, g the gap, x0 the left start of both rows; ym and yt are row centres, cf and tf fonts,
  // chip_h and tag_h chip heights, badge_d the badge diameter.
  float t, w, h, g, x0, meta, tags, ym, cf, chip_h, badge_d, yt, tf, tag_h;
};

// Rows stack up from the bottom edge, the meta row lowest. With t = 20, w = 200, h = 150, meta =
// 30 and tags = 24: g = 14, x0 = -100 + 4 + 14 = -82, ym = 75 - 14 - 15 = 46, yt = 75 - 14 - 30 -
// 12 = 19. The fmax1 floors keep a chip taller than its font: chip_h is the larger of 18.6 and
// 16.5.
Rows rows_of(const TaskCard& card) {
  Rows r{};
  r.t = card_title_size(card);
  r.w = card.width;
  r.h = card.height;
  r.meta = card_meta_row_height(card);
  r.tags = card_tag_row_height(card);
  r.g = 0.7f * r.t;
  r.x0 = -r.w / 2 + 0.2f * r.t + r.g;
  r.ym = r.h / 2 - r.g - r.meta / 2;
  r.cf = 0.55f * r.t;
  r.chip_h = fmax1(0.62f * r.meta, 1.5f * r.cf);
  r.badge_d = fmax1(0.62f * r.meta, r.g);
  r.yt = r.h / 2 - r.g - r.meta - r.tags / 2;
  r.tf = 0.5f * r.t;
  r.tag_h = fmax1(0.62f * r.tags, 1.4f * r.tf);
  return r;
}

struct LabelStyle {
  float font;
  float box_width;
  float box_height;
  Color colour;
  TextAlign alignment;
  float padding;
  bool single_line;  // forced on every call
};

// single_line is left alone here; sync_label calls align_label right after the insert, and that
// sets it when the style asks.
TextBoxContent new_label(std::string_view text, const LabelStyle& s) {
  TextBoxContent box = plugin_text::text_box_content_new(s.box_width);
  box.blocks = plugin_text::blocks_from_plain_text(text);
  box.authored_base_font_size = box.base_font_size = s.font;
  box.box_height = s.box_height;
  box.color = text_colour(s.colour);
  box.padding = s.padding;
  box.alignment = s.alignment;
  box.vertical_align = plugin_text::VerticalAlign::Center;
  box.centered = true;
  box.needs_layout = true;
  return box;
}

// A label child's box brought in line; a layout is asked for only on a real change.
void align_label(core::World& world, core::Entity child, std::string_view text, const LabelStyle& s) {
  TextBoxContent* box = world.get_mut<TextBoxContent>(child);
  if (!box) return;
  bool changed = false;
  // Comparing flattened text first avoids resetting the blocks, and so a new layout, when the
  // wording is the same.
  if (plugin_text::blocks_to_plain_text(box->blocks) != text) {
    plugin_text::set_text_box_plain_text(*box, text);
    changed = true;
  }
  // Written as !(difference <= 0.5) so that a NaN on either side counts as a change, which a plain
  // > 0.5 would miss. Smaller drifts are ignored and cost no layout.
  if (!(std::fabs(box->base_font_size - s.font) <= 0.5f)) box->base_font_size = box->authored_base_font_size = s.font, changed = true;
  if (!(std::fabs(box->box_width - s.box_width) <= 0.5f)) box->box_width = s.box_width, changed = true;
  if (!box->box_height || !(std::fabs(*box->box_height - s.box_height) <= 0.5f)) box->box_height = s.box_height, changed = true;
  if (box->color != text_colour(s.colour)) box->color = text_colour(s.colour), changed = true;
  if (box->alignment != s.alignment) box->alignment = s.alignment, changed = true;
  // One-way: a style with single_line false does not clear the flag on an existing box.
  if (s.single_line && !box->single_line) box->single_line = true, changed = true;
  box->vertical_align = plugin_text::VerticalAlign::Center;
  box->padding = s.padding;
  if (changed) {
    box->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(child);
  }
}

// A new label starts with LocalZ 3, above the chip or disc shape spawned with 2.
core::Entity sync_label(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t slot,
                        std::string_view text, const LabelStyle& s) {
  if (auto child = index.find(card, slot)) {
    align_label(world, *child, text, s);
    return *child;
  }
  const core::Entity child = spawn_card_child(world, index, card, slot, true, std::nullopt);
  (void)world.insert(child, new_label(text, s));
  (void)world.insert(child, core::LocalZ{3});
  align_label(world, child, text, s);
  return child;
}

void place(core::World& world, core::Entity child, const core::Transform& t, const core::BoundingBox& box,
           std::int32_t z) {
  core::set_transform_if_changed(world, child, t);
  core::set_bounding_box_if_changed(world, child, box);
  core::set_z_index_if_changed(world, child, core::ZIndex{z});
}

// A chip is a rounded shape plus a text box in a separate slot. inset reserves room at the left,
// as for the calendar icon, by narrowing the text box and shifting it by half: with w = 80 and
// inset = 20 the box is 60 wide, centred at cx + 10, and ends at cx + 40 like the shape.
void sync_card_chip(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t shape_slot,
                    std::uint8_t text_slot, float cx, float cy, float w, float h, float f, std::string_view text,
                    const Color& background, const Color& ink, std::int32_t z, float inset, TextAlign alignment) {
  const core::Entity shape = find_or_spawn(world, index, card, shape_slot, true, 2);
  core::set_transform_if_changed(world, shape, at(cx, cy));
  plugin_shape_element::set_geometry_if_changed(world, shape, Geometry::rounded_rect(w, h, fmin1(0.28f * h, w / 2)));
  plugin_shape_element::set_fill_if_changed(world, shape, Fill::solid(background));
  core::set_bounding_box_if_changed(world, shape, box_around(w, h));
  core::set_z_index_if_changed(world, shape, core::ZIndex{z});

  const float bw = fmax1(w - inset, 1.0f);
  const LabelStyle style{f, bw, h, ink, alignment, fmax1(0.1f * f, 1.0f), true};
  const core::Entity label = sync_label(world, index, card, text_slot, text, style);
  place(world, label, at(cx + inset / 2, cy), box_around(bw, h), core::saturating_z(z, 1));
}

void sync_card_icon_part(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t slot, float cx,
                         float cy, float w, float h, float radius, const Color& colour, std::int32_t z,
                         std::int32_t local_z) {
  const core::Entity part = find_or_spawn(world, index, card, slot, true, std::nullopt);
  core::set_transform_if_changed(world, part, at(cx, cy));
  plugin_shape_element::set_geometry_if_changed(world, part, Geometry::rounded_rect(w, h, radius));
  plugin_shape_element::set_fill_if_changed(world, part, Fill::solid(colour));
  core::set_bounding_box_if_changed(world, part, box_around(w, h));
  // Parts are spawned without a LocalZ, so it is inserted here on the first pass and again if the
  // wanted value differs.
  if (const auto* lz = world.get<core::LocalZ>(part); !lz || lz->value != local_z) (void)world.insert(part, core::LocalZ{local_z});
  core::set_z_index_if_changed(world, part, core::ZIndex{z});
}

// Removes first to last inclusive, so callers rely on the slot constants of a group being numbered
// consecutively. The int counter avoids a wrap past 255 when last is the largest uint8 value.
void remove_slots(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t first, std::uint8_t last) {
  for (int s = first; s <= last; ++s) remove_card_child(world, index, card, static_cast<std::uint8_t>(s));
}

std::optional<std::string> avatar_url(const core::World& world, const TaskCard& card) {
  if (!card.assignee) return std::nullopt;
  const auto* avatars = world.resources().get<core::MemberAvatarUrls>();
  if (!avatars) return std::nullopt;
  const auto it = avatars->pictures.find(*card.assignee);
  if (it == avatars->pictures.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

bool has_visible_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = utils::decode_utf8_at(text, i);
    if (!utils::is_unicode_white_space(c)) return true;
    i += len;
  }
  return false;
}

// Both passes scan forward, decoding whole characters. last remembers the end of the latest
// non-blank one, so inner spaces stay: " Al B " gives first = 1, last = 5 and "Al B". Blank text
// gives an empty view. The result points into the caller's text.
std::string_view trim_unicode(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    const auto [c, len] = utils::decode_utf8_at(text, first);
    if (!utils::is_unicode_white_space(c)) break;
    first += len;
  }
  std::size_t last = first, end = first;
  while (end < text.size()) {
    const auto [c, len] = utils::decode_utf8_at(text, end);
    end += len;
    if (!utils::is_unicode_white_space(c)) last = end;
  }
  return text.substr(first, last - first);
}

// The badge has three states: nothing, a picture, or a disc with initials. Whichever is chosen,
// the children of the others are removed, so a change of assignee or picture leaves no leftovers.
void sync_assignee(core::World& world, CardChildIndex& index, core::Entity card, const TaskCard& c, const Rows& r,
                   std::int32_t z) {
  if (!(r.meta > 0.0f) || !c.assignee_name || !has_visible_character(*c.assignee_name)) {
    remove_slots(world, index, card, kAssigneeDisc, kAssigneeAvatar);
    return;
  }
  const float d = r.badge_d, radius = d / 2;
  const float bx = r.w / 2 - r.g - d / 2;
  const std::string colour = c.assignee_color.value_or(kDefaultTagColor);
  if (const auto url = avatar_url(world, c)) {
    remove_card_child(world, index, card, kAssigneeDisc);
    remove_card_child(world, index, card, kAssigneeInitials);
    const core::Entity avatar = find_or_spawn(world, index, card, kAssigneeAvatar, true, 4);
    place(world, avatar, at(bx, r.ym), box_around(d, d), core::saturating_z(z, 2));
    const auto* now = world.get<plugin_image_element::ImageSource>(avatar);
    if (!now || now->url != *url || !(std::fabs(now->width - d) <= 0.5f)) {
      (void)world.insert(avatar, plugin_image_element::ImageSource{*url, "", "", d, d, radius});
    }
    return;
  }
  const core::Entity disc = find_or_spawn(world, index, card, kAssigneeDisc, true, 2);
  core::set_transform_if_changed(world, disc, at(bx, r.ym));
  plugin_shape_element::set_geometry_if_changed(world, disc, Geometry::rounded_rect(d, d, radius));
  plugin_shape_element::set_fill_if_changed(world, disc, Fill::solid(parse_task_card_color(colour)));
  core::set_bounding_box_if_changed(world, disc, box_around(d, d));
  core::set_z_index_if_changed(world, disc, core::ZIndex{z});
  const std::string initials = card_initials(trim_unicode(*c.assignee_name));
  const LabelStyle style{0.42f * d, d, d, readable_text_color(colour), TextAlign::Center, fmax1(0.042f * d, 1.0f), false};
  const core::Entity label = sync_label(world, index, card, kAssigneeInitials, initials, style);
  place(world, label, at(bx, r.ym), box_around(d, d), core::saturating_z(z, 1));
  remove_card_child(world, index, card, kAssigneeAvatar);
}

// Button and arrow are spawned without a Parent, so px, py and angle are world values worked out
// by the caller and have to be rewritten when the card moves or turns.
void sync_text_scroll_button(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t button_slot,
                             std::uint8_t arrow_slot, float px, float py, float angle, float a, float delta,
                             std::int32_t z) {
  core::Entity button;
  if (auto found = index.find(card, button_slot)) {
    button = *found;
  } else {
    button = spawn_card_child(world, index, card, button_slot, false, std::nullopt);
    nlohmann::json payload = {{"entity", card.to_bits()}, {"delta", delta}};
    (void)world.insert(button, core::ClickAction{"textScroll", utils::JsonBox(std::move(payload))});
    world.tracker().mark_changed<core::ClickAction>(button);
  }
  core::set_transform_if_changed(world, button, at(px, py, angle));
  plugin_shape_element::set_geometry_if_changed(world, button, Geometry::circle(a));
  plugin_shape_element::set_fill_if_changed(world, button, Fill::solid(kButtonFill));
  plugin_shape_element::set_stroke_if_changed(world, button, plugin_shape_element::Stroke{kButtonOutline, fmax1(0.12f * a, 1.0f)});
  core::set_bounding_box_if_changed(world, button, box_around(2 * a, 2 * a));
  // The card's other children use z indices up to z + 2, so the button goes above them and the
  // arrow one higher still.
  core::set_z_index_if_changed(world, button, core::ZIndex{core::saturating_z(z, 3)});

  const core::Entity arrow = find_or_spawn(world, index, card, arrow_slot, false, std::nullopt);
  core::set_transform_if_changed(world, arrow, at(px, py, angle));
  plugin_shape_element::set_geometry_if_changed(world, arrow, Geometry::sized(GeometryKind::Triangle, 0.95f * a, 0.7f * a));
  plugin_shape_element::set_fill_if_changed(world, arrow, Fill::solid(kArrowFill));
  core::set_bounding_box_if_changed(world, arrow, core::BoundingBox{-0.475f * a, -0.35f * a, 0.475f * a, 0.35f * a});
  core::set_z_index_if_changed(world, arrow, core::ZIndex{core::saturating_z(z, 4)});
}

}  // namespace

// A default Entity marks an empty slot, so an unknown card, an empty slot and a slot number out of
// range all give nullopt.
std::optional<core::Entity> CardChildIndex::find(core::Entity card, std::uint8_t slot) const {
  if (slot >= kSlotCount) return std::nullopt;
  const auto it = slots_.find(card);
  if (it == slots_.end() || it->second[slot] == core::Entity{}) return std::nullopt;
  return it->second[slot];
}

void CardChildIndex::put(core::Entity card, std::uint8_t slot, core::Entity child) {
  if (slot < kSlotCount) slots_[card][slot] = child;
}

// Clears the slot but leaves the entity alive; despawning is up to the caller.
std::optional<core::Entity> CardChildIndex::take(core::Entity card, std::uint8_t slot) {
  auto found = find(card, slot);
  if (found) slots_[card][slot] = core::Entity{};
  return found;
}

CardChildIndex build_card_child_index(const core::World& world) {
  CardChildIndex index;
  world.view<TaskCardOwned>().each([&](core::Entity e, const TaskCardOwned& owned) { index.put(owned.owner, owned.slot, e); });
  return index;
}

// TaskCardOwned goes on parented and free children alike: it is what the index is rebuilt from and
// what lets a child be found once its card is gone. Registering in the index at once stops a later
// lookup in the same pass from spawning a second child for the slot.
core::Entity spawn_card_child(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t slot,
                              bool parented, std::optional<std::int32_t> local_z) {
  const core::Entity child = world.spawn_empty_entity();
  (void)world.insert(child, TaskCardOwned{card, slot});
  if (parented) (void)world.insert(child, core::Parent{card});
  (void)world.insert(child, core::NonSelectable{});
  if (local_z) (void)world.insert(child, core::LocalZ{*local_z});
  index.put(card, slot, child);
  return child;
}

void remove_card_child(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t slot) {
  if (auto child = index.take(card, slot)) core::despawn_recursive(world, *child);
}

void sync_card_meta_row(core::World& world, CardChildIndex& index, core::Entity card) {
  const TaskCard* stored = world.get<TaskCard>(card);
  if (!stored) return;
  // Copied because the spawns and inserts below may move the component store and leave the pointer
  // stale.
  const TaskCard c = *stored;
  const Rows r = rows_of(c);
  const std::int32_t z = card_z(world, card);
  float cursor = r.x0;
  const bool row = r.meta > 0.0f;

  if (row && c.status && c.status_label && !c.status_label->empty()) {
    const std::string colour = c.status_color && !c.status_color->empty() ? *c.status_color : "#94A3B8";
    // Estimated text plus 0.55 of the font on both sides, but no narrower than 1.1 times the
    // height. Four characters at cf = 10 give 22 + 11 = 33.
    const float cw = fmax1(estimate_text_width(*c.status_label, r.cf) + 2 * 0.55f * r.cf, 1.1f * r.chip_h);
    sync_card_chip(world, index, card, kStatusChip, kStatusLabel, cursor + cw / 2, r.ym, cw, r.chip_h, r.cf,
                   *c.status_label, parse_task_card_color(colour), readable_text_color(colour), z, 0.0f,
                   TextAlign::Center);
    cursor += cw + 0.5f * r.cf;
  } else {
    remove_slots(world, index, card, kStatusChip, kStatusLabel);
  }

  // A date that does not parse counts as missing. Two dates join as DD.MM–DD.MM; one stands alone
  // without the dash.
  const auto start = c.start_date ? format_card_date(*c.start_date) : std::nullopt;
  const auto end = c.end_date ? format_card_date(*c.end_date) : std::nullopt;
  std::string dates = start && end ? *start + "\u2013" + *end : start ? *start : end ? *end : "";
  if (row && !dates.empty()) {
    // The icon sits between the left padding and the text. With cf = 10 and chip_h = 20: ic = 12,
    // iw = 11.04, pad = 5.5, so inset = 5.5 + 11.04 + 1.8 = 18.34.
    const float ic = 0.6f * r.chip_h, iw = 0.92f * ic, pad = 0.55f * r.cf;
    const float inset = pad + iw + 0.18f * r.cf;
    const float dw = fmax1(estimate_text_width(dates, r.cf) + inset + pad, 1.1f * r.chip_h);
    sync_card_chip(world, index, card, kDateChip, kDateLabel, cursor + dw / 2, r.ym, dw, r.chip_h, r.cf, dates,
                   kChipGrey, kInkGrey, z, inset, TextAlign::Left);
    const float ix = cursor + pad + iw / 2, top = r.ym - ic / 2;
    sync_card_icon_part(world, index, card, kCalendarBody, ix, r.ym, iw, ic, 0.18f * iw, kInkGrey, z, 3);
    // The light face covers the body from 30% below its top down to 0.12 * iw above its bottom,
    // which leaves a dark header band and rim. The rings are centred on the top edge, so half of
    // their height sticks out.
    const float ft = top + 0.3f * ic, fb = r.ym + ic / 2 - 0.12f * iw;
    sync_card_icon_part(world, index, card, kCalendarFace, ix, (ft + fb) / 2, fmax1(iw - 0.24f * iw, 1.0f),
                        fmax1(fb - ft, 1.0f), 0.06f * iw, kChipGrey, z, 4);
    for (const auto& [slot, x] : {std::pair{kCalendarRingLeft, ix - 0.22f * iw}, std::pair{kCalendarRingRight, ix + 0.22f * iw}})
      sync_card_icon_part(world, index, card, slot, x, top, 0.1f * iw, 0.26f * ic, 0.05f * iw, kInkGrey, z, 4);
  } else {
    remove_slots(world, index, card, kDateChip, kCalendarRingRight);
  }

  sync_assignee(world, index, card, c, r, z);
}

void sync_card_tag_row(core::World& world, CardChildIndex& index, core::Entity card) {
  const TaskCard* stored = world.get<TaskCard>(card);
  if (!stored) return;
  const TaskCard c = *stored;
  const Rows r = rows_of(c);
  const std::int32_t z = card_z(world, card);
  std::size_t shown = 0;
  if (r.tags > 0.0f) {
    float cursor = r.x0;
    for (; shown < c.tags.size() && shown < kMaxTags; ++shown) {
      const TaskCardTag& tag = c.tags[shown];
      const float tw = fmax1(estimate_text_width(tag.label, r.tf) + r.tf, 1.1f * r.tag_h);
      // The first tag is shown even if it is too wide; a later one ends the row when it would
      // cross the right margin. With w = 200, g = 14, the cursor starting at -82, and chips 54
      // wide with gaps of 4, the third would end at 88, past 86, so two are shown.
      if (shown > 0 && cursor + tw > r.w / 2 - r.g) break;
      const auto slot = static_cast<std::uint8_t>(kFirstTagChip + 2 * shown);
      sync_card_chip(world, index, card, slot, static_cast<std::uint8_t>(slot + 1), cursor + tw / 2, r.yt, tw, r.tag_h,
                     r.tf, tag.label, parse_task_card_color(tag.color), readable_text_color(tag.color), z, 0.0f,
                     TextAlign::Center);
      cursor += tw + 0.4f * r.tf;
    }
  }
  // Slots past the last shown tag are cleared, which covers deleted tags, tags that no longer fit
  // and a row of zero height.
  for (std::size_t i = shown; i < kMaxTags; ++i) {
    const auto slot = static_cast<std::uint8_t>(kFirstTagChip + 2 * i);
    remove_slots(world, index, card, slot, static_cast<std::uint8_t>(slot + 1));
  }
}

// Buttons are kept just while the title is clipped, so overflow_clip has to be settled before this
// call.
void sync_card_scroll_buttons(core::World& world, CardChildIndex& index, core::Entity card) {
  const TaskCard* stored = world.get<TaskCard>(card);
  const auto* box = world.get<TextBoxContent>(card);
  if (!stored || !box || !box->overflow_clip) {
    remove_slots(world, index, card, kScrollArrowUp, kScrollButtonDown);
    return;
  }
  const TaskCard c = *stored;
  const float t = card_title_size(c);
  const float step = box->line_height * t;
  const core::Transform tr = world.get<core::Transform>(card) ? *world.get<core::Transform>(card) : core::Transform{};
  const float a = std::min(9.0f, std::max(6.0f, 0.36f * t));
  // The buttons have no parent, so the card-local offset is turned by the card's rotation and then
  // moved to its position; at 90 degrees (10, 0) lands at (tr.x, tr.y + 10).
  const auto to_world = [&](float x, float y) {
    const float cs = std::cos(tr.rotation), sn = std::sin(tr.rotation);
    return std::pair{tr.x + x * cs - y * sn, tr.y + x * sn + y * cs};
  };
  const float lx = c.width / 2 - 0.3f * t - a;
  const auto [ux, uy] = to_world(lx, -c.height / 2 + 0.3f * t + a);
  // Centres are 2.5 * a apart, so two circles of radius a leave a gap of half a.
  const auto [dx, dy] = to_world(lx, -c.height / 2 + 0.3f * t + 3.5f * a);
  const std::int32_t z = card_z(world, card);
  sync_text_scroll_button(world, index, card, kScrollButtonUp, kScrollArrowUp, ux, uy, tr.rotation, a, -step, z);
  sync_text_scroll_button(world, index, card, kScrollButtonDown, kScrollArrowDown, dx, dy,
                          tr.rotation + std::numbers::pi_v<float>, a, step, z);
}

// Accepts three or six hex digits, with or without leading # signs and outer whitespace; other
// input gives kDefaultAccent. Alpha is fixed at 1.
Color parse_task_card_color(std::string_view text) {
  std::string_view s = utils::trim_whitespace(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  const auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  if (s.size() != 3 && s.size() != 6) return kDefaultAccent;
  if (!std::ranges::all_of(s, [&](char ch) { return hex(ch) >= 0; })) return kDefaultAccent;
  Color out{0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 3; ++i) {
    // Times 17 doubles a single digit: 8 becomes 136, which is 0x88, so short and long forms
    // agree.
    const int v = s.size() == 6 ? hex(s[2 * i]) * 16 + hex(s[2 * i + 1]) : hex(s[i]) * 17;
    out[i] = static_cast<float>(v) / 255.0f;
  }
  return out;
}

// Weighs the channels by perceived brightness and picks dark ink above 0.6. White scores 1.0 and
// gets dark ink; pure red scores 0.299 and gets white. Text that does not parse is judged as
// kDefaultAccent, the same colour the chip is filled with.
Color readable_text_color(std::string_view text) {
  const Color c = parse_task_card_color(text);
  return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2] > 0.6f ? Color{0.1f, 0.12f, 0.16f, 1.0f}
                                                               : Color{1.0f, 1.0f, 1.0f, 1.0f};
}

// Counts code points rather than bytes and charges 0.55 of the font size for each, with no font
// needed: five characters at size 10 give 27.5.
float estimate_text_width(std::string_view text, float font_size) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); i += utils::decode_utf8_at(text, i).second) ++chars;
  return font_size * static_cast<float>(chars) * 0.55f;
}

// Takes text that begins like YYYY-MM-DD and gives DD.MM, without the year; whatever follows the
// tenth byte is ignored. Shorter text or misplaced dashes give nullopt.
std::optional<std::string> format_card_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Bytes 6–7 and 9–10 must be whole characters.
  const auto whole = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x80) return false;
    }
    return true;
  };
  if (!whole(5, 7) || !whole(8, 10)) return std::nullopt;
  return std::string(text.substr(8, 2)) + "." + std::string(text.substr(5, 2));
}

// Takes the first character of up to two words, so "one two three" gives "OT". Upper-casing uses
// the root locale, so the result does not depend on the machine's settings, and it may be longer
// than one letter: "ß" becomes "SS".
std::string card_initials(std::string_view name) {
  const auto upper_first = [](std::string_view word) {
    const auto [c, len] = utils::decode_utf8_at(word, 0);
    (void)c;
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(len)))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
  };
  std::string out;
  int words = 0;
  std::size_t i = 0;
  while (i < name.size() && words < 2) {
    while (i < name.size() && utils::is_unicode_white_space(utils::decode_utf8_at(name, i).first))
      i += utils::decode_utf8_at(name, i).second;
    if (i >= name.size()) break;
    out += upper_first(name.substr(i));
    ++words;
    while (i < name.size() && !utils::is_unicode_white_space(utils::decode_utf8_at(name, i).first))
      i += utils::decode_utf8_at(name, i).second;
  }
  // A name of nothing but whitespace has no words, so its first character is used; an empty name
  // stays empty.
  if (out.empty() && !name.empty()) out = upper_first(name);
  return out;
}

}  // namespace tarvel::plugin_task_card
