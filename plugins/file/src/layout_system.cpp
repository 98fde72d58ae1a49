/*
 * Keeps the four child entities of a file card, the badge shape, the badge text and the name and
 * size captions, in step with the card's record and size. Each run collects the cards whose
 * watched components changed and hands them to lay_out_card, which creates, repairs or updates the
 * children, stacks them above the card, lays out their text and rewrites the card's bounds. The
 * handles stored in the FileElement link one run to the next: without them the children would be
 * spawned again.
 */
#include "tarvel/plugins/file/layout_system.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_file {
namespace {

using core::Entity;
using core::World;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Stroke;
using plugin_text::TextBoxContent;

constexpr Color kNameColor{0, 0, 0, 1};
constexpr Color kSizeColor{0.45f, 0.45f, 0.45f, 1};

float clamped(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }

std::vector<plugin_text::TextBlock> text_blocks(std::string_view text, bool bold) {
  plugin_text::TextSpan span;
  span.text = std::string(text);
  span.style.bold = bold;
  plugin_text::Paragraph p;
  p.spans.push_back(std::move(span));
  return {plugin_text::TextBlock(std::move(p))};
}

bool alive_text(const World& world, const std::optional<Entity>& e) {
  // A stored handle can outlive its entity, so liveness is tested before the component.
  return e && world.alive(*e) && world.has<TextBoxContent>(*e);
}

void despawn(World& world, const std::optional<Entity>& e) {
  if (e) (void)world.world_despawn(*e);
}

// The shared settings of the three boxes, blocks and colour included.
void style_box(TextBoxContent& c, const PartRect& rect, float font, const Color& color,
               std::vector<plugin_text::TextBlock> blocks) {
  c.box_width = rect.width;
  c.box_height = rect.height;
  c.padding = 0;
  c.authored_base_font_size = c.base_font_size = font;
  c.font_id = "roboto";
  c.color = {color[0], color[1], color[2], color[3]};
  c.alignment = plugin_text::TextAlign::Center;
  c.vertical_align = plugin_text::VerticalAlign::Center;
  c.centered = true;
  c.is_editing = false;
  c.blocks = std::move(blocks);
  c.needs_layout = true;
}

TextBoxContent new_box(const PartRect& rect, float font, const Color& color, std::vector<plugin_text::TextBlock> blocks) {
  TextBoxContent c = plugin_text::text_box_content_new(rect.width);
  style_box(c, rect, font, color, std::move(blocks));
  return c;
}

// A part's transform sits at its centre, so its box is symmetric around zero. The badge of a 120
// by 140 card, with x -75 and width 90, is placed at x -30, y -28.
core::Transform at_centre(const PartRect& r) { return core::Transform{r.cx(), r.cy(), 1, 1, 0, 0}; }
core::BoundingBox around_centre(const PartRect& r) {
  return {-r.width / 2, -r.height / 2, r.width / 2, r.height / 2};
}

Entity spawn_badge_shape(World& world, Entity card, const PartRect& rect, const Color& fill) {
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, at_centre(rect));
  (void)world.insert(e, around_centre(rect));
  (void)world.insert(e, Geometry::rounded_rect(rect.width, rect.height, 0.2f * rect.height));
  (void)world.insert(e, Fill::solid(fill));
  (void)world.insert(e, core::Parent{card});
  (void)world.insert(e, core::NoRotation{});
  (void)world.insert(e, core::NonSelectable{});
  (void)world.insert(e, core::LocalZ{1});
  (void)world.insert(e, core::ZIndex{2, core::kNormalLayer});
  world.tracker().mark_entity_spawned(e);
  return e;
}

// Returns the text first and the shape second, the order in which lay_out_card unpacks them. The
// ZIndex values set here are starting values: stack_above adjusts them to the card's level in the
// same run.
std::pair<Entity, Entity> spawn_badge(World& world, Entity card, float w, float h, std::string_view label,
                                      const Color& text_color, const Color& fill) {
  const PartRect rect = badge_rect(w, h);
  const float font = clamped(0.6f * rect.height, 10, 40);
  TextBoxContent content = new_box(rect, font, text_color, text_blocks(label, true));
  const Entity shape = spawn_badge_shape(world, card, rect, fill);
  const Entity text = world.spawn_empty_entity();
  (void)world.insert(text, at_centre(rect));
  (void)world.insert(text, around_centre(rect));
  (void)world.insert(text, std::move(content));
  (void)world.insert(text, plugin_text::TextBoxLinks{});
  (void)world.insert(text, core::Parent{card});
  (void)world.insert(text, core::NoRotation{});
  (void)world.insert(text, core::NonSelectable{});
  (void)world.insert(text, core::LocalZ{2});
  (void)world.insert(text, core::ZIndex{3, core::kNormalLayer});
  return {text, shape};
}

template <class T>
void insert_missing(World& world, Entity e, T value) {
  // A present value is left alone, so this completes a child without overwriting what it already
  // has.
  if (world.alive(e) && !world.has<T>(e)) (void)world.insert(e, std::move(value));
}

// Runs after a fresh spawn as well as on an existing badge. The fields are written through
// pointers, so the tracker is told by hand after each write; a component that is missing is not
// written.
void refresh_badge(World& world, Entity card, Entity text, Entity shape, float w, float h, std::string_view label,
                   const Color& text_color, const Color& fill) {
  const PartRect rect = badge_rect(w, h);
  const float font = clamped(0.6f * rect.height, 10, 40);
  if (auto* t = world.get_mut<core::Transform>(text)) t->x = rect.cx(), t->y = rect.cy();
  world.tracker().mark_changed<core::Transform>(text);
  if (auto* c = world.get_mut<TextBoxContent>(text)) style_box(*c, rect, font, text_color, text_blocks(label, true));
  world.tracker().mark_changed<TextBoxContent>(text);
  if (auto* t = world.get_mut<core::Transform>(shape)) t->x = rect.cx(), t->y = rect.cy();
  world.tracker().mark_changed<core::Transform>(shape);
  if (auto* b = world.get_mut<core::BoundingBox>(shape)) *b = around_centre(rect);
  world.tracker().mark_changed<core::BoundingBox>(shape);
  if (auto* g = world.get_mut<Geometry>(shape)) *g = Geometry::rounded_rect(rect.width, rect.height, 0.2f * rect.height);
  world.tracker().mark_changed<Geometry>(shape);
  if (auto* f = world.get_mut<Fill>(shape)) f->color = fill;
  world.tracker().mark_changed<Fill>(shape);
  if (world.alive(shape)) (void)world.remove<Stroke>(shape);
  insert_missing(world, shape, core::Parent{card});
  insert_missing(world, text, core::Parent{card});
  insert_missing(world, text, core::NonSelectable{});
  insert_missing(world, shape, core::NonSelectable{});
  insert_missing(world, shape, core::LocalZ{1});
  insert_missing(world, text, core::LocalZ{2});
  insert_missing(world, text, plugin_text::TextBoxLinks{});
}

// Reuses a living text box and thereby its entity; a handle whose entity is gone or is no text box
// is despawned and a new box is made. The caller must store the returned entity, or the next run
// would not find it.
Entity upsert_caption(World& world, Entity card, const std::optional<Entity>& current, std::string_view text,
                      const PartRect& rect, float font, const Color& color) {
  if (alive_text(world, current)) {
    const Entity e = *current;
    if (auto* t = world.get_mut<core::Transform>(e)) t->x = rect.cx(), t->y = rect.cy();
    world.tracker().mark_changed<core::Transform>(e);
    if (auto* b = world.get_mut<core::BoundingBox>(e)) *b = around_centre(rect);
    world.tracker().mark_changed<core::BoundingBox>(e);
    if (auto* c = world.get_mut<TextBoxContent>(e)) style_box(*c, rect, font, color, text_blocks(text, false));
    world.tracker().mark_changed<TextBoxContent>(e);
    insert_missing(world, e, core::Parent{card});
    insert_missing(world, e, core::NoRotation{});
    insert_missing(world, e, core::NonSelectable{});
    insert_missing(world, e, plugin_text::TextBoxLinks{});
    insert_missing(world, e, core::ZIndex{2, core::kNormalLayer});
    return e;
  }
  despawn(world, current);
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, at_centre(rect));
  (void)world.insert(e, around_centre(rect));
  (void)world.insert(e, new_box(rect, font, color, text_blocks(text, false)));
  (void)world.insert(e, plugin_text::TextBoxLinks{});
  (void)world.insert(e, core::Parent{card});
  (void)world.insert(e, core::NoRotation{});
  (void)world.insert(e, core::NonSelectable{});
  (void)world.insert(e, core::ZIndex{2, core::kNormalLayer});
  world.tracker().mark_entity_spawned(e);
  return e;
}

// A part stacks `k` above its card, whatever the card's level: a part below the card hides.
void stack_above(World& world, Entity part, const core::ZIndex& card, std::int32_t k) {
  const core::ZIndex z{core::saturating_z(card.z, k), card.layer};
  // A part that already stands right is not written again. A card at 5 has its badge shape and
  // captions at 6 and the badge text at 7.
  if (const auto* now = world.get<core::ZIndex>(part); now && now->z == z.z && now->layer == z.layer) return;
  (void)world.insert(part, z);
}

void lay_out_card(World& world, Entity card, utils::text::Segmenter& segmenter) {
  float w = 0, h = 0;
  // The geometry gives the size without the stroke margin; the box is the fallback, and a card
  // with neither is left as it is.
  if (const auto* g = world.get<Geometry>(card)) {
    const auto size = plugin_shape_element::shape_element_geometry_size(*g);
    w = size[0], h = size[1];
  } else if (const auto* b = world.get<core::BoundingBox>(card)) {
    w = b->max_x - b->min_x, h = b->max_y - b->min_y;
  } else {
    return;
  }
  // Half of the stroke lies outside the shape: a width of 2 gives a margin of 1.
  const float m = world.has<Stroke>(card) ? world.get<Stroke>(card)->width / 2 : 0.0f;
  const auto* record = world.get<FileElement>(card);
  if (!record) return;
  // Works on a copy, because the spawns and inserts below change the world's storage; the new
  // handles are written back through a pointer fetched afresh.
  const FileElement f = *record;
  const std::string label =
      has_visible_text(f.label) ? f.label : file_label_from_name(f.file_name).value_or("DOC");

  std::optional<Entity> text = f.badge_text, shape = f.badge_shape;
  const bool text_ok = alive_text(world, text);
  // No text handle means the pair is built; a living text without a shape gets a new shape; a dead
  // text handle has both parts dropped and built again. Afterwards both handles are set, which the
  // dereferences below rely on.
  if (!text) {
    std::tie(text, shape) = spawn_badge(world, card, w, h, label, f.label_text_color, f.label_fill_color);
  } else if (text_ok && !shape) {
    shape = spawn_badge_shape(world, card, badge_rect(w, h), f.label_fill_color);
  } else if (!text_ok) {
    despawn(world, text);
    despawn(world, shape);
    std::tie(text, shape) = spawn_badge(world, card, w, h, label, f.label_text_color, f.label_fill_color);
  }
  if (auto* r = world.get_mut<FileElement>(card)) r->badge_text = text, r->badge_shape = shape;
  refresh_badge(world, card, *text, *shape, w, h, label, f.label_text_color, f.label_fill_color);

  const auto [name_rect, size_rect] = caption_rects(w, h);
  // The name box is two lines tall, hence the half: a card 140 high gives 50.4 / 2 * 0.65 = 16.38.
  // The size font is 0.7 * 18.9 = 13.23.
  const float name_font = clamped(0.65f * name_rect.height / 2, 10, 20);
  const float size_font = clamped(0.7f * size_rect.height, 9, 18);
  const std::string shown = has_visible_text(f.file_name) ? f.file_name : label;
  const Entity name = upsert_caption(world, card, f.name_text, shorten_file_name(shown, name_rect.width, name_font),
                                     name_rect, name_font, kNameColor);
  // A size of 0 gives an empty text, but the caption entity is still kept.
  const Entity size =
      upsert_caption(world, card, f.size_text, format_file_size(f.size_bytes), size_rect, size_font, kSizeColor);
  if (auto* r = world.get_mut<FileElement>(card)) r->name_text = name, r->size_text = size;
  const core::ZIndex card_z = world.get<core::ZIndex>(card) ? *world.get<core::ZIndex>(card) : core::ZIndex{1};
  stack_above(world, *shape, card_z, 1);
  stack_above(world, *text, card_z, 2);
  stack_above(world, name, card_z, 1);
  stack_above(world, size, card_z, 1);
  // The boxes are laid out here: the text pass ran earlier in this frame and does not see them
  // change, so a new label or file name would show only once something else changed them.
  if (auto fonts = plugin_text::get_font_loader(world)) {
    for (const Entity box : {*text, name, size}) (void)plugin_text::sync_textbox(world, box, *fonts, segmenter);
  }
  (void)world.insert(card, core::BoundingBox{-(w / 2 + m), -(h / 2 + m), w / 2 + m, h / 2 + m});
  world.tracker().mark_changed<core::BoundingBox>(card);
}

class FileCardLayoutSystem final : public core::systems::WorldSystem {
 public:
  void run(World& world, core::ToolState&) override {
    // These are the components whose change starts a layout. Geometry, Stroke and Fill are not
    // among them, so a change to one of those alone does not.
    static const std::array<ecs::ComponentId, 4> types{
        ecs::component_id<FileElement>(), ecs::component_id<core::BoundingBox>(), ecs::component_id<core::Transform>(),
        ecs::component_id<core::ZIndex>()};
    std::vector<Entity> changed;
    world.tracker().changed_entities_for_types(types, changed);
    if (changed.empty()) return;
    // The cards are collected before the layout starts, since lay_out_card spawns entities and
    // inserts components, which would alter the storage while the view walks it.
    std::vector<Entity> cards;
    world.view<FileElement>().each([&](Entity e, const FileElement&) {
      // The binary search needs `changed` in ascending entity order, which the tracker has to
      // deliver.
      if (std::binary_search(changed.begin(), changed.end(), e)) cards.push_back(e);
    });
    for (const Entity card : cards) lay_out_card(world, card, segmenter_);
  }
  std::string_view name() const override { return "file_card_layout_system"; }

 private:
  utils::text::Segmenter segmenter_;
};

}  // namespace

std::string format_file_size(std::uint64_t n) {
  if (n == 0) return {};
  double v = double(n);
  int k = 0;
  // Divides by 1024 at most four times, so larger sizes stay in TB: 2^50 bytes read "1024 TB".
  while (v >= 1024 && k < 4) {
    v *= 1.0 / 1024;
    ++k;
  }
  if (k == 0) return std::to_string(n) + " B";
  static constexpr const char* kUnits[] = {"", "KB", "MB", "GB", "TB"};
  // Keeps to about three digits: 1536 gives "1.50 KB", 15360 gives "15.0 KB" and 153600 gives "150
  // KB".
  const int decimals = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, v, kUnits[k]);
  return buffer;
}

std::string shorten_file_name(std::string_view name, float width, float font_size) {
  // Reckons 0.55 of the font size per character: width 240 at font 16.38 gives 26 for one line,
  // and the name may fill two.
  const float q = std::floor(width / (font_size * 0.55f));
  std::uint64_t n = 0;
  // Converting a float of 2^64 or more to uint64_t is undefined, hence the cap. NaN, zero and
  // negative values fail both tests and give an empty text.
  if (q >= 18446744073709551615.0f) n = std::numeric_limits<std::uint64_t>::max();
  else if (q > 0) n = std::uint64_t(q);
  if (n == 0) return {};
  // These are the byte offsets of the code points, so that the cut cannot split a UTF-8 sequence.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < name.size();) {
    starts.push_back(at);
    at += utils::decode_utf8_at(name, at).second;
  }
  // The first test also keeps 2 * n from wrapping around, as the product is reached only when n is
  // below the count.
  if (n >= starts.size() || starts.size() <= 2 * n) return std::string(name);
  // With n = 26, a name of 60 code points keeps its first 51, and the ellipsis is the 52nd.
  return std::string(name.substr(0, starts[2 * n - 1])) + "…";
}

std::unique_ptr<core::systems::WorldSystem> make_file_card_layout_system() {
  return std::make_unique<FileCardLayoutSystem>();
}

}  // namespace tarvel::plugin_file
