/*
 * Turns the JSON of an image component into world components and back, and supplies the entry that
 * recognises images by their ImageSource. Reading spreads one object over ImageSource, Transform,
 * BoundingBox and ZIndex, and adds the marker and the type where they are missing; writing gathers
 * the object again from ImageSource, Transform and ZIndex. Inserting keeps a Transform that is
 * already there, while setting runs the same read and then places the entity by the JSON. The
 * factory holds no state between calls: what it reads or changes lives in the world passed in.
 */
#include "tarvel/plugins/image-element/factory.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_image_element {
namespace {

using nlohmann::json;

// A null pointer stands for an absent member and gives nullopt, so callers can chain value_or with
// their own default.
std::optional<float> number(const json* v) { return v ? utils::json_f32_number(*v, "image.source") : std::nullopt; }

// Short arrays are allowed: a "position" of [300] gives x 300 and the fallback 0 for y.
float element_or(const json& array, std::size_t i, float fallback) {
  return i < array.size() ? number(&array[i]).value_or(fallback) : fallback;
}

// Tries "width" with "height", then "size" as an array, then "size" as an object, and ends at 100
// by 100. The named members count only as a pair: "width" 640 alone gives 100 by 100, while a
// "size" of [640] gives 640 by 100.
std::pair<float, float> image_size(const json& j) {
  const auto w = number(utils::json_member(j, "width"));
  const auto h = number(utils::json_member(j, "height"));
  if (w && h) return {*w, *h};
  const json* size = utils::json_member(j, "size");
  if (size == nullptr) return {100.0f, 100.0f};
  if (size->is_array()) return {element_or(*size, 0, 100.0f), element_or(*size, 1, 100.0f)};
  const auto sw = number(utils::json_member(*size, "width"));
  const auto sh = number(utils::json_member(*size, "height"));
  if (sw && sh) return {*sw, *sh};
  return {100.0f, 100.0f};
}

// An array "position" wins outright over "x" and "y": [5] beside "y" 20 gives y 0, not 20. A
// "scale" that is no array leaves the Transform's own defaults.
core::Transform image_transform(const json& j) {
  core::Transform t;
  if (const json* p = utils::json_member(j, "position"); p && p->is_array()) {
    t.x = element_or(*p, 0, 0.0f);
    t.y = element_or(*p, 1, 0.0f);
  } else {
    t.x = number(utils::json_member(j, "x")).value_or(0.0f);
    t.y = number(utils::json_member(j, "y")).value_or(0.0f);
  }
  t.rotation = number(utils::json_member(j, "rotation")).value_or(0.0f);
  if (const json* s = utils::json_member(j, "scale"); s && s->is_array()) {
    t.scale_x = element_or(*s, 0, 1.0f);
    t.scale_y = element_or(*s, 1, 1.0f);
  }
  return t;
}

// The low 32 bits of a signed or unsigned JSON integer; 0 for anything else.
std::int32_t image_z(const json& j) {
  const json* v = utils::json_member(j, "zIndex");
  // is_number_integer holds for unsigned values too, but 2.0 is a float and gives 0.
  if (!v || !v->is_number_integer()) return 0;
  // Going through unsigned bits keeps the sign of small negatives: -1 becomes all ones, and its
  // low 32 bits read back as -1. 4294967298 gives 2.
  const std::uint64_t bits = v->is_number_unsigned() ? v->get<std::uint64_t>() : std::uint64_t(v->get<std::int64_t>());
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

core::ApplyResult insert_failed(const char* what, const core::WorldError& error) {
  return std::unexpected(
      core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " + error.debug_string()));
}

// Shared by insert and set. Only "url" is required, and it is checked before the world is touched,
// so a missing one leaves the entity as it was. An insert that fails later ends the read with the
// earlier components still in place.
core::ApplyResult read_image_source(core::World& world, core::Entity e, const json& j) {
  auto url = utils::json_string_member(j, "url");
  if (!url) return std::unexpected(core::ApplyError::parse_error("Missing image url"));
  ImageSource source;
  source.url = std::move(*url);
  source.object_key = utils::json_string_member(j, "object_key").value_or("");
  source.filename = utils::json_string_member(j, "filename").value_or("");
  std::tie(source.width, source.height) = image_size(j);
  // A "transform" read first places the image; a change of this component places it again.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, image_transform(j)); !r) return insert_failed("transform", r.error());
  }
  // Taken before the source is moved into the world, since the bounds need them afterwards.
  const float w = source.width, h = source.height;
  if (auto r = world.insert(e, std::move(source)); !r) return insert_failed("image source", r.error());
  // The box lies around the entity's own origin, so the Transform marks the image's centre: 640 by
  // 480 gives -320, -240, 320, 240.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}); !r)
    return insert_failed("bounds", r.error());
  if (auto r = world.insert(e, core::ZIndex{image_z(j), core::kNormalLayer}); !r)
    return insert_failed("zIndex", r.error());
  // An entity with a Parent gets no marker here, and one that is already marked is left alone.
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{std::string(kElementType)});
  return {};
}

// Needs both ImageSource and Transform, and gives nullopt without either. The position comes from
// the Transform, so an image moved since it was read is written where it stands now.
std::optional<json> write_image_source(const core::World& world, core::Entity e) {
  const auto* source = world.get<ImageSource>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!source || !t) return std::nullopt;
  json out{{"type", kComponentKey},
           {"url", source->url},
           {"object_key", source->object_key},
           {"filename", source->filename},
           {"width", utils::json_f32(source->width)},
           {"height", utils::json_f32(source->height)},
           {"x", utils::json_f32(t->x)},
           {"y", utils::json_f32(t->y)}};
  // "Not equal" so that a NaN counts as a change too.
  if (!(t->rotation == 0.0f)) out["rotation"] = utils::json_f32(t->rotation);
  // Written as a pair even when one axis differs, because the reader takes the two by index.
  if (!(t->scale_x == 1.0f) || !(t->scale_y == 1.0f))
    out["scale"] = json::array({utils::json_f32(t->scale_x), utils::json_f32(t->scale_y)});
  // Left out at 0, which image_z gives back for a missing member.
  if (const auto* z = world.get<core::ZIndex>(e); z && z->z != 0) out["zIndex"] = z->z;
  return out;
}

// Adds in single precision, like the Transform's values; anything but a number stays untouched.
void shift_number(json& value, float by) {
  if (!value.is_number()) return;
  value = utils::json_f32(static_cast<float>(value.get<double>()) + by);
}

// A removal records itself in the change tracker.
template <class T>
void remove_tracked(core::World& world, core::Entity e) {
  (void)world.remove<T>(e);
}

class ImageSourceFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kComponentKey; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_image_source(world, e, j);
  }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    // The read leaves an existing Transform alone, so the placement below is what lets a changed
    // "x" move an image that is already in the world.
    if (auto r = read_image_source(world, e, j); !r) return r;
    if (auto r = core::place_at_own_position(world, e, image_transform(j)); !r) return insert_failed("transform", r.error());
    return {};
  }
  // Results are dropped, so a component that is already gone is no error. EntityType and Parent
  // are not removed here.
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    remove_tracked<ImageSource>(world, e);
    remove_tracked<core::Transform>(world, e);
    remove_tracked<core::BoundingBox>(world, e);
    remove_tracked<core::ZIndex>(world, e);
    remove_tracked<core::ElementMarker>(world, e);
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return write_image_source(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return write_image_source(world, e);
  }
  // Shifts both spellings of the position that image_transform accepts, and adds none that is
  // missing. With dx -10 an "x" of 10 becomes 0; a "position" array needs at least two entries to
  // be shifted.
  void normalize_json(json& j, float dx, float dy) const override {
    if (!j.is_object()) return;
    if (auto it = j.find("x"); it != j.end()) shift_number(*it, dx);
    if (auto it = j.find("y"); it != j.end()) shift_number(*it, dy);
    if (auto it = j.find("position"); it != j.end() && it->is_array() && it->size() >= 2) {
      shift_number((*it)[0], dx);
      shift_number((*it)[1], dy);
    }
  }
  std::optional<std::string_view> element_type() const override { return kElementType; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kComponentKey};
  }
};

class ImageElementBehavior final : public core::ElementBehavior {
 public:
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{kComponentKey};
  }
};

}  // namespace

// Goes by the ImageSource component, not by EntityType. Its address is stored in the behaviour
// entry, so the signature has to fit that entry.
bool is_image(const core::World& world, core::Entity e) { return world.has<ImageSource>(e); }

std::unique_ptr<core::ComponentFactory> make_image_source_factory() { return std::make_unique<ImageSourceFactory>(); }

core::ElementBehaviorEntry image_behavior_entry() {
  return core::ElementBehaviorEntry{&is_image, std::make_shared<const ImageElementBehavior>()};
}

}  // namespace tarvel::plugin_image_element
