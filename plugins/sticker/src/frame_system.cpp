/*
 * Keeps sticker notes and stacks up to date once per frame. update_world gathers the entities to
 * work on from the change tracker, the hovered stack and the running animations, or takes all of
 * them on a full refresh. It then bakes note scales into real sizes and hands the entities one by
 * one to handle_stack or handle_note. A stack advances its hover progress and rebuilds five child
 * sheets; a note gets its sort keys, text mode and author label before its text is laid out.
 * Baking has to come first, because the label is sized from the text box that baking resizes.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/plugins/layout/sort_metadata.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/descriptor.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/plugins/text/system.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/text/segmenter.hpp"
#include "tarvel/utils/text/whitespace.hpp"
#include "reaction_parts.hpp"

namespace tarvel::plugin_sticker {

namespace {

using plugin_layout::LayoutSortEntry;
using plugin_layout::LayoutSortMetadata;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_shape_element::Shadow;
using plugin_shape_element::Stroke;
using plugin_text::TextBoxContent;
using plugin_text_element::TextContent;

// Milliseconds, counted from the start of the main pass in update_world. Past it, notes in view
// that merely have text pending are skipped with needs_layout still set; notes changed in the same
// pass are laid out regardless.
constexpr double kLayoutBudgetMs = 6.0;

// The nine kinds whose change brings a note or stack into the work list.
const std::vector<ecs::ComponentId>& work_types() {
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<StickerMarker>(),         ecs::component_id<StickerStackMarker>(),
      ecs::component_id<StickerStack>(),          ecs::component_id<StickerStackAnimation>(),
      ecs::component_id<core::Transform>(),       ecs::component_id<TextBoxContent>(),
      ecs::component_id<core::BoundingBox>(),     ecs::component_id<core::ZIndex>(),
      ecs::component_id<StickerAuthor>()};
  return types;
}

// The bound is inclusive, and a NaN on either side gives false, so it counts as a difference.
bool near(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

// Returns an owned string, so the result does not depend on the component text it was cut from.
std::string trimmed(std::string_view s) { return std::string(utils::trim_whitespace(s)); }

// Sheets 0 to 4 and their slots in the visual link.
constexpr std::array<std::size_t, 5> kSheetSlots{kSheet0, kSheet1, kSheet2, kSheet3, kSheet4};

// Returns the child entity held in one slot of the stack's link, spawning it when the slot is
// empty or its entity has died. The link is edited as a copy and inserted whole, which also
// creates it on a stack that has none.
Entity ensure_stack_visual(core::World& world, Entity stack, std::size_t slot) {
  StickerStackVisualLink link;
  if (const auto* l = world.get<StickerStackVisualLink>(stack)) link = *l;
  // A live sheet is returned before anything is written, so a stack that is already built is left
  // untouched here.
  if (link.slots[slot] != Entity{} && world.alive(link.slots[slot])) return link.slots[slot];
  const Entity sheet = world.spawn_empty_entity();
  (void)world.insert(sheet, core::Parent{stack});
  (void)world.insert(sheet, core::Transform{});
  (void)world.insert(sheet, core::NonSelectable{});
  (void)world.insert(sheet, core::LocalZ{0});
  // Without this write-back the next call would find the slot empty and spawn another sheet for
  // it.
  link.slots[slot] = sheet;
  (void)world.insert(stack, link);
  return sheet;
}

template <class T>
void put_if_different(core::World& world, Entity e, const T& wanted) {
  // An equal value is left alone, so a settled entity gets no insert on later frames.
  if (const T* current = world.get<T>(e); current && *current == wanted) return;
  (void)world.insert(e, wanted);
}

// Brings one sheet to the wanted state by testing its parts one at a time and writing those that
// differ. The sheet's shape is centred on its own origin: g.a = 100 and g.b = 40 give a bounding
// box from (-50, -20) to (50, 20).
void build_stack_visual(core::World& world, Entity sheet, Entity stack, float y, const Geometry& g, const Color& fill,
                        std::int32_t local_z) {
  if (const auto* p = world.get<core::Parent>(sheet); !p || p->entity != stack) (void)world.insert(sheet, core::Parent{stack});
  put_if_different(world, sheet, core::Transform{0.0f, y, 1.0f, 1.0f, 0.0f, 0.0f});
  if (const auto* z = world.get<core::LocalZ>(sheet); !z || z->value != local_z) (void)world.insert(sheet, core::LocalZ{local_z});
  put_if_different(world, sheet, g);
  put_if_different(world, sheet, Fill::solid(fill));
  if (world.has<Shadow>(sheet)) (void)world.remove<Shadow>(sheet);
  put_if_different(world, sheet, core::BoundingBox{-g.a / 2.0f, -g.b / 2.0f, g.a / 2.0f, g.b / 2.0f});
}

// Looks in the note's link first and falls back to its children, so a label is still found when
// the link is absent, empty or points at a dead entity.
std::optional<Entity> find_author_label(const core::World& world, Entity note) {
  if (const auto* link = world.get<StickerAuthorLink>(note); link && link->label != Entity{} && world.alive(link->label)) {
    return link->label;
  }
  // show_label writes a label found this way back into the link, which spares the next call this
  // walk.
  for (const Entity child : world.children_of(note)) {
    if (world.has<StickerAuthorLabel>(child)) return child;
  }
  return std::nullopt;
}

// Despawns the label and resets the link, returning whether anything was done. A note without a
// link gets an empty one, so a second call finds neither a label nor a link to reset and returns
// false.
bool remove_author_label(core::World& world, Entity note) {
  bool changed = false;
  if (const auto label = find_author_label(world, note)) {
    (void)world.world_despawn(*label);
    changed = true;
  }
  if (const auto* link = world.get<StickerAuthorLink>(note); !link || link->label != Entity{}) {
    (void)world.insert(note, StickerAuthorLink{});
    changed = true;
  }
  return changed;
}

// Reserves room at the bottom of the note's text for the author label. The larger of the label's
// and the reaction row's share wins: x = 24 with a row space of 0 reserves 24. Returns true when
// the text needs a new layout because of it.
bool request_author_space(core::World& world, Entity note, float x) {
  float r = 0.0f;
  if (auto* link = world.get_mut<StickerReactionLink>(note)) {
    link->author_label_space = x;  // in place: no change record of its own
    r = link->reaction_row_space;
  }
  auto* c = world.get_mut<TextBoxContent>(note);
  if (c == nullptr) return false;
  float target = std::max(x, r);
  if (std::isnan(target)) target = x;
  // Differences up to 0.1 are ignored, which keeps rounding noise from asking for a layout on
  // frame after frame. The negated test also turns away a NaN target, so NaN is not stored.
  if (!(std::fabs(c->reserved_bottom - target) > 0.1f)) return false;
  c->reserved_bottom = target;
  c->needs_layout = true;
  // The fields were written in place, so the change has to be recorded by hand.
  world.tracker().mark_changed<TextBoxContent>(note);
  return true;
}

// Moves the transform's scale into the note's real sizes and sets the scale back to 1. A 200 x 200
// note scaled by 1.5 becomes 300 x 300; its inset is 2 * max(21, 8) = 42, so the text box is 258 x
// 258, a font size of 20 becomes 30, and the shadow gets offset 3 and blur 45. Returns true when a
// scale was baked, which makes handle_note lay out the text.
bool bake_scale(core::World& world, Entity e) {
  const auto* t = world.get<core::Transform>(e);
  if (t == nullptr) return false;
  const float sx = t->scale_x, sy = t->scale_y;
  // A scale within 0.001 of 1 on both axes has nothing to bake. The reset below leads here on the
  // next frame, so the change records made by baking do not cause another round.
  if (!(std::fabs(sx - 1.0f) >= 0.001f || std::fabs(sy - 1.0f) >= 0.001f)) return false;
  float w = 0.0f, h = 0.0f;
  if (auto* g = world.get_mut<Geometry>(e); g && g->kind == GeometryKind::Rect) {
    // The absolute value keeps sizes positive for a mirrored note: a scale of -1 keeps the size
    // and comes out as 1.
    g->a *= std::fabs(sx);
    g->b *= std::fabs(sy);
    w = g->a;
    h = g->b;
  }
  world.tracker().mark_changed<Geometry>(e);
  float m = std::min(w, h);
  if (std::isnan(m)) m = w;
  // The margin per side is 7% of the shorter side but at least 8, counted twice for the two sides.
  // A shorter side of 100 gives max(7, 8) * 2 = 16. resize_to_type uses the same rule, so change
  // both together or the text box will jump after a resize.
  const float inset = 2.0f * std::max(0.07f * m, 8.0f);
  if (auto* c = world.get_mut<TextBoxContent>(e)) {
    c->box_width = std::max(w - inset, 1.0f);
    c->box_height = std::max(h - inset, 1.0f);
    // One font cannot stretch differently on two axes, so it grows by their mean: scales of 2 and
    // 1 give 1.5. The floor of 0.001 keeps the font size from being multiplied by zero.
    const float s = std::max((std::fabs(sx) + std::fabs(sy)) / 2.0f, 0.001f);
    c->authored_base_font_size *= s;
    c->base_font_size *= s;
    c->needs_layout = true;
  }
  world.tracker().mark_changed<TextBoxContent>(e);
  if (auto* b = world.get_mut<core::BoundingBox>(e)) *b = {-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
  world.tracker().mark_changed<core::BoundingBox>(e);
  if (auto* s = world.get_mut<Shadow>(e)) {
    s->offset_x = 0.0f;
    s->offset_y = 0.01f * m;
    s->blur_radius = 0.15f * m;
  }
  world.tracker().mark_changed<Shadow>(e);
  // The scale now lives in the sizes; left in the transform it would be applied a second time.
  if (auto* tm = world.get_mut<core::Transform>(e)) {
    tm->scale_x = 1.0f;
    tm->scale_y = 1.0f;
  }
  world.tracker().mark_changed<core::Transform>(e);
  return true;
}

// Publishes the reaction count and the author as values a layout can sort by. A note without
// reactions counts as 0.
void write_sort_keys(core::World& world, Entity e) {
  const auto* reactions = world.get<StickerReactions>(e);
  const double count = reactions ? static_cast<double>(reactions->entries.size()) : 0.0;
  std::string author;
  if (const auto* a = world.get<StickerAuthor>(e)) {
    author = trimmed(a->display_name);
    // A display name of nothing but whitespace is empty after trimming, so the user id stands in
    // for it.
    if (author.empty()) author = trimmed(a->user_id);
  }
  const LayoutSortMetadata wanted{{LayoutSortEntry{"sticker.reaction_count", "Reaction Count", count},
                                   LayoutSortEntry{"sticker.author", "Author", std::move(author)}}};
  // operator== compares numbers with ==, so a NaN count never matches and is rewritten.
  if (const auto* current = world.get<LayoutSortMetadata>(e); current && *current == wanted) return;
  (void)world.insert(e, wanted);
}

// The note's own text-box mode; true when something had to change.
bool keep_text_mode(core::World& world, Entity e) {
  auto* c = world.get_mut<TextBoxContent>(e);
  if (c == nullptr) return false;
  bool changed = false;
  // The comparison with a tolerance means a box already in this mode is not marked again, so
  // calling this for a settled note costs no layout.
  if (std::fabs(c->min_font_size - 1.0f) > 0.01f) c->min_font_size = 1.0f, changed = true;
  if (std::fabs(c->max_font_size - 4000.0f) > 0.01f) c->max_font_size = 4000.0f, changed = true;
  if (!c->auto_fit_keeps_words) c->auto_fit_keeps_words = true, changed = true;
  // The padding is folded into the box size and then cleared, so this runs once per padding: a
  // width of 200 with padding 10 becomes 180 with padding 0. The floor of 1 keeps a small box from
  // turning negative.
  if (c->padding > 0.1f) {
    c->box_width = std::max(c->box_width - 2.0f * c->padding, 1.0f);
    if (c->box_height) c->box_height = std::max(*c->box_height - 2.0f * c->padding, 1.0f);
    c->padding = 0.0f;
    changed = true;
  }
  // One record covers all the corrections above; with none made, the text keeps its present
  // layout.
  if (changed) {
    c->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(e);
  }
  return changed;
}

// Tells whether a label needs rewriting. Colours may differ by 0.001 and sizes by 0.01; the other
// compared fields must match exactly.
bool same_label(const TextContent& a, const TextContent& b) {
  for (int i = 0; i < 4; ++i) {
    // Negated so that a NaN channel counts as different and is overwritten.
    if (!(std::fabs(a.color[i] - b.color[i]) <= 0.001f)) return false;
  }
  return a.text == b.text && near(a.font_size, b.font_size, 0.01f) && a.font_family == b.font_family &&
         a.bold == b.bold && a.italic == b.italic && near(a.line_spacing, b.line_spacing, 0.01f) &&
         a.numeric_field == b.numeric_field && a.anchor == b.anchor && a.box == b.box;
}

// Shows the author label; true when anything was written.
bool show_label(core::World& world, Entity note, const std::string& name, core::LocalZ local_z, core::ZIndex z) {
  // The note must have a TextBoxContent, since the pointer is used unchecked; handle_note returns
  // before this call when it has none. The height is the fixed box height if set, else the height
  // of the finished layout, else one font size for text not laid out yet.
  const auto* c0 = world.get<TextBoxContent>(note);
  const float height0 = c0->box_height ? *c0->box_height
                        : !c0->layout  ? std::max(c0->authored_base_font_size, 1.0f)
                                       : c0->layout->content_height;
  // The font follows the shorter side of the text box, held between 8 and 240. A 200 x 200 box
  // gives 13; with a line height of 1.2 a line is 15.6 high, and 2.4 lines reserve 37.44 at the
  // bottom.
  const float font_size = std::clamp(std::max(std::min(c0->box_width, height0), 1.0f) * 0.065f, 8.0f, 240.0f);
  const float line_height = std::max(c0->line_height, 1.0f) * font_size;
  bool changed = request_author_space(world, note, 2.4f * line_height);

  // Fetched again because request_author_space may just have written to this component.
  const auto* c = world.get<TextBoxContent>(note);
  const float height = c->box_height ? *c->box_height : !c->layout ? std::max(c->authored_base_font_size, 1.0f)
                                                                   : c->layout->content_height;
  Entity label{};
  if (const auto found = find_author_label(world, note)) {
    label = *found;
  } else {
    label = world.spawn_empty_entity();
    (void)world.insert(label, core::Parent{note});
    (void)world.insert(label, core::NonSelectable{});
    (void)world.insert(label, StickerAuthorLabel{});
    // A true result makes handle_note lay out the note's text in this same frame.
    changed = true;
  }
  TextContent wanted = plugin_text_element::text_content_new(name, font_size);
  wanted.font_family = c->font_id;
  // The label takes 90% of the text's opacity, so it fades together with the text.
  wanted.color = {0.38f, 0.38f, 0.38f, std::clamp(0.9f * c->color.a, 0.0f, 1.0f)};
  wanted.bold = false;
  wanted.italic = false;
  wanted.line_spacing = 0.0f;
  const float max_width = std::max(c->box_width - 2.0f * c->padding, 0.0f);
  // Places the label at the left edge of the text box and 6 units short of half its height,
  // relative to the note's centre. A 200 x 160 box without padding gives (-100, 74).
  const core::Transform t{c->padding - c->box_width / 2.0f, height / 2.0f - c->padding - 6.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  if (const auto* cur = world.get<TextContent>(label); !cur || !same_label(*cur, wanted)) {
    (void)world.insert(label, std::move(wanted));
    changed = true;
  }
  const auto* ct = world.get<core::Transform>(label);
  // These are squared distances, so 1e-4 stands for a move of 0.01. Smaller drifts are left alone
  // to avoid a write on every pass.
  if (!ct || (ct->x - t.x) * (ct->x - t.x) + (ct->y - t.y) * (ct->y - t.y) > 1e-4f || std::fabs(ct->rotation) > 1e-4f ||
      (ct->scale_x - 1) * (ct->scale_x - 1) + (ct->scale_y - 1) * (ct->scale_y - 1) > 1e-4f) {
    (void)world.insert(label, t);
    changed = true;
  }
  const core::BoundingBox box{0.0f, 0.0f, max_width, line_height};
  const auto* cb = world.get<core::BoundingBox>(label);
  const auto d2 = [](float ax, float ay, float bx, float by) { return (ax - bx) * (ax - bx) + (ay - by) * (ay - by); };
  // Compares the two corners by squared distance as well, with the same tolerance of 0.01.
  if (!cb || d2(cb->min_x, cb->min_y, box.min_x, box.min_y) > 1e-4f || d2(cb->max_x, cb->max_y, box.max_x, box.max_y) > 1e-4f) {
    (void)world.insert(label, box);
    changed = true;
  }
  if (const auto* lz = world.get<core::LocalZ>(label); !lz || lz->value != local_z.value) {
    (void)world.insert(label, local_z);
    changed = true;
  }
  if (const auto* cz = world.get<core::ZIndex>(label); !cz || *cz != z) {
    (void)world.insert(label, z);
    changed = true;
  }
  // Keeps the link pointing at the label in use, both after a spawn and after it was found among
  // the children.
  if (const auto* link = world.get<StickerAuthorLink>(note); !link || link->label != label) {
    (void)world.insert(note, StickerAuthorLink{label});
    changed = true;
  }
  return changed;
}

}  // namespace

// Text that does not read as a hex colour gives the default sticker colour, so callers get a
// usable colour for any input.
Color parse_sticker_color(std::string_view text) {
  if (const auto n = utils::hex_color_number(text)) return rgba_from_packed_hex(*n);
  return kDefaultStickerColor;
}

// Blends linearly, alpha included. With t = 0.25, a channel going from 0.2 to 0.6 comes out as
// 0.3. Clamping t keeps the result between the two colours.
Color mix_color(const Color& a, const Color& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}

std::string_view StickerRenderPlugin::id() const { return kPluginId; }

bool StickerRenderPlugin::tracks_hover(const core::World& world, Entity e) const { return is_sticker_entity(world, e); }
bool StickerRenderPlugin::draws_entity(const core::World& world, Entity e) const { return is_sticker_entity(world, e); }

// Reacts to a boolean showAuthors that differs from the present setting. A missing member, another
// type or the same value changes nothing.
void StickerRenderPlugin::set_host_setting(const nlohmann::json& value) {
  const nlohmann::json* v = utils::json_member(value, "showAuthors");
  if (v == nullptr || !v->is_boolean() || v->get<bool>() == show_authors_) return;
  show_authors_ = v->get<bool>();
  // A setting changes no component, so the tracker would not bring the notes into the work list;
  // this flag makes the next update_world visit them all.
  refresh_all_ = true;
}

std::vector<ecs::ComponentId> StickerRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<StickerMarker>(), ecs::component_id<StickerStackMarker>(), ecs::component_id<StickerStack>(),
      ecs::component_id<StickerStackAnimation>(), ecs::component_id<StickerStackVisualLink>()};
  return types;
}

void StickerRenderPlugin::update_world(core::World& world, std::span<const Entity>) {
  // The vector keeps the order of work while the set drops duplicates, since a stack can qualify
  // by change, by hover and by animation at once.
  std::vector<Entity> list;
  std::unordered_set<Entity> in_list;
  const auto add = [&](Entity e) {
    if (in_list.insert(e).second) list.push_back(e);
  };
  if (refresh_all_ || world.tracker().everything_changed) {
    world.view<StickerMarker>().each([&](Entity e, StickerMarker&) { add(e); });
    world.view<StickerStackMarker>().each([&](Entity e, StickerStackMarker&) { add(e); });
  } else {
    std::vector<Entity> changed;
    world.tracker().changed_entities_for_types(work_types(), changed);
    for (const Entity e : changed) {
      // Transform, ZIndex and other watched kinds are not special to stickers, and a changed
      // entity may be gone by now, so both are filtered here.
      if (world.alive(e) && is_sticker_entity(world, e)) add(e);
    }
  }
  // Stays empty unless the pointer's target is a live stack, and an empty value matches no stack
  // in the steps below.
  Entity hovered{};
  if (const auto* p = world.resources().get<core::PointerTargetState>()) {
    if (world.alive(p->target) && world.has<StickerStackMarker>(p->target)) hovered = p->target;
  }
  if (hovered != Entity{}) add(hovered);

  // Every stack away from its target keeps animating until it arrives, also
  // one whose hover ended at full progress.
  animating_ = false;
  world.view<StickerStackAnimation>().each([&](Entity e, StickerStackAnimation& a) {
    const float target = e == hovered ? 1.0f : 0.0f;
    // Must stay the tolerance at which handle_stack snaps to the target. The test runs before this
    // frame's step, so animating_ is still true on the frame in which the last stack arrives and
    // clears on the update after it.
    if (std::fabs(target - a.progress) > 0.002f) {
      animating_ = true;
      add(e);
    }
  });
  if (list.empty()) {
    refresh_all_ = false;
    return;
  }

  // Remembers which notes had their scale baked, because their text must be laid out even when it
  // is out of view or the budget is spent.
  std::unordered_set<Entity> baked;
  for (const Entity e : list) {
    if (world.alive(e) && world.has<StickerMarker>(e) && bake_scale(world, e)) baked.insert(e);
  }
  // The clock starts after baking, so that work does not count against the layout budget. laid_out
  // is shared by all notes of this pass.
  const double t0 = now_ms_();
  bool laid_out = false;
  for (const Entity e : list) {
    if (!world.alive(e)) continue;
    if (world.has<StickerStackMarker>(e)) {
      handle_stack(world, e, hovered);
    } else {
      handle_note(world, e, baked.contains(e), t0, laid_out);
    }
  }
  refresh_all_ = false;
}

// Steps the hover animation and rebuilds the sheets when something visible moved. The title is
// dealt with first, as the settled-animation return further down would otherwise skip its pending
// text.
void StickerRenderPlugin::handle_stack(core::World& world, Entity e, Entity hovered) {
  auto fonts = plugin_text::get_font_loader(world);
  if (const auto* link = world.get<StickerStackVisualLink>(e)) {
    const Entity title = link->title();
    // The title's glyphs stack by the title's z, and the host does not order an element's
    // children by their LocalZ: one above the stack keeps the title over the white card.
    if (const auto* z = world.get<core::ZIndex>(e); z && world.alive(title)) {
      put_if_different(world, title, core::ZIndex{saturating_add(z->z, 1), z->layer});
    }
    if (const auto* c = world.alive(title) ? world.get<TextBoxContent>(title) : nullptr; c && c->needs_layout && fonts) {
      (void)plugin_text::sync_textbox(world, title, *fonts, *segmenter_);
    }
  }
  const auto* stack_ptr = world.get<StickerStack>(e);
  if (stack_ptr == nullptr) return;
  // A copy, so the values stay usable through the spawns and inserts below.
  const StickerStack stack = *stack_ptr;
  const float W = std::max(stack.width, 48.0f), H = std::max(stack.height, 48.0f);
  if (auto* a = world.get_mut<StickerStackAnimation>(e)) {
    const bool is_hovered = e == hovered;
    const float target = is_hovered ? 1.0f : 0.0f;
    float dt = 1.0f / 60.0f;
    if (const auto* d = world.resources().get<core::FrameDelta>()) dt = d->seconds;
    // Bounds the step in both directions: after a long stall the animation moves on by 1/45 s at
    // most instead of jumping.
    dt = std::clamp(dt, 1.0f / 240.0f, 1.0f / 45.0f);
    // Eases exponentially, faster on hover than on leaving. At 1/60 s hovering gives 1 -
    // exp(-0.225) = 0.20, capped to 0.16, so progress runs 0, 0.16, 0.294; leaving gives about
    // 0.118 per frame.
    const float rate = is_hovered ? -13.5f : -7.5f;
    const float k = std::min(1.0f - std::exp(rate * dt), 0.16f);
    float p = a->progress + (target - a->progress) * k;
    // Within the tolerance that ends the animation it arrives: otherwise the
    // last frame would leave it just short of its target.
    if (std::fabs(target - p) <= 0.002f) p = target;
    a->progress = p;
    // Compares with the values of the last build and not of the last frame, so small steps add up
    // until they pass 0.001. A stack without an animation component has no such memory and is
    // rebuilt on each visit.
    const bool rebuild = std::fabs(p - a->built_progress) > 0.001f || std::fabs(W - a->built_width) > 0.001f ||
                         std::fabs(H - a->built_height) > 0.001f || stack.color != a->built_color;
    if (!rebuild) return;
    a->built_progress = p;
    a->built_width = W;
    a->built_height = H;
    a->built_color = stack.color;
    world.tracker().mark_changed<StickerStackAnimation>(e);
  }
  const Color base = parse_sticker_color(stack.color);
  // Both tints pull the sticker's colour toward a dark yellow: at 0.3 a red channel of 1.0 becomes
  // 0.874.
  const Color tint_a = mix_color(base, {0.58f, 0.46f, 0.10f, 1.0f}, 0.3f);
  const Color tint_b = mix_color(base, {0.48f, 0.38f, 0.08f, 1.0f}, 0.34f);
  struct Sheet {
    Geometry g;
    Color fill;
    float y;
  };
  // The position in this array picks the slot in kSheetSlots and is also the LocalZ, so reordering
  // the entries changes how they stack. Sizes are shares of W and H: at 200 x 200 the first sheet
  // is 256 x 310 with corner radius 20, centred at y = -27.
  const std::array<Sheet, 5> sheets{{
      {Geometry::rounded_rect(1.28f * W, 1.55f * H, 0.1f * std::min(W, H)), {1.0f, 1.0f, 1.0f, 0.98f}, -0.135f * H},
      {Geometry::sized(GeometryKind::Rect, 0.66f * W, 0.04f * H), {0.25f, 0.19f, 0.04f, 0.0f}, 0.495f * H},
      {Geometry::sized(GeometryKind::Rect, W, 0.84f * H), tint_a, 0.5f},
      {Geometry::sized(GeometryKind::Rect, W, H), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f},
      {Geometry::sized(GeometryKind::Rect, W, 0.1f * H), tint_b, 0.43f * H},
  }};
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    const Entity sheet = ensure_stack_visual(world, e, kSheetSlots[k]);
    build_stack_visual(world, sheet, e, sheets[k].y, sheets[k].g, sheets[k].fill, static_cast<std::int32_t>(k));
    if (k == 0) put_if_different(world, sheet, Stroke{{0.86f, 0.87f, 0.90f, 1.0f}, 1.4f});
    // build_stack_visual has just put a geometry, a fill and a box on this sheet as on the others,
    // so they come off again at each rebuild.
    if (k == 3) {
      // The bare anchor of the GPU-drawn top sheet.
      (void)world.remove<Geometry>(sheet);
      (void)world.remove<Fill>(sheet);
      (void)world.remove<Shadow>(sheet);
      (void)world.remove<core::BoundingBox>(sheet);
      (void)world.remove<Stroke>(sheet);
    }
  }
  if (world.has<core::ClickAction>(e)) (void)world.remove<core::ClickAction>(e);
}

// Sort keys come before the text-box check, so a note without text can still be sorted. Text mode
// and author label come before the layout, because both change the space the text is fitted into.
void StickerRenderPlugin::handle_note(core::World& world, Entity e, bool baked, double t0, bool& laid_out) {
  write_sort_keys(world, e);
  if (!world.has<TextBoxContent>(e)) {
    (void)remove_author_label(world, e);
    return;
  }
  bool changed = keep_text_mode(world, e);
  const auto* author = world.get<StickerAuthor>(e);
  const std::string name = author ? trimmed(author->display_name) : std::string();
  const auto* lz = world.get<core::LocalZ>(e);
  // The label sits one step above its note, or at 1 if the note has no LocalZ. The largest value
  // is kept as it is, since adding 1 would overflow.
  const core::LocalZ label_local_z{
      lz ? (lz->value == std::numeric_limits<std::int32_t>::max() ? lz->value : lz->value + 1) : 1};
  core::ZIndex label_z{1, core::kNormalLayer};
  if (const auto* z = world.get<core::ZIndex>(e)) {
    label_z = {static_cast<std::int32_t>(static_cast<std::uint32_t>(z->z) + 1u), z->layer};
  }
  if (show_authors_ && !name.empty()) {
    // The call stands left of the || so that an earlier change cannot short-circuit it away; the
    // same holds for the two calls in the other branch.
    changed = show_label(world, e, name, label_local_z, label_z) || changed;
  } else {
    changed = request_author_space(world, e, 0.0f) || changed;
    changed = remove_author_label(world, e) || changed;
  }

  const auto fonts = plugin_text::get_font_loader(world);
  const auto* c = world.get<TextBoxContent>(e);
  const bool pending = c && c->needs_layout;
  // Without a font loader nothing is laid out and laid_out stays as it was. The loader is copied
  // because the one held here is const.
  const auto lay_out = [&] {
    if (!fonts) return;
    auto f = *fonts;
    (void)plugin_text::sync_textbox(world, e, f, *segmenter_);
    laid_out = true;
  };
  std::optional<core::CameraView> view;
  if (const auto* v = world.resources().get<core::CameraView>()) view = *v;
  // There are three cases. Changed or baked notes are laid out at once, in view or not. If nothing
  // has been laid out yet in this pass, a pending note in view goes ahead whatever the time. After
  // that, pending notes need time left: at 2 ms one is laid out, at 7 ms it is skipped.
  if (changed || baked) {
    lay_out();
  } else if (laid_out) {
    if (pending && now_ms_() - t0 <= kLayoutBudgetMs && plugin_text::text_box_in_view(world, e, view)) lay_out();
  } else if (pending && plugin_text::text_box_in_view(world, e, view)) {
    lay_out();
  }
}

}  // namespace tarvel::plugin_sticker
