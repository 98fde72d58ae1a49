/*
 * Turns a card's "flip-card" JSON into world components and back, and keeps the FlipCard record in
 * step with the text box that shows one of its faces. Reading replaces missing or mistyped fields
 * with defaults, and the errors it returns come from writes to the world. Writing puts the text
 * box's current blocks over the recorded ones for the side it holds. The factory exposes both
 * directions under the component key and links a card with its children through the FlipCardOwned
 * marker on each child. Edits made in the text box reach the record through
 * sync_flip_card_text_back.
 */
#include "codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/color.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::plugin_flip_card {
namespace detail {

using nlohmann::json;

constexpr std::string_view kLogTarget = "tarvel_plugin_flip_card::codec";

// Returns nullptr both for a missing key and for a j that is no object, so callers can look inside
// a value without checking its type first. A key holding null gives a pointer to that null, which
// callers must tell apart from absence. The pointer is into j and lives no longer than it.
const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

namespace {

// A face's colour or image text past these is no value: a peer's 10 MB text would be copied
// with every frame of the card.
constexpr std::size_t kMaxImageTextBytes = 8192;

std::string string_or_empty(const json* v) {
  if (!v || !v->is_string()) return {};
  // The length is checked through a reference, before any copy is made. A text of 8192 bytes is
  // kept; one of 8193 is dropped whole, not cut, since part of a key or file name would name
  // something else.
  if (v->get_ref<const std::string&>().size() > kMaxImageTextBytes) {
    utils::log(utils::LogLevel::Warn, kLogTarget, "a face's image text is longer than 8192 bytes; left out");
    return {};
  }
  return v->get<std::string>();
}

// A size that is no number, or not finite as an f32, is 1.
float image_size(const json& j, const char* key) {
  const json* v = member(j, key);
  if (!v) return 1.0f;
  // The lower bound also catches zero and negative sizes, so 0.25 and -5 both become 1 and a later
  // ratio of the two sides cannot divide by zero.
  return std::max(utils::json_f32_number(v, key).value_or(1.0f), 1.0f);
}

}  // namespace

// Splits at each newline and keeps empty pieces: "a\n\nb" gives three paragraphs, the middle one
// empty. Empty text gives one empty paragraph, so the result always has at least one block.
std::vector<plugin_text::TextBlock> plain_text_paragraphs(const std::string& text) {
  std::vector<plugin_text::TextBlock> blocks;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    plugin_text::Paragraph p;
    p.spans.push_back({text.substr(start, end == std::string::npos ? std::string::npos : end - start), {}});
    blocks.emplace_back(std::move(p));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return blocks;
}

// The address is the one required field; without a usable one there is no image at all, while the
// other fields fall back to defaults.
std::optional<FlipCardFaceImage> image_from_json(const json& j) {
  const json* url = member(j, "url");
  if (!url || !url->is_string()) return std::nullopt;
  const std::string_view trimmed = utils::trim_whitespace(url->get_ref<const std::string&>());
  // Measured after trimming, so surrounding whitespace does not count towards the limit. The view
  // points into j and is copied into the image below.
  if (trimmed.empty() || trimmed.size() > kMaxImageTextBytes) return std::nullopt;
  FlipCardFaceImage image;
  image.url = std::string(trimmed);
  // The snake-case spelling is read only if "objectKey" is absent. An "objectKey" that is present
  // but null or not a string still wins and gives an empty key.
  image.object_key = string_or_empty(member(j, "objectKey") ? member(j, "objectKey") : member(j, "object_key"));
  image.filename = string_or_empty(member(j, "filename"));
  image.width = image_size(j, "width");
  image.height = image_size(j, "height");
  const json* mode = member(j, "mode");
  // A missing or unknown mode is split, the mode that leaves room for text.
  image.mode = mode && mode->is_string() && mode->get_ref<const std::string&>() == "cover" ? ImageMode::cover : ImageMode::split;
  return image;
}

// A face key that is present, even as null, shuts out the legacy text; that is read only when the
// key is absent. Whatever cannot be used leaves the matching part of the default face in place, so
// the caller gets a complete face in each case.
FlipCardFace flip_card_face_from_json(const json* face, const json* legacy) {
  FlipCardFace out = default_flip_card_face();
  if (face) {
    // The limit is on length alone; whether the text is a valid colour is not checked here. An
    // empty colour keeps the default without a warning.
    if (const json* c = member(*face, "backgroundColor"); c && c->is_string() && !c->get_ref<const std::string&>().empty()) {
      if (c->get_ref<const std::string&>().size() <= utils::kMaxColorTextBytes) out.background_color = c->get<std::string>();
      else utils::log(utils::LogLevel::Warn, kLogTarget, "a face's \"backgroundColor\" is too long; the face keeps its colour");
    }
    // A list in "blocks" wins over "text". The text is still used when "blocks" has another type,
    // and the warning comes only when neither serves.
    if (const json* blocks = member(*face, "blocks"); blocks && blocks->is_array()) {
      out.blocks = plugin_text::blocks_from_json(*blocks);
    } else if (const json* text = member(*face, "text"); text && text->is_string()) {
      // Bounded before it is split, so a text of a million newlines does not first become a
      // million paragraphs.
      out.blocks = plain_text_paragraphs(std::string(plugin_text::bounded_plain_text(text->get_ref<const std::string&>())));
    } else if (blocks && !blocks->is_null()) {
      utils::log(utils::LogLevel::Warn, kLogTarget, "a face's \"blocks\" is not a list; the face keeps its empty paragraph");
    }
    if (const json* image = member(*face, "image")) {
      out.image = image_from_json(*image);
      // An explicit null means no picture and is not worth a warning.
      if (!out.image && !image->is_null())
        utils::log(utils::LogLevel::Warn, kLogTarget, "a face's \"image\" has no usable \"url\"; the face has no image");
    }
    // For a value that is no object the lookups above all returned nullptr, so the result is still
    // the default face at this point.
    if (!face->is_object() && !face->is_null())
      utils::log(utils::LogLevel::Warn, kLogTarget, "a face is not an object; it takes the default face");
  } else if (legacy && legacy->is_string()) {
    out.blocks = plain_text_paragraphs(std::string(plugin_text::bounded_plain_text(legacy->get_ref<const std::string&>())));
  }
  return out;
}

json image_to_json(const FlipCardFaceImage& image) {
  return {{"url", image.url},
          {"objectKey", image.object_key},
          {"filename", image.filename},
          {"width", utils::json_f32(image.width)},
          {"height", utils::json_f32(image.height)},
          {"mode", image.mode == ImageMode::cover ? "cover" : "split"}};
}

// A face without a picture has no "image" key at all, rather than a null one.
json flip_card_face_to_json(const FlipCardFace& face) {
  json out = {{"blocks", plugin_text::blocks_to_json_array(face.blocks)}, {"backgroundColor", face.background_color}};
  if (face.image) out["image"] = image_to_json(*face.image);
  return out;
}

// Serialises the card it is given, not the one stored in the world, so callers can pass a copy
// with other text. Only position, rotation and z-index are read from the entity. An entity without
// a Transform has no position to write and gives nullopt.
std::optional<json> flip_card_component_json(const core::World& world, core::Entity e, const FlipCard& card) {
  const auto* t = world.get<core::Transform>(e);
  if (!t) return std::nullopt;
  json out = {{"type", "flip-card"},
              {"x", utils::json_f32(t->x)},
              {"y", utils::json_f32(t->y)},
              {"width", utils::json_f32(card.width)},
              {"height", utils::json_f32(card.height)},
              {"orientation", card.horizontal ? "horizontal" : "vertical"},
              {"activeSide", card.active_side ? "back" : "front"},
              {"front", flip_card_face_to_json(card.front)},
              {"back", flip_card_face_to_json(card.back)},
              {"fontSize", utils::json_f32(card.font_size)},
              {"textColor", card.text_color},
              {"fontId", card.font_id},
              {"autoFit", card.auto_fit}};
  // A rotation this close to zero is left out; the reader takes a missing one as 0.
  if (std::fabs(t->rotation) > 1.1920929e-7f) out["rotation"] = utils::json_f32(t->rotation);
  if (const auto* z = world.get<core::ZIndex>(e); z && z->z != 0) out["zIndex"] = z->z;
  return out;
}

}  // namespace detail

namespace {

using detail::member;
using nlohmann::json;
using plugin_text::TextBoxContent;

core::ApplyResult insert_failure(const char* what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string("failed to insert ") + what + ": " + error.message()));
}

// A number that is not finite as an f32 counts as missing.
std::optional<float> f32(const json* v, std::string_view key) {
  // An explicit null counts as an absent key, so the caller's default applies.
  if (!v || v->is_null()) return std::nullopt;
  return utils::json_f32_number(v, key);
}

// The side travels with the blocks because the box may hold another side than active_side, for
// example just after a peer's write has flipped the card during an edit.
struct LiveText {
  std::uint8_t side;
  std::vector<plugin_text::TextBlock> blocks;
};

// The face's text; with `host_editor_only`, only while the host's own editor holds it (what is
// typed on the canvas reaches the card with each key, and a remote write keeps the fields of an
// edit not yet committed).
std::optional<LiveText> live_text(const core::World& world, core::Entity card, bool host_editor_only) {
  const auto face = find_flip_card_text_face(world, card);
  if (!face) return std::nullopt;
  const auto* side = world.get<FlipCardTextFace>(*face);
  const auto* box = world.get<TextBoxContent>(*face);
  if (!side || !box) return std::nullopt;
  // With the flag set, a box nobody edits in the host's editor gives nullopt, so the incoming JSON
  // decides the text.
  if (host_editor_only && !box->js_editing) return std::nullopt;
  return LiveText{side->side, box->blocks};
}

// Where the card's own position and rotation put it.
core::Transform flip_card_own_place(const json& j) {
  float x = f32(member(j, "x"), "x").value_or(0.0f), y = f32(member(j, "y"), "y").value_or(0.0f);
  // A "position" array replaces x and y altogether: with "x" 10, "y" 20 and "position" [5] the
  // card is placed at (5, 0), not (5, 20).
  if (const json* p = member(j, "position"); p && p->is_array()) {
    x = p->size() > 0 ? f32(&(*p)[0], "position").value_or(0.0f) : 0.0f;
    y = p->size() > 1 ? f32(&(*p)[1], "position").value_or(0.0f) : 0.0f;
  }
  return core::Transform{x, y, 1.0f, 1.0f, f32(member(j, "rotation"), "rotation").value_or(0.0f)};
}

// Starts from a default FlipCard, not the stored one, so a field missing from j goes back to its
// default. What is carried over from before is the text the host's editor holds and an existing
// Transform.
core::ApplyResult flip_card_from_json(core::World& world, core::Entity e, const json& j) {
  const std::optional<LiveText> live = live_text(world, e, true);
  FlipCard card;
  const json* o = member(j, "orientation");
  card.horizontal = o && o->is_string() && o->get_ref<const std::string&>() == "horizontal";
  // The orientation is read first because it picks the default size. A horizontal card with only
  // "width" 500 becomes 500 by 300, and a "height" of 40 is raised to 80.
  card.width = card.horizontal ? 440.0f : 300.0f;
  card.height = card.horizontal ? 300.0f : 420.0f;
  if (auto w = f32(member(j, "width"), "width")) card.width = *w;
  if (auto h = f32(member(j, "height"), "height")) card.height = *h;
  card.width = std::max(card.width, 80.0f);
  card.height = std::max(card.height, 80.0f);
  const json* side = member(j, "activeSide");
  card.active_side = side && side->is_string() && side->get_ref<const std::string&>() == "back" ? 1 : 0;
  card.front = detail::flip_card_face_from_json(member(j, "front"), member(j, "frontText"));
  card.back = detail::flip_card_face_from_json(member(j, "back"), member(j, "backText"));
  // A size of 0.5 or less is treated like a missing one and leaves the default, so the text cannot
  // shrink to nothing.
  if (auto fs = f32(member(j, "fontSize"), "fontSize"); fs && *fs > 0.5f) card.font_size = *fs;
  if (const json* c = member(j, "textColor"); c && c->is_string() && !c->get_ref<const std::string&>().empty())
    card.text_color = c->get<std::string>();
  if (const json* f = member(j, "fontId"); f && f->is_string() && !f->get_ref<const std::string&>().empty())
    card.font_id = f->get<std::string>();
  if (const json* a = member(j, "autoFit"); a && a->is_boolean()) card.auto_fit = a->get<bool>();
  // Must follow the reading of both faces, or the incoming text would replace what is being typed.
  // Only the blocks are kept; the face's colour and picture come from j.
  if (live) card.face(live->side).blocks = live->blocks;

  // An entity that already has a Transform is not moved here; set_from_json does that afterwards.
  if (!world.has<core::Transform>(e)) {
    if (auto res = world.insert(e, flip_card_own_place(j)); !res) return insert_failure("flip-card transform", res.error());
  }
  // Taken before the card is moved from on the next line.
  const float w = card.width, h = card.height;
  if (auto res = world.insert(e, std::move(card)); !res) return insert_failure("flip-card", res.error());
  world.tracker().mark_changed<FlipCard>(e);
  if (auto res = world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}); !res)
    return insert_failure("flip-card bounds", res.error());
  std::int32_t z = 1;
  if (const json* zj = member(j, "zIndex"); zj && zj->is_number_integer()) {
    // The casts keep the low 32 bits: -1 stays -1, while 4294967297 becomes 1.
    z = static_cast<std::int32_t>(zj->is_number_unsigned() ? zj->get<std::uint64_t>()
                                                           : static_cast<std::uint64_t>(zj->get<std::int64_t>()));
  }
  (void)world.insert(e, core::ZIndex{z, core::kNormalLayer});
  // A card that already sits under a parent is not marked.
  if (!world.has<core::Parent>(e)) (void)world.insert(e, core::ElementMarker{});
  // Marked as changed only when newly added, so reading the same card again records no change for
  // it.
  if (!world.has<core::NoRotation>(e) && world.insert(e, core::NoRotation{})) world.tracker().mark_changed<core::NoRotation>(e);
  (void)world.insert(e, core::EntityType{"flip-card"});
  (void)world.insert(e, core::SkipTextScaleBake{});
  return {};
}

std::optional<json> flip_card_to_json(const core::World& world, core::Entity e) {
  const auto* stored = world.get<FlipCard>(e);
  if (!stored) return std::nullopt;
  FlipCard card = *stored;
  // Takes the box's text whoever is editing, unlike the read path. It goes into a copy, so writing
  // JSON leaves the world untouched.
  if (auto live = live_text(world, e, false)) card.face(live->side).blocks = std::move(live->blocks);
  return detail::flip_card_component_json(world, e, card);
}

// Walks the owned children of all cards and returns a list, so the caller can despawn them without
// changing the storage being iterated.
std::vector<core::Entity> owned_children(const core::World& world, core::Entity card) {
  std::vector<core::Entity> out;
  world.view<FlipCardOwned>().each([&](core::Entity c, const FlipCardOwned& o) {
    if (o.owner == card) out.push_back(c);
  });
  return out;
}

bool is_text_face_of(const core::World& world, core::Entity owner, core::Entity child) {
  const auto* o = world.get<FlipCardOwned>(child);
  return o && o->owner == owner && o->role == kTextFace;
}

// Inserting and setting share one reader and differ in whether an existing Transform is moved. The
// methods that take an owner and a child act only on the child with the kTextFace role.
class FlipCardFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "flip-card"; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return flip_card_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    // The children are entities of their own, so removing the card's components would leave them
    // behind. The card entity itself stays alive, and a change is marked only for components that
    // were there.
    for (core::Entity child : owned_children(world, e)) core::despawn_recursive(world, child);
    if (world.remove<FlipCard>(e)) world.tracker().mark_changed<FlipCard>(e);
    if (world.remove<core::Transform>(e)) world.tracker().mark_changed<core::Transform>(e);
    if (world.remove<core::BoundingBox>(e)) world.tracker().mark_changed<core::BoundingBox>(e);
    if (world.remove<core::ZIndex>(e)) world.tracker().mark_changed<core::ZIndex>(e);
    if (world.remove<core::ElementMarker>(e)) world.tracker().mark_changed<core::ElementMarker>(e);
    if (world.remove<core::NoRotation>(e)) world.tracker().mark_changed<core::NoRotation>(e);
    if (world.remove<core::EntityType>(e)) world.tracker().mark_changed<core::EntityType>(e);
    return {};
  }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    if (auto r = flip_card_from_json(world, e, j); !r) return r;
    // Runs last, so a failed read returns before the card is moved.
    if (auto r = core::place_at_own_position(world, e, flip_card_own_place(j)); !r)
      return insert_failure("flip-card transform", r.error());
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return flip_card_to_json(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return flip_card_to_json(world, e);
  }
  void sync_owner_from_child(core::World& world, core::Entity owner, core::Entity child) const override {
    if (!is_text_face_of(world, owner, child)) return;
    auto* box = world.get_mut<TextBoxContent>(child);
    if (!box) return;
    // A one-shot signal: it is read and cleared together, so a second call copies nothing until
    // the flag is set again.
    const bool replaced = box->rich_content_set;
    box->rich_content_set = false;
    if (replaced) sync_flip_card_text_back(world, owner);
  }
  std::optional<core::Entity> owner_entity(const core::World& world, core::Entity e) const override {
    const auto* o = world.get<FlipCardOwned>(e);
    // Only the text face speaks for its card; for the background, picture or button children the
    // answer is nullopt.
    if (!o || o->role != kTextFace) return std::nullopt;
    return o->owner;
  }
  std::optional<std::pair<json, json>> owner_edit_json(core::World& world, core::Entity owner,
                                                       core::Entity child) const override {
    if (!is_text_face_of(world, owner, child)) return std::nullopt;
    const auto* stored = world.get<FlipCard>(owner);
    if (!stored) return std::nullopt;
    // Taken from the record directly. flip_card_to_json would already put the box's new text in,
    // and before and after would then show no difference in the text.
    auto before = detail::flip_card_component_json(world, owner, FlipCard(*stored));
    if (!before) return std::nullopt;
    sync_flip_card_text_back(world, owner);
    // Fetched again because the sync wrote to the record. If the box held nothing new, the two
    // JSON values are equal.
    const auto* now = world.get<FlipCard>(owner);
    if (!now) return std::nullopt;
    auto after = detail::flip_card_component_json(world, owner, FlipCard(*now));
    if (!after) return std::nullopt;
    return std::pair{std::move(*before), std::move(*after)};
  }
  std::vector<core::Entity> child_entities(const core::World& world, core::Entity e) const override {
    return owned_children(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "flip-card"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"flip-card"};
  }
};

}  // namespace

std::unique_ptr<core::ComponentFactory> make_flip_card_factory() { return std::make_unique<FlipCardFactory>(); }

// Liveness is asked first, so a despawned entity answers false without a component lookup.
bool is_flip_card(const core::World& world, core::Entity e) { return world.alive(e) && world.has<FlipCard>(e); }

FlipCardFace default_flip_card_face() {
  FlipCardFace face;
  // One paragraph with one empty span, the same shape plain_text_paragraphs gives for empty text,
  // so a blank face still has a block to type into.
  face.blocks.emplace_back(plugin_text::Paragraph{{plugin_text::TextSpan{}}});
  return face;
}

std::optional<core::Entity> find_flip_card_text_face(const core::World& world, core::Entity card) {
  // The renderer parents the one text face of a card to the card: the parent index finds it
  // without a walk over every card's children, which stays for a face made otherwise.
  for (core::Entity c : world.children_of(card))
    if (const auto* o = world.get<FlipCardOwned>(c); o && o->owner == card && o->role == kTextFace) return c;
  std::optional<core::Entity> found;
  // The walk has no early exit, so the test of found keeps the first match.
  world.view<FlipCardOwned>().each([&](core::Entity c, const FlipCardOwned& o) {
    if (!found && o.owner == card && o.role == kTextFace) found = c;
  });
  return found;
}

// Copies one way, from box to card, for the side the box holds. Without a text face, its box or
// the card's record nothing is written.
void sync_flip_card_text_back(core::World& world, core::Entity card) {
  const auto face = find_flip_card_text_face(world, card);
  if (!face) return;
  const auto* box = world.get<TextBoxContent>(*face);
  if (!box) return;
  std::vector<plugin_text::TextBlock> blocks = box->blocks;
  // Any mode but None counts as on, since the card stores just a yes or no.
  const bool box_fit = box->auto_fit != plugin_text::AutoFitMode::None;
  const float authored = box->authored_base_font_size;
  std::uint8_t side = 0;
  if (const auto* tf = world.get<FlipCardTextFace>(*face)) {
    side = tf->side;
  } else if (const auto* c = world.get<FlipCard>(card)) {
    // A face without a side marker is taken to show the active side.
    side = c->active_side;
  }
  FlipCard* c = world.get_mut<FlipCard>(card);
  if (!c) return;
  bool wrote = false;
  // Each field is compared before it is written, so a sync after a key that only moved the caret
  // marks no change.
  if (c->face(side).blocks != blocks) c->face(side).blocks = std::move(blocks), wrote = true;
  if (c->auto_fit != box_fit) c->auto_fit = box_fit, wrote = true;
  // While auto-fit is on the card keeps its own font size, so it is still there when fitting is
  // turned off. With it off, 28 to 28.05 is within the tolerance and is not written.
  if (!box_fit && std::fabs(c->font_size - authored) > 0.1f) c->font_size = authored, wrote = true;
  if (wrote) world.tracker().mark_changed<FlipCard>(card);
}

}  // namespace tarvel::plugin_flip_card
