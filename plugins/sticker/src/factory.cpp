/*
 * Turns a note's JSON into components on an entity and back again. read_sticker does the main work
 * for both insert and set: it replaces missing or unusable values with defaults, inserts the
 * components one by one and stops at the first checked insert that fails, leaving the earlier ones
 * in place. Reading over an existing note keeps its transform, font sizes, editing state and badge
 * links, so set_from_json moves the note in a separate step afterwards. sticker_on_changed
 * discards a stale layout together with the badge entities, and sticker_remove strips the
 * components but leaves the entity itself.
 */
#include "tarvel/plugins/sticker/factory.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "insert_failure.hpp"

#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/factories.hpp"
#include "tarvel/plugins/svg/atlas_preload.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::plugin_sticker {

namespace {

using nlohmann::json;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_shape_element::Shadow;
using plugin_text::TextBoxContent;

// Every member a note's map may hold, sorted: one walk over the map finds them all.
constexpr std::array<std::string_view, 25> kKeys = {
    "alignment",  "authorDisplayName", "authorUserId",  "blocks",        "color",
    "fillAngle",  "fillColorEnd",      "fillType",      "fontSize",      "height",
    "padding",    "reactions",         "shadowBlur",    "shadowBottomWidth", "shadowOffsetX",
    "shadowOffsetY", "shadowTopWidth", "text",          "textColor",     "verticalAlign",
    "width",      "x",                 "y",             "z",             "zIndex",
};
// A key out of order or listed twice stops the build here rather than upsetting the single walk
// over the map.
static_assert(std::ranges::is_sorted(kKeys) && std::ranges::adjacent_find(kKeys) == kKeys.end());

// Gives a key's index in kKeys at compile time. A misspelt key would run past the end of the
// array, which a constant expression may not do, so it fails to compile.
consteval std::size_t key(std::string_view k) {
  std::size_t i = 0;
  while (kKeys[i] != k) ++i;
  return i;
}

// Holds pointers into the JSON object, one per key and null for an absent one, so the object must
// outlive it and stay unmodified.
struct Members {
  std::array<const json*, kKeys.size()> found{};
  explicit Members(const json& object) { utils::json_members(object, kKeys, found); }
  const json* operator[](std::size_t k) const { return found[k]; }
  // Null means absent or not a string; callers treat both alike and use their default.
  const std::string* string(std::size_t k) const {
    const json* v = found[k];
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  }
};

void warn(std::string_view message) { utils::log(utils::LogLevel::Warn, kStickerLogTarget, message); }

// At most `limit` bytes, cut before a UTF-8 sequence that would not fit.
std::string capped(std::string_view text, std::size_t limit, std::string_view what) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte to be dropped, and it exists because the text is longer than the
  // limit. While that byte is a UTF-8 continuation byte the cut moves back: with a limit of 4,
  // three ASCII letters followed by a three-byte character are cut to the three letters.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  warn(std::string("sticker ") + std::string(what) + " cut to " + std::to_string(limit) + " bytes");
  return std::string(text.substr(0, end));
}

float finite_or(const json* value, float fallback, std::string_view what) {
  const float v = utils::json_number_or(value, fallback);
  if (std::isfinite(v)) return v;
  warn(std::string("sticker ") + std::string(what) + " is not finite; using " + std::to_string(fallback));
  return fallback;
}

// Where the note's own "x" and "y" put it.
core::Transform sticker_own_place(const Members& m) {
  return {finite_or(m[key("x")], 0.0f, "x"), finite_or(m[key("y")], 0.0f, "y"), 1.0f, 1.0f, 0.0f, 0.0f};
}

// Reads three channels and makes the text opaque, so 0xFF8000 becomes about (1, 0.5, 0, 1). A
// missing or unreadable colour gives near-black.
Color text_color(const std::string* text) {
  if (text) {
    if (const auto n = utils::hex_color_number(*text)) {
      auto ch = [&](int shift) { return static_cast<float>((*n >> shift) & 0xFFu) / 255.0f; };
      return {ch(16), ch(8), ch(0), 1.0f};
    }
  }
  return {0.1f, 0.1f, 0.1f, 1.0f};
}

std::int32_t z_value(const Members& m) {
  // The first key that holds a number decides, so zIndex wins over z. If that number cannot be
  // turned into a z value the result is 1, and z is not tried.
  for (const std::size_t k : {key("zIndex"), key("z")}) {
    if (const json* v = m[k]; v && v->is_number()) return plugin_shape_element::json_z_value(*v).value_or(1);
  }
  return 1;
}

Fill read_fill(const Members& m) {
  const Color color = sticker_color_from_json(m[key("color")]);
  const std::string* type = m.string(key("fillType"));
  // Without a fillType string the fill is plain, and fillColorEnd and fillAngle are not looked at.
  // sticker_to_json relies on this when it leaves all three out for a solid fill.
  if (type == nullptr) return Fill::solid(color);
  std::uint8_t kind = plugin_shape_element::kFillSolid;
  if (*type == "linear") {
    kind = plugin_shape_element::kGradientLinear;
  } else if (*type == "radial") {
    kind = plugin_shape_element::kGradientRadial;
  } else {
    // An unknown kind must not leave the element without components: read it as solid.
    warn("sticker fillType \"" + capped(*type, 64, "fillType") + "\" is unknown; using a solid fill");
    return Fill::solid(color);
  }
  return Fill{color, sticker_color_from_json(m[key("fillColorEnd")]),
              finite_or(m[key("fillAngle")], 0.0f, "fillAngle"), kind};
}

std::vector<ReactionEntry> read_reactions(const json* list) {
  std::vector<ReactionEntry> out;
  if (list == nullptr || !list->is_array()) return out;
  if (list->size() > kMaxReactions) {
    warn("sticker reactions cut to " + std::to_string(kMaxReactions) + " of " + std::to_string(list->size()));
  }
  for (const json& item : *list) {
    // The limit counts accepted entries, so items skipped for lacking an emoji take up no room.
    if (out.size() == kMaxReactions) break;
    const auto field = [&](std::string_view k) -> std::optional<std::string> {
      const json* v = utils::json_member(item, k);
      if (v == nullptr || !v->is_string()) return std::nullopt;
      return capped(v->get_ref<const std::string&>(), kMaxReactionFieldBytes, k);
    };
    ReactionEntry r;
    r.emoji = field("emoji").value_or("");
    if (r.emoji.empty()) continue;
    r.user_id = field("userId").value_or("");
    // A reaction without a display name shows the user id, which may itself be empty.
    r.display_name = field("displayName").value_or(r.user_id);
    out.push_back(std::move(r));
  }
  return out;
}

// The preload list is shared by the whole world and created on first use. Each path is looked up
// before it is added, so reading many notes does not repeat entries.
void request_atlases(World& world, bool with_emoji) {
  auto& list = world.resources().get_or_insert_with<plugin_svg::AtlasPreloadList>(
      [] { return plugin_svg::AtlasPreloadList{}; });
  const auto want = [&](const char* path) {
    if (std::ranges::find(list.paths, path) == list.paths.end()) list.paths.emplace_back(path);
  };
  want(kIconsAtlas);
  if (with_emoji) want(kEmojiAtlas);
}

std::string hex(const Color& c) {
  return utils::color_to_hex_rgb(utils::Rgba{c[0], c[1], c[2], c[3]}, utils::ChannelByte::truncate);
}

// The result is dropped so that sticker_remove works through its whole list whatever a single
// removal reports.
template <class T>
void take(World& world, Entity e) {
  (void)world.remove<T>(e);
}

// Despawns the extra button and each badge, descendants first, skipping those already gone. The
// link is emptied afterwards so that it keeps no ids of dead entities and a second call finds
// nothing to do.
void despawn_badges(World& world, StickerReactionLink& link) {
  const auto drop = [&](Entity child) {
    if (!world.alive(child)) return;
    core::despawn_with_children(world, child);
    (void)world.world_despawn(child);
  };
  if (link.extra_button) drop(*link.extra_button);
  for (const auto& badge : link.badges) drop(badge.second);
  link.extra_button.reset();
  link.badges.clear();
}

class StickerFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kStickerKey; }
  std::vector<std::string> changed_fields(const json&, const json&) const override { return {}; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override { return read_sticker(world, e, j); }
  ApplyResult remove(World& world, Entity e) const override { return sticker_remove(world, e); }
  // read_sticker leaves an existing transform alone, so a set needs the second step to move the
  // note to the x and y in the JSON. Insert has no such step: an entity that already has a
  // transform stays where it is.
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    if (auto r = read_sticker(world, e, j); !r) return r;
    if (auto r = core::place_at_own_position(world, e, sticker_own_place(Members(j))); !r) return fail("transform", r.error());
    return {};
  }
  std::optional<json> to_json(const World& world, Entity e) const override { return sticker_to_json(world, e); }
  std::optional<json> to_element_json(const World& world, Entity e) const override {
    return sticker_to_json(world, e);
  }
  void on_changed(World& world, Entity e) const override { sticker_on_changed(world, e); }
  std::optional<std::string_view> element_type() const override { return kStickerKey; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return sticker_element_component_keys();
  }
};

}  // namespace

// Gives a finite side between 1 and core::kMaxElementSide, warning when it has to change the
// value: 0 becomes 1. The finite test must come first, since NaN fails both range comparisons and
// would pass through. The fallback is returned as given, so callers must pass one within range.
float sticker_side(const json* value, float fallback, std::string_view what) {
  const float v = utils::json_number_or(value, fallback);
  if (!std::isfinite(v)) {
    warn(std::string("sticker ") + std::string(what) + " is not finite; using " + std::to_string(fallback));
    return fallback;
  }
  if (v < 1.0f || v > core::kMaxElementSide) {
    const float c = std::clamp(v, 1.0f, core::kMaxElementSide);
    warn(std::string("sticker ") + std::string(what) + " " + std::to_string(v) + " clamped to " + std::to_string(c));
    return c;
  }
  return v;
}

// Values below 0x1000000 are read as red, green, blue with full opacity; larger ones carry alpha
// in the lowest byte. 0xFF8000 is an opaque orange, and 0xFF800080 is the same orange at about
// half opacity.
Color rgba_from_packed_hex(std::uint32_t v) {
  const auto ch = [&](int shift) { return static_cast<float>((v >> shift) & 0xFFu) / 255.0f; };
  if (v < 0x1000000u) return {ch(16), ch(8), ch(0), 1.0f};
  return {ch(24), ch(16), ch(8), ch(0)};
}

Color sticker_color_from_json(const json* value) {
  if (value == nullptr) return kDefaultStickerColor;
  if (value->is_string()) {
    if (const auto n = utils::hex_color_number(value->get_ref<const std::string&>())) return rgba_from_packed_hex(*n);
    return kDefaultStickerColor;
  }
  // Channels default one by one, so an object with just "r" takes the other three from the default
  // colour.
  if (value->is_object()) {
    return {utils::json_number_or(*value, "r", kDefaultStickerColor[0]),
            utils::json_number_or(*value, "g", kDefaultStickerColor[1]),
            utils::json_number_or(*value, "b", kDefaultStickerColor[2]),
            utils::json_number_or(*value, "a", kDefaultStickerColor[3])};
  }
  return kDefaultStickerColor;
}

// The range matches the min_font_size and max_font_size that read_sticker sets on the text box.
float sticker_font_size(const json* value, float fallback, std::string_view what) {
  return std::clamp(finite_or(value, fallback, what), 1.0f, 4000.0f);
}

// Builds or refreshes a note from JSON. The values in m and reactions_json point into j, so j has
// to stay alive and unchanged for the whole call.
ApplyResult read_sticker(World& world, Entity e, const json& j) {
  const Members m(j);
  const float w = sticker_side(m[key("width")], 160.0f, "width");
  const float h = sticker_side(m[key("height")], 180.0f, "height");
  const float pad_value = utils::json_number_or(m[key("padding")], 0.0f);
  // Padding above 0.1 is used as given; otherwise it is 7% of the shorter side, but at least 8. A
  // 160 by 180 note gets 11.2. sticker_to_json writes the content's padding, which is set to 0
  // below, so a saved note comes back through the derived branch.
  const float p = pad_value > 0.1f ? pad_value : std::max(0.07f * std::min(w, h), 8.0f);
  const Fill fill = read_fill(m);
  const float font_size = sticker_font_size(m[key("fontSize")], 16.0f, "fontSize");
  const Color tc = text_color(m.string(key("textColor")));
  std::vector<plugin_text::TextBlock> blocks;
  // Structured blocks win over plain text. With neither, the list stays empty and the note counts
  // as blank below.
  if (const json* b = m[key("blocks")]; b && b->is_array()) {
    blocks = plugin_text::blocks_from_json(*b);
  } else if (const std::string* text = m.string(key("text"))) {
    blocks = plugin_text::blocks_from_plain_text(plugin_text::bounded_plain_text(*text));
  }
  const std::string* author_id = m.string(key("authorUserId"));
  const std::string* author_name = m.string(key("authorDisplayName"));
  StickerAuthor author{author_id ? capped(*author_id, kMaxAuthorBytes, "authorUserId") : std::string(),
                       author_name ? capped(utils::trim_whitespace(*author_name), kMaxAuthorBytes, "authorDisplayName")
                                   : std::string()};
  const json* reactions_json = m[key("reactions")];

  // A transform that is already there is kept, so reading the JSON again does not by itself move
  // the note.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, sticker_own_place(m)); !r) return fail("transform", r.error());
  }
  (void)world.insert(e, core::Connectable{});
  // For a Rect, sticker_to_json reads width and height back from this geometry, so it must hold
  // the full sides.
  if (auto r = world.insert(e, Geometry::sized(GeometryKind::Rect, w, h)); !r) return fail("geometry", r.error());
  if (auto r = world.insert(e, fill); !r) return fail("fill", r.error());
  const Shadow shadow{{0.0f, 0.0f, 0.0f, 0.15f},
                      finite_or(m[key("shadowOffsetX")], -4.0f, "shadowOffsetX"),
                      finite_or(m[key("shadowOffsetY")], 2.0f, "shadowOffsetY"),
                      finite_or(m[key("shadowBlur")], 24.0f, "shadowBlur"),
                      finite_or(m[key("shadowTopWidth")], 0.8f, "shadowTopWidth"),
                      finite_or(m[key("shadowBottomWidth")], 1.3f, "shadowBottomWidth")};
  if (auto r = world.insert(e, shadow); !r) return fail("shadow", r.error());
  // The box is centred on the entity's origin: 160 by 180 gives -80, -90 to 80, 90. The text
  // content below is centred on the same point.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f}); !r) {
    return fail("bounds", r.error());
  }
  if (auto r = world.insert(e, core::NoRotation{}); !r) return fail("NoRotation", r.error());
  if (auto r = world.insert(e, core::ZIndex{z_value(m), core::kNormalLayer}); !r) return fail("z-index", r.error());
  if (auto r = world.insert(e, StickerMarker{}); !r) return fail("sticker marker", r.error());
  (void)world.insert(e, core::SkipTextScaleBake{});
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  (void)world.insert(e, core::EntityType{std::string(kStickerKey)});

  // The inset is taken off both sides here, which is why the content's own padding is 0. At 160 by
  // 180 the text box is 137.6 by 157.6; on a 10 by 10 note the inset of 8 would leave -6, so the
  // size is held at 1.
  TextBoxContent c = plugin_text::text_box_content_new(std::max(w - 2.0f * p, 1.0f));
  c.box_height = std::max(h - 2.0f * p, 1.0f);
  c.base_font_size = c.authored_base_font_size = font_size;
  c.font_id = "roboto";
  c.color = {tc[0], tc[1], tc[2], 1.0f};
  c.padding = 0.0f;
  // Text shrinks to fit the fixed box, down to a size of 1.
  c.auto_fit = plugin_text::AutoFitMode::ShrinkToFit;
  c.min_font_size = 1.0f;
  c.max_font_size = 4000.0f;
  c.centered = true;
  c.center = {0.0f, 0.0f};
  c.needs_layout = true;
  c.auto_fit_keeps_words = true;
  // Centre is the default on both axes, and a value not recognised keeps it. That includes the
  // "middle" that sticker_to_json writes for the vertical axis.
  c.alignment = plugin_text::TextAlign::Center;
  if (const std::string* a = m.string(key("alignment"))) {
    if (*a == "left") c.alignment = plugin_text::TextAlign::Left;
    if (*a == "right") c.alignment = plugin_text::TextAlign::Right;
  }
  c.vertical_align = plugin_text::VerticalAlign::Center;
  if (const std::string* a = m.string(key("verticalAlign"))) {
    if (*a == "top") c.vertical_align = plugin_text::VerticalAlign::Top;
    if (*a == "bottom") c.vertical_align = plugin_text::VerticalAlign::Bottom;
  }
  c.blocks = std::move(blocks);
  // When the entity already has text content, its font sizes win over the JSON's fontSize, and its
  // reserved space and editing state carry over. This has to happen before the insert below
  // replaces the old content.
  if (const TextBoxContent* old = world.get<TextBoxContent>(e)) {
    c.authored_base_font_size = old->authored_base_font_size;
    c.reserved_bottom = old->reserved_bottom;
    c.base_font_size = old->base_font_size;
    plugin_text::copy_editing_state(c, *old);
  } else if (utils::is_blank(plugin_text::blocks_to_plain_text(c.blocks))) {
    // A new blank note starts with large type, 70% of the box height: about 110 for a box 157.6
    // high. The authored size keeps the JSON value, and that is the one sticker_to_json saves.
    c.base_font_size = std::min(4000.0f, std::max(1.0f, 0.7f * *c.box_height));
  }
  if (auto r = world.insert(e, std::move(c)); !r) return fail("text content", r.error());
  world.tracker().mark_changed<TextBoxContent>(e);
  if (!world.has<plugin_text::TextBoxLinks>(e)) {
    if (auto r = world.insert(e, plugin_text::TextBoxLinks{}); !r) return fail("textbox links", r.error());
  }

  const bool has_owner = !author.user_id.empty();
  // Copied before author is moved into its component on the next line. With an empty user id no
  // EntityOwner is written, and one already present stays.
  const std::string owner = author.user_id;
  (void)world.insert(e, std::move(author));
  if (has_owner) (void)world.insert(e, core::EntityOwner{owner});
  // Both links are added just when absent. Replacing StickerReactionLink would lose the ids of
  // live badges, which despawn_badges needs in order to remove them. The reactions themselves are
  // replaced on each read.
  if (!world.has<StickerAuthorLink>(e)) (void)world.insert(e, StickerAuthorLink{});
  if (!world.has<StickerReactionLink>(e)) (void)world.insert(e, StickerReactionLink{});
  (void)world.insert(e, StickerReactions{read_reactions(reactions_json)});
  if (world.alive(e)) {
    // The emoji atlas is requested when the raw list has items, even if read_reactions skipped
    // them.
    request_atlases(world, reactions_json && reactions_json->is_array() && !reactions_json->empty());
  }
  return {};
}

// Writes a note in the form read_sticker accepts, or nothing if the marker or one of the four
// components it reads from is missing.
std::optional<json> sticker_to_json(const World& world, Entity e) {
  const auto* t = world.get<core::Transform>(e);
  const auto* g = world.get<Geometry>(e);
  const auto* fill = world.get<Fill>(e);
  const auto* c = world.get<TextBoxContent>(e);
  if (!world.has<StickerMarker>(e) || t == nullptr || g == nullptr || fill == nullptr || c == nullptr) {
    return std::nullopt;
  }
  const bool rect = g->kind == GeometryKind::Rect;
  json out = json::object();
  out["type"] = kStickerKey;
  out["x"] = utils::json_f32(t->x);
  out["y"] = utils::json_f32(t->y);
  // The two geometry numbers are taken as sides for a Rect; another kind falls back to the 160 by
  // 180 that read_sticker also uses.
  out["width"] = rect ? utils::json_f32(g->a) : json(160.0);
  out["height"] = rect ? utils::json_f32(g->b) : json(180.0);
  out["color"] = hex(fill->color);
  // Saves the authored size, since base_font_size may be the enlarged one given to a blank note.
  out["fontSize"] = utils::json_f32(c->authored_base_font_size);
  out["padding"] = utils::json_f32(c->padding);
  out["textColor"] = hex({c->color.r, c->color.g, c->color.b, c->color.a});
  out["alignment"] = c->alignment == plugin_text::TextAlign::Left    ? "left"
                     : c->alignment == plugin_text::TextAlign::Right ? "right"
                                                                     : "center";
  out["verticalAlign"] = c->vertical_align == plugin_text::VerticalAlign::Top      ? "top"
                         : c->vertical_align == plugin_text::VerticalAlign::Bottom ? "bottom"
                                                                                   : "middle";
  if (!c->blocks.empty()) out["blocks"] = plugin_text::blocks_to_json_array(c->blocks);
  if (const auto* z = world.get<core::ZIndex>(e)) out["zIndex"] = z->z;
  if (const auto* a = world.get<StickerAuthor>(e)) {
    // Empty strings are left out, which reads back the same, because an absent author field
    // becomes an empty string.
    if (!a->user_id.empty()) out["authorUserId"] = a->user_id;
    if (!a->display_name.empty()) out["authorDisplayName"] = a->display_name;
  }
  if (const auto* r = world.get<StickerReactions>(e); r && !r->entries.empty()) {
    json list = json::array();
    for (const ReactionEntry& entry : r->entries) {
      list.push_back(json{{"emoji", entry.emoji}, {"userId", entry.user_id}, {"displayName", entry.display_name}});
    }
    out["reactions"] = std::move(list);
  }
  if (fill->kind != plugin_shape_element::kFillSolid) {
    // Any kind that is neither solid nor radial is written as linear.
    out["fillType"] = fill->kind == plugin_shape_element::kGradientRadial ? "radial" : "linear";
    out["fillColorEnd"] = hex(fill->end_color);
    out["fillAngle"] = utils::json_f32(fill->angle);
  }
  return out;
}

ApplyResult sticker_remove(World& world, Entity e) {
  // The badges must go first: they are separate entities, and their ids are held in the link that
  // the next line removes.
  if (auto* link = world.get_mut<StickerReactionLink>(e)) despawn_badges(world, *link);
  take<StickerReactionLink>(world, e);
  take<StickerReactions>(world, e);
  take<StickerMarker>(world, e);
  take<core::ElementMarker>(world, e);
  take<Geometry>(world, e);
  take<Fill>(world, e);
  take<Shadow>(world, e);
  take<TextBoxContent>(world, e);
  take<plugin_text::TextBoxLinks>(world, e);
  take<core::BoundingBox>(world, e);
  take<core::NoRotation>(world, e);
  take<core::ZIndex>(world, e);
  take<core::Transform>(world, e);
  return {};
}

// Returns early while the text layout is still current, so a change that does not affect it keeps
// both layout and badges. Otherwise the badges are despawned, the old layout is dropped, and the
// text and the marker are flagged as changed so that the note is processed again.
void sticker_on_changed(World& world, Entity e) {
  if (plugin_text::text_layout_is_current(world, e)) return;
  if (auto* link = world.get_mut<StickerReactionLink>(e)) despawn_badges(world, *link);
  if (auto* c = world.get_mut<TextBoxContent>(e)) {
    c->needs_layout = true;
    c->layout.reset();
  }
  world.tracker().mark_changed<TextBoxContent>(e);
  world.tracker().mark_changed<StickerMarker>(e);
}

std::vector<std::string_view> sticker_element_component_keys() { return {kStickerKey, "layout-item"}; }

std::vector<plugin_text::TextBlock> stack_default_title_blocks() {
  auto blocks = plugin_text::blocks_from_plain_text("Sticky stack");
  // Guarantees the caller at least one block, with an empty paragraph if the text yields none.
  if (blocks.empty()) blocks.emplace_back(plugin_text::Paragraph{});
  return blocks;
}

std::unique_ptr<core::ComponentFactory> make_sticker_factory() { return std::make_unique<StickerFactory>(); }

}  // namespace tarvel::plugin_sticker
