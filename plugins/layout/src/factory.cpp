/*
 * Converts layout containers and layout items between JSON and components, and offers both to the
 * component registry through two factories. Reading is lenient: values that are missing or of the
 * wrong type fall back to defaults, and errors come only from inserting into the world. Inserting
 * and setting share the same read functions, so both replace the whole component instead of
 * merging fields. Containers additionally pass through complete_container_entity, which supplies
 * the marker, type and z-index the entity needs.
 */
#include "tarvel/plugins/layout/factory.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_layout {

namespace {

using nlohmann::json;

// Positions in these three tables are the numeric enum values, so the texts must stay in the same
// order as the enumerators.
constexpr std::array<std::string_view, 6> kJustifyTexts{"start",         "center",        "end",
                                                        "space-between", "space-around", "space-evenly"};
constexpr std::array<std::string_view, 3> kAlignTexts{"start", "center", "end"};
constexpr std::array<std::string_view, 6> kAlignContentTexts{"start",         "center",       "end",
                                                             "space-between", "space-around", "stretch"};

// Unknown or empty text gives the value 0, which is "start" in all three tables; "end" gives 2.
template <class E, std::size_t N>
E enum_from(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return static_cast<E>(0);
}

template <class E, std::size_t N>
std::string_view enum_text(const std::array<std::string_view, N>& texts, E v) {
  const auto i = static_cast<std::size_t>(v);
  // A value outside the table is written as the first text instead of reading past the end.
  return i < N ? texts[i] : texts[0];
}

// The view points into the JSON string, so it must not outlive the value it was read from.
std::string_view string_or_empty(const json* v) {
  return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

// Low 32 bits of a non-negative integer; anything else is 0.
std::uint32_t count_of(const json* v) {
  if (v == nullptr) return 0;
  // For example, 4294967298 is 2^32 + 2 and becomes 2.
  return static_cast<std::uint32_t>(utils::json_unsigned(*v).value_or(0));
}

// Returns a part of the input without copying; text made only of whitespace gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

std::unexpected<core::ApplyError> fail(std::string_view what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string(what) + error.debug_string()));
}

// What a container entity carries besides its component.
void complete_container_entity(core::World& world, ecs::Entity e) {
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::SuppressInlineText>(e)) (void)world.insert(e, core::SuppressInlineText{});
  const auto* type = world.get<core::EntityType>(e);
  // Replaces whatever other type the entity had, so an element that receives this component
  // becomes a layout.
  if (type == nullptr || type->name != kLayoutKey) (void)world.insert(e, core::EntityType{std::string(kLayoutKey)});
  pin_container_z_index(world, e);
  // Marks the container as changed even if nothing above had to be inserted, which covers the
  // in-place overwrite in set_from_json.
  world.tracker().mark_changed<LayoutContainer>(e);
}

// Factory for the container component. Its two write paths differ only in that setting overwrites
// an existing component in place and inserts when there is none.
class LayoutFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kLayoutKey; }
  bool has_z_index() const override { return false; }
  std::vector<std::string> changed_fields(const json&, const json&) const override { return {}; }
  core::ApplyResult insert_from_json(core::World& world, ecs::Entity e, const json& j) const override {
    if (auto r = world.insert(e, read_layout_container(j)); !r) return fail("Failed to insert layout: ", r.error());
    complete_container_entity(world, e);
    return {};
  }
  core::ApplyResult remove(core::World& world, ecs::Entity e) const override {
    // Each change is recorded only if something was really removed. The marker, entity type and
    // z-index added by complete_container_entity stay on the entity.
    if (world.remove<LayoutContainer>(e)) world.tracker().mark_changed<LayoutContainer>(e);
    if (world.remove<core::SuppressInlineText>(e)) world.tracker().mark_changed<core::SuppressInlineText>(e);
    return {};
  }
  core::ApplyResult set_from_json(core::World& world, ecs::Entity e, const json& j) const override {
    // The new value is built from defaults plus the JSON, so a key left out resets its field and
    // does not keep the old value.
    if (auto* current = world.get_mut<LayoutContainer>(e)) {
      *current = read_layout_container(j);
    } else if (auto r = world.insert(e, read_layout_container(j)); !r) {
      return fail("Failed to set layout component: ", r.error());
    }
    complete_container_entity(world, e);
    return {};
  }
  std::optional<json> to_json(const core::World& world, ecs::Entity e) const override {
    const auto* c = world.get<LayoutContainer>(e);
    if (c == nullptr) return std::nullopt;
    return write_layout_container(*c);
  }
  std::optional<json> to_element_json(const core::World& world, ecs::Entity e) const override {
    return to_json(world, e);
  }
  std::optional<std::string_view> element_type() const override { return kLayoutKey; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"entity_type", "disable-shape-text", kLayoutKey, "shape"};
  }
};

// Factory for the membership component. It passes the entity itself to read_layout_item, which
// uses it as the container when the JSON names no valid one.
class LayoutItemFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kLayoutItemKey; }
  bool has_z_index() const override { return false; }
  std::vector<std::string> changed_fields(const json&, const json&) const override { return {}; }
  core::ApplyResult insert_from_json(core::World& world, ecs::Entity e, const json& j) const override {
    if (auto r = world.insert(e, read_layout_item(j, e)); !r) return fail("Failed to insert layout-item: ", r.error());
    world.tracker().mark_changed<LayoutItem>(e);
    return {};
  }
  core::ApplyResult remove(core::World& world, ecs::Entity e) const override {
    if (world.remove<LayoutItem>(e)) world.tracker().mark_changed<LayoutItem>(e);
    return {};
  }
  core::ApplyResult set_from_json(core::World& world, ecs::Entity e, const json& j) const override {
    if (auto* current = world.get_mut<LayoutItem>(e)) {
      *current = read_layout_item(j, e);
    } else if (auto r = world.insert(e, read_layout_item(j, e)); !r) {
      return fail("Failed to set layout-item component: ", r.error());
    }
    world.tracker().mark_changed<LayoutItem>(e);
    return {};
  }
  std::optional<json> to_json(const core::World& world, ecs::Entity e) const override {
    const auto* item = world.get<LayoutItem>(e);
    if (item == nullptr) return std::nullopt;
    return write_layout_item(*item);
  }
  std::optional<json> to_element_json(const core::World& world, ecs::Entity e) const override {
    return to_json(world, e);
  }
  // Names the JSON field that holds an entity reference, stored as entity bits by
  // write_layout_item.
  std::span<const std::string_view> entity_ref_fields() const override { return kRefs; }

 private:
  static constexpr std::array<std::string_view, 1> kRefs{"container"};
};

}  // namespace

// "row" and "column" are accepted as further names for the grid mode. The distinction is not kept:
// write_layout_container writes "grid" for all three.
std::optional<LayoutMode> layout_mode_from(std::string_view text) {
  if (text == "grid" || text == "row" || text == "column") return LayoutMode::Grid;
  return std::nullopt;
}
std::string_view layout_justify_text(LayoutJustify v) { return enum_text(kJustifyTexts, v); }
std::string_view layout_align_text(LayoutAlign v) { return enum_text(kAlignTexts, v); }
std::string_view layout_align_content_text(LayoutAlignContent v) { return enum_text(kAlignContentTexts, v); }
LayoutJustify layout_justify_from(std::string_view t) { return enum_from<LayoutJustify>(kJustifyTexts, t); }
LayoutAlign layout_align_from(std::string_view t) { return enum_from<LayoutAlign>(kAlignTexts, t); }
LayoutAlignContent layout_align_content_from(std::string_view t) {
  return enum_from<LayoutAlignContent>(kAlignContentTexts, t);
}

// No value means manual ordering. A missing or non-string key counts as "manual", and a blank one
// has the same effect. The key " name " is stored as "name", and any direction other than exactly
// "desc" sorts ascending.
std::optional<LayoutSort> read_layout_sort(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* key = utils::json_member(value, "key");
  const std::string_view trimmed = trim(key && key->is_string() ? string_or_empty(key) : std::string_view("manual"));
  if (trimmed.empty() || trimmed == "manual") return std::nullopt;
  return LayoutSort{std::string(trimmed), string_or_empty(utils::json_member(value, "direction")) == "desc"};
}

// Builds a container from defaults overlaid with whatever the JSON holds.
LayoutContainer read_layout_container(const json& j) {
  LayoutContainer c;
  c.mode = layout_mode_from(string_or_empty(utils::json_member(j, "mode"))).value_or(LayoutMode::None);
  c.wrap = string_or_empty(utils::json_member(j, "wrap")) == "wrap";
  // The common gap is only the fallback for each axis: with gap 12 and gapX 4, the result is 4
  // across and 12 down.
  const float gap = utils::json_number_or(j, "gap", kDefaultLayoutGap);
  c.gap_x = utils::json_number_or(j, "gapX", gap);
  c.gap_y = utils::json_number_or(j, "gapY", gap);
  if (const json* padding = utils::json_member(j, "padding")) {
    // Present, with any value: missing sides copy other sides.
    const json empty = json::object();
    // A padding that is not an object is treated as an empty one, so all sides get the default and
    // paddingAll is not consulted. empty must live as long as p, which may refer to it.
    const json& p = padding->is_object() ? *padding : empty;
    // The order of these four lines matters, since each fallback reads a side set before it. With
    // top 8 and right 4, bottom becomes 8 and left becomes 4.
    c.padding_top = utils::json_number_or(p, "top", kDefaultLayoutPadding);
    c.padding_right = utils::json_number_or(p, "right", c.padding_top);
    c.padding_bottom = utils::json_number_or(p, "bottom", c.padding_top);
    c.padding_left = utils::json_number_or(p, "left", c.padding_right);
  } else {
    const float all = utils::json_number_or(j, "paddingAll", kDefaultLayoutPadding);
    c.padding_top = c.padding_right = c.padding_bottom = c.padding_left = all;
  }
  c.justify = layout_justify_from(string_or_empty(utils::json_member(j, "justify")));
  c.align = layout_align_from(string_or_empty(utils::json_member(j, "align")));
  c.align_content = layout_align_content_from(string_or_empty(utils::json_member(j, "alignContent")));
  c.grid_columns = count_of(utils::json_member(j, "gridColumns"));
  c.grid_rows = count_of(utils::json_member(j, "gridRows"));
  if (const json* sort = utils::json_member(j, "sort")) c.sort = read_layout_sort(*sort);
  return c;
}

// Writes every field, with null for an absent sort, which read_layout_container turns back into no
// sort.
json write_layout_container(const LayoutContainer& c) {
  json sort = nullptr;
  if (c.sort) sort = json{{"key", c.sort->key}, {"direction", c.sort->descending ? "desc" : "asc"}};
  return json{{"type", kLayoutKey},
              {"mode", c.mode == LayoutMode::Grid ? "grid" : "none"},
              {"wrap", c.wrap ? "wrap" : "no-wrap"},
              {"gap", utils::json_f32(c.gap_x)},
              {"gapX", utils::json_f32(c.gap_x)},
              {"gapY", utils::json_f32(c.gap_y)},
              {"padding",
               {{"top", utils::json_f32(c.padding_top)},
                {"right", utils::json_f32(c.padding_right)},
                {"bottom", utils::json_f32(c.padding_bottom)},
                {"left", utils::json_f32(c.padding_left)}}},
              {"justify", layout_justify_text(c.justify)},
              {"align", layout_align_text(c.align)},
              {"alignContent", layout_align_content_text(c.align_content)},
              {"gridColumns", c.grid_columns},
              {"gridRows", c.grid_rows},
              {"sort", std::move(sort)}};
}

// Accepts a bare number as pixels, so 120 means the same as an object with kind "px" and value
// 120. Anything that is neither number nor object gives the default length.
LayoutLength read_layout_length(const json* v) {
  if (v == nullptr) return {};
  if (v->is_number()) return {LayoutLengthKind::Px, utils::json_number_or(v, 0.0f)};
  if (!v->is_object()) return {};
  const std::string_view kind = string_or_empty(utils::json_member(*v, "kind"));
  const float value = utils::json_number_or(*v, "value", 0.0f);
  if (kind == "px") return {LayoutLengthKind::Px, value};
  if (kind == "percent") return {LayoutLengthKind::Percent, value};
  // An unknown or missing kind becomes Auto. The value is kept in memory, but write_layout_length
  // leaves it out for this kind.
  return {LayoutLengthKind::Auto, value};
}

json write_layout_length(const LayoutLength& l) {
  switch (l.kind) {
    case LayoutLengthKind::Px: return json{{"kind", "px"}, {"value", utils::json_f32(l.value)}};
    case LayoutLengthKind::Percent: return json{{"kind", "percent"}, {"value", utils::json_f32(l.value)}};
    case LayoutLengthKind::Auto: break;
  }
  return json{{"kind", "auto"}};
}

// An item without a usable container refers to itself, so container always holds an entity and the
// caller has to pass the one being read.
LayoutItem read_layout_item(const json& j, ecs::Entity self) {
  LayoutItem item;
  item.container = self;
  if (const json* c = utils::json_member(j, "container")) {
    if (auto bits = utils::json_unsigned(*c)) {
      if (auto e = ecs::Entity::from_bits(*bits)) item.container = *e;
    }
  }
  // Fractional numbers and strings are ignored and leave the default order.
  if (const json* o = utils::json_member(j, "order"); o && o->is_number_integer()) {
    // Unsigned values above the signed 64-bit maximum are rejected, because they have no
    // counterpart in the signed type used below.
    const bool fits = o->is_number_unsigned() ? o->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()
                                              : true;
    if (fits) {
      const auto wide = o->is_number_unsigned() ? static_cast<std::int64_t>(o->get<std::uint64_t>())
                                                : o->get<std::int64_t>();
      // Keeps the low 32 bits and reads them as signed: 4294967301 becomes 5 and 4294967295
      // becomes -1.
      item.order = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
    }
  }
  item.width = read_layout_length(utils::json_member(j, "width"));
  item.height = read_layout_length(utils::json_member(j, "height"));
  return item;
}

json write_layout_item(const LayoutItem& item) {
  return json{{"type", kLayoutItemKey},
              {"container", item.container.to_bits()},
              {"order", item.order},
              {"width", write_layout_length(item.width)},
              {"height", write_layout_length(item.height)}};
}

// Forces the fixed container depth, replacing any other z-index on the entity. The early return
// avoids a needless write when it is already in place.
void pin_container_z_index(core::World& world, ecs::Entity e) {
  const core::ZIndex wanted{kContainerZ, core::kNormalLayer};
  const auto* z = world.get<core::ZIndex>(e);
  if (z != nullptr && *z == wanted) return;
  (void)world.insert(e, wanted);
}

std::unique_ptr<core::ComponentFactory> make_layout_factory() { return std::make_unique<LayoutFactory>(); }
std::unique_ptr<core::ComponentFactory> make_layout_item_factory() { return std::make_unique<LayoutItemFactory>(); }

void register_layout_factories(core::ComponentRegistry& registry) {
  // Ownership of both factories passes to the registry.
  registry.register_component_factory(make_layout_factory());
  registry.register_component_factory(make_layout_item_factory());
}

}  // namespace tarvel::plugin_layout
