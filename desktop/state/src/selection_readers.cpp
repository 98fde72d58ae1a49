/*
 * Reads loosely typed JSON into plain records without throwing on a missing key or a wrong type.
 * The lookups are layered: member finds a key or gives a null pointer, the *_or helpers add the
 * type check and the fallback, and first_ui picks the object to read from the first selected
 * element. Because first_ui gives JSON null for an empty selection, the property readers need no
 * separate empty check to end up with defaults. References from member and first_ui point into the
 * selection's own JSON and must not outlive it.
 */
#include "tarvel/desktop/state/selection_readers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Static, so that first_ui can return a reference to it when there is nothing to point at.
const json& null_json() {
  static const json value;
  return value;
}

// The object check comes first because the JSON may be null, an array or a scalar. A key holding
// JSON null still gives a non-null pointer, so callers test the value's type as well.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The first element's `ui` sub-object of that key, or null.
const json& first_ui(Selection selection, std::string_view key) {
  if (selection.empty()) return null_json();
  const json* v = member(selection.front().ui, key);
  return v ? *v : null_json();
}
// The whole `ui` value, for elements that keep their properties at its top level instead of under
// a key.
const json& first_ui(Selection selection) { return selection.empty() ? null_json() : selection.front().ui; }

std::string string_or(const json& object, std::string_view key, std::string_view fallback) {
  const json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// Converting an out-of-range or NaN double to an integer is undefined behaviour in C++, so both
// limits and NaN are handled before the cast. For example, 3e9 becomes 2147483647.
std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Accepts integers and fractions alike; a number written as a string counts as missing.
std::optional<double> number(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Rounded half away from zero, saturated, NaN as 0.
std::int32_t rounded_or(const json& object, std::string_view key, std::int32_t fallback) {
  const auto v = number(object, key);
  return v ? saturate(std::round(*v)) : fallback;
}

// Drops the fraction toward zero: 2.9 gives 2 and -0.5 gives 0, where rounded_or would give 3 and
// -1.
std::int32_t truncated_or(const json& object, std::string_view key, std::int32_t fallback) {
  const auto v = number(object, key);
  return v ? saturate(std::trunc(*v)) : fallback;
}

float float_or(const json& object, std::string_view key, float fallback) {
  const auto v = number(object, key);
  return v ? static_cast<float>(*v) : fallback;
}

// Only a JSON boolean counts; 0, 1 or "true" give the fallback.
bool bool_or(const json& object, std::string_view key, bool fallback) {
  const json* v = member(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Types are short: their sizes, then a loop over their letters, beat calling memcmp.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// An element is of a kind by its type or by listing the kind as a capability, so an element of
// another type that lists "shape" passes as a shape.
bool is_kind(const SelectedElement& e, std::string_view kind) {
  return same(e.entity_type, kind) || e.capabilities.contains(kind);
}

}  // namespace

SelectedElement selected_element_from_json(const json& entry) {
  SelectedElement e;
  if (const json* id = member(entry, "id"); id && id->is_number_integer()) {
    // A signed value must be non-negative before it is read as unsigned, or -1 would wrap to a
    // huge id. Rejected ids stay 0.
    if (id->is_number_unsigned() || id->get<std::int64_t>() >= 0) e.id = id->get<std::uint64_t>();
  }
  e.entity_type = string_or(entry, "entity_type", "");
  if (const json* caps = member(entry, "capabilities"); caps && caps->is_array())
    for (const json& c : *caps)
      if (c.is_string()) e.capabilities.push_back(c.get_ref<const std::string&>());
  // Copied whole, so the record does not depend on the event's JSON after parsing.
  if (const json* ui = member(entry, "ui")) e.ui = *ui;
  e.locked = bool_or(entry, "locked", false);
  return e;
}

std::vector<SelectedElement> selected_elements_from_event(const json& event) {
  std::vector<SelectedElement> out;
  if (const json* list = member(event, "selection"); list && list->is_array()) {
    out.reserve(list->size());
    // A malformed entry still yields a default record, which keeps positions and count equal to
    // the event's array.
    for (const json& entry : *list) out.push_back(selected_element_from_json(entry));
  }
  return out;
}

bool selection_has_type(Selection selection, std::string_view type) {
  return std::ranges::any_of(selection, [&](const SelectedElement& e) { return same(e.entity_type, type); });
}

bool selection_has_capability(Selection selection, std::string_view capability) {
  return std::ranges::any_of(selection, [&](const SelectedElement& e) { return e.capabilities.contains(capability); });
}

bool selection_is_all_text(Selection selection) {
  using namespace std::string_view_literals;
  // all_of is true for an empty range, hence the separate empty check.
  return !selection.empty() && std::ranges::all_of(selection, [](const SelectedElement& e) {
    const std::string_view type = e.entity_type;
    return same(type, "text"sv) || same(type, "table-cell"sv) || e.capabilities.contains("text"sv);
  });
}

bool selection_is_single_shape(Selection selection) {
  return selection.size() == 1 && (is_kind(selection[0], "shape") || is_kind(selection[0], "frame"));
}
bool selection_is_single_sticker(Selection selection) {
  return selection.size() == 1 && is_kind(selection[0], "sticker");
}
// Checks neither the count nor the type: it reads the first element, and an empty selection gives
// the default colour.
std::string selection_sticker_color(Selection selection) {
  return string_or(first_ui(selection), "fillColor", "#FFF7AE");
}
bool selection_is_single_layout(Selection selection) {
  return selection.size() == 1 && is_kind(selection[0], "layout");
}
// Compares the type alone, unlike the shape, sticker and layout checks: a "flip-card" capability
// is not enough.
bool selection_is_single_flip_card(Selection selection) {
  return selection.size() == 1 && selection[0].entity_type == "flip-card";
}
bool selection_is_single_task_card(Selection selection) {
  return selection.size() == 1 && selection[0].entity_type == "task-card";
}
bool selection_is_single_mind_map_node(Selection selection) {
  return selection.size() == 1 && selection[0].entity_type == "mindmap-node";
}

std::optional<std::string_view> selection_media_kind(Selection selection) {
  if (selection.size() != 1) return std::nullopt;
  for (std::string_view kind : {"pdf", "video", "audio", "image", "file"})
    if (selection[0].entity_type == kind) return kind;
  return std::nullopt;
}

// Matches on the type alone. The tool_id found is also the `ui` key that selection_stroke_props
// reads.
std::optional<StrokeKind> selection_stroke_kind(Selection selection) {
  if (selection.size() != 1) return std::nullopt;
  static constexpr StrokeKind kinds[] = {
      {"line", "line"}, {"pen", "pen-element"}, {"highlighter", "highlighter"}, {"freedraw", "freedraw"}};
  for (const StrokeKind& k : kinds)
    if (selection[0].entity_type == k.tool_id) return k;
  return std::nullopt;
}

std::optional<std::string> selection_link_url(Selection selection) {
  if (selection.size() != 1) return std::nullopt;
  // Two lookups, `ui.link` and then its `url`; a missing link gives JSON null, in which member
  // finds nothing. An empty url string is still returned as a value.
  const json* url = member(first_ui(selection, "link"), "url");
  if (!url || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

std::vector<std::uint64_t> collect_selected_ids(Selection selection) {
  std::vector<std::uint64_t> ids(selection.size());
  for (std::size_t i = 0; i < selection.size(); ++i) ids[i] = selection[i].id;
  return ids;
}

SelectionFileInfo selection_file_info(Selection selection, std::string_view media_kind) {
  SelectionFileInfo info;
  if (selection.empty()) return info;
  // A PDF keeps its data under `ui.pdf`; the other kinds keep theirs directly in `ui`.
  const json& source = media_kind == "pdf" ? first_ui(selection, "pdf") : first_ui(selection);
  if (media_kind == "file") {
    // A plain file without a name keeps an empty display name, while the branches below substitute
    // one.
    info.display_name = string_or(source, "fileName", "");
  } else if (media_kind == "pdf") {
    info.display_name = string_or(source, "sourceName", "");
    if (info.display_name.empty()) info.display_name = "document.pdf";
  } else {
    info.display_name = string_or(source, "filename", "");
    // Falls back to the kind itself, so an unnamed picture is shown as "image".
    if (info.display_name.empty()) info.display_name = std::string(media_kind);
  }
  info.object_key = string_or(source, "object_key", "");
  info.url = string_or(source, "url", "");
  info.url_template = string_or(source, "urlTemplate", "");
  info.doc_id = string_or(source, "docId", "");
  info.source_object_key = string_or(source, "sourceObjectKey", "");
  info.page_index = truncated_or(source, "pageIndex", 0);
  // A missing, zero or negative count becomes 1; 3.7 becomes 3.
  info.page_count = std::max(truncated_or(source, "pageCount", 0), 1);
  return info;
}

FlipCardModes selection_flip_card_modes(Selection selection) {
  FlipCardModes modes;
  const json& ui = first_ui(selection);
  // Any text other than "horizontal" leaves the default "vertical".
  if (string_or(ui, "orientation", "") == "horizontal") modes.orientation = "horizontal";
  const json* image = member(ui, "image");
  // The key may be present with JSON null, which means no image.
  modes.has_image = image && !image->is_null();
  std::string mode;
  // A string `imageMode` wins even when its text is unknown; the image's own `mode` is consulted
  // only when `imageMode` is missing or not a string.
  if (const json* m = member(ui, "imageMode"); m && m->is_string()) {
    mode = m->get<std::string>();
  } else if (image) {
    mode = string_or(*image, "mode", "");
  }
  // Reduces every other text, the empty one included, to "split".
  modes.image_mode = mode == "cover" ? "cover" : "split";
  return modes;
}

StrokeProps selection_stroke_props(Selection selection, std::string_view tool_id) {
  StrokeProps p;
  const json& src = first_ui(selection, tool_id);
  p.color = string_or(src, "color", p.color);
  if (const auto t = number(src, "thickness")) {
    // Rounding can reach 0, so the floor is applied afterwards: 0.3 rounds to 0 and becomes 1.
    p.thickness = std::max(saturate(std::round(*t)), 1);
  } else {
    p.thickness = tool_id == "highlighter" ? 20 : 3;
  }
  // The JSON holds a fraction and the record a percentage: 0.25 gives 25, and 1.7 gives 170,
  // clamped to 100. Without a number the default of 40 stays.
  if (const auto o = number(src, "opacity")) p.opacity = std::clamp(saturate(std::round(*o * 100.0)), 0, 100);
  p.pattern = string_or(src, "pattern", p.pattern);
  p.arrow = string_or(src, "arrow", p.arrow);
  p.arrow_style = string_or(src, "arrowStyle", p.arrow_style);
  p.line_type = string_or(src, "lineType", p.line_type);
  p.joint = string_or(src, "joint", p.joint);
  return p;
}

TextProps selection_text_props(Selection selection) {
  TextProps p;
  const json& src = first_ui(selection, "text");
  p.font_id = string_or(src, "fontId", p.font_id);
  // Rounded but not limited to a range: 15.5 gives 16, and a zero or negative size passes through.
  p.font_size = rounded_or(src, "fontSize", p.font_size);
  p.alignment = string_or(src, "alignment", p.alignment);
  p.vertical_align = string_or(src, "verticalAlign", p.vertical_align);
  p.text_rotation = float_or(src, "textRotation", p.text_rotation);
  p.line_height = float_or(src, "lineHeight", p.line_height);
  p.color = string_or(src, "color", p.color);
  p.bg_color = string_or(src, "bgColor", p.bg_color);
  p.fill_color = string_or(src, "fillColor", p.fill_color);
  p.bold = bool_or(src, "bold", false);
  p.italic = bool_or(src, "italic", false);
  p.underline = bool_or(src, "underline", false);
  p.strikethrough = bool_or(src, "strikethrough", false);
  p.error = bool_or(src, "error", false);
  return p;
}

ShapeProps selection_shape_props(Selection selection) {
  ShapeProps p;
  const json& src = first_ui(selection, "shape");
  p.fill_color = string_or(src, "fillColor", p.fill_color);
  p.fill_opacity = rounded_or(src, "fillOpacity", p.fill_opacity);
  p.stroke_color = string_or(src, "strokeColor", p.stroke_color);
  p.stroke_opacity = rounded_or(src, "strokeOpacity", p.stroke_opacity);
  // The clamp follows the rounding, so 0.4 gives 1 and 35 gives 20. The opacities around it are
  // not clamped.
  p.stroke_width = std::clamp(rounded_or(src, "strokeWidth", p.stroke_width), 1, 20);
  p.stroke_style = string_or(src, "strokeStyle", p.stroke_style);
  p.title_color = string_or(src, "titleColor", p.title_color);
  p.title_fill_color = string_or(src, "titleFillColor", p.title_fill_color);
  p.title_fill_opacity = rounded_or(src, "titleFillOpacity", p.title_fill_opacity);
  return p;
}

LayoutSortProps selection_layout_props(Selection selection) {
  LayoutSortProps p;
  const json& layout = first_ui(selection, "layout");
  if (const json* sort = member(layout, "sort")) {
    // An empty key counts as missing and leaves "manual".
    if (const json* key = member(*sort, "key"); key && key->is_string() && !key->get_ref<const std::string&>().empty())
      p.key = key->get<std::string>();
    // Only an exact "desc" changes the direction; anything else stays "asc".
    if (string_or(*sort, "direction", "") == "desc") p.direction = "desc";
  }
  if (const json* keys = member(layout, "availableSortKeys"); keys && keys->is_array()) {
    for (const json& item : *keys) {
      const json* key = member(item, "key");
      // Entries without a usable key are skipped one by one, and the rest of the list is still
      // read.
      if (!key || !key->is_string() || key->get_ref<const std::string&>().empty()) continue;
      std::string k = key->get<std::string>();
      // The label falls back to the key, so it has to be built before the next line moves the key
      // away.
      std::string label = string_or(item, "label", k);
      p.available.emplace_back(std::move(k), std::move(label));
    }
  }
  // Also reached when the array was present but every entry was skipped.
  if (p.available.empty()) p.available = {{"manual", "Manual"}, {"added_to_layout", "Added To Layout"}};
  return p;
}

MindMapProps selection_mind_map_props(Selection selection) {
  MindMapProps p;
  const json& src = first_ui(selection, "mindmap");
  p.shape = string_or(src, "shape", p.shape);
  p.branch_color = string_or(src, "branchColor", p.branch_color);
  p.is_root = bool_or(src, "isRoot", false);
  p.direction = string_or(src, "direction", p.direction);
  // The JSON key is `auto`, and layout counts as automatic unless it is explicitly false.
  p.auto_layout = bool_or(src, "auto", true);
  p.connector_style = string_or(src, "connectorStyle", p.connector_style);
  return p;
}

TaskCardProps selection_task_card_props(Selection selection) {
  TaskCardProps p;
  const json& ui = first_ui(selection);
  if (const json* tags = member(ui, "tags"); tags && tags->is_array()) {
    for (const json& t : *tags) {
      const json* id = member(t, "id");
      const json* label = member(t, "label");
      // A tag needs both id and label as strings, though either may be empty. A missing colour
      // does not drop the tag; it gets a default instead.
      if (!id || !id->is_string() || !label || !label->is_string()) continue;
      p.tags.push_back({id->get<std::string>(), label->get<std::string>(), string_or(t, "color", "#64748B")});
    }
  }
  p.color = string_or(ui, "color", p.color);
  // Status, assignee and dates are passed on as text without parsing; an empty string stands for a
  // missing value.
  p.status = string_or(ui, "status", "");
  p.assignee = string_or(ui, "assignee", "");
  p.start_date = string_or(ui, "startDate", "");
  p.end_date = string_or(ui, "endDate", "");
  return p;
}

}  // namespace tarvel::desktop
