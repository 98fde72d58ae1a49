/*
 * Turns a selection event into SelectedElement records and answers the toolbar's questions about
 * them. The event is parsed once by selected_elements_from_event; the other functions take a
 * Selection, a non-owning span, so the vector behind it must outlive the call. Predicates and kind
 * readers tell which controls fit, and their answer feeds the property readers:
 * selection_stroke_kind gives the tool_id for selection_stroke_props, selection_media_kind the
 * kind for selection_file_info. Each property reader starts from a default-constructed record, so
 * changing a member default below often changes what a missing value yields.
 */
#pragma once
// What the selection toolbar shows, read from the selection snapshot. Readers never fail: a
// missing key, a value of another JSON type or an empty selection gives the default.
// Property readers look at the first element only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/desktop/state/selected_element.hpp"

namespace tarvel::desktop {

using Selection = std::span<const SelectedElement>;

// One record per entry of the selection event's "selection" array, in its order.
std::vector<SelectedElement> selected_elements_from_event(const nlohmann::json& event);
// A missing, fractional or negative id becomes 0, and a missing `ui` stays JSON null, which the
// readers treat like an object without keys.
SelectedElement selected_element_from_json(const nlohmann::json& entry);

struct SelectionFileInfo {
  std::string object_key;
  std::string url;
  std::string display_name;
  std::string url_template;
  std::string doc_id;
  std::string source_object_key;
  // Truncated from the JSON number with no lower bound, so it can be negative; page_count is kept
  // at 1 or more.
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  friend bool operator==(const SelectionFileInfo&, const SelectionFileInfo&) = default;
};

struct FlipCardModes {
  std::string orientation = "vertical";  // or "horizontal"
  bool has_image = false;
  std::string image_mode = "split";  // or "cover"
  friend bool operator==(const FlipCardModes&, const FlipCardModes&) = default;
};

// The two texts differ for the pen: its properties are read under "pen" but patched as
// "pen-element". Values from selection_stroke_kind view string literals, so they stay valid after
// the selection is gone.
struct StrokeKind {
  std::string_view tool_id;       // the `ui` key of the stroke's properties
  std::string_view element_type;  // the type patches are applied under
  friend bool operator==(const StrokeKind&, const StrokeKind&) = default;
};

struct StrokeProps {
  std::string color = "#1f1f1f";
  std::string pattern = "solid";
  std::string arrow = "none";
  std::string arrow_style = "triangle";
  std::string line_type = "straight";
  std::string joint = "sharp";
  // At least 1 once read. A highlighter without a thickness gets 20, not this default.
  std::int32_t thickness = 3;
  std::int32_t opacity = 40;  // percent
  friend bool operator==(const StrokeProps&, const StrokeProps&) = default;
};

struct TextProps {
  std::string font_id = "roboto";
  std::string alignment = "left";
  std::string vertical_align = "top";
  std::string color = "#333333";
  std::string bg_color = "none";
  std::string fill_color = "none";
  std::int32_t font_size = 16;
  float text_rotation = 0;
  float line_height = 1.2f;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool error = false;
  friend bool operator==(const TextProps&, const TextProps&) = default;
};

struct ShapeProps {
  std::string fill_color = "none";
  std::string stroke_color = "none";
  std::string stroke_style = "solid";
  std::string title_color = "#666666";
  std::string title_fill_color = "none";
  // Opacities in this record are taken as sent and only rounded, while StrokeProps::opacity is
  // scaled up from a fraction.
  std::int32_t fill_opacity = 100;
  std::int32_t stroke_opacity = 100;
  std::int32_t stroke_width = 2;
  std::int32_t title_fill_opacity = 100;
  friend bool operator==(const ShapeProps&, const ShapeProps&) = default;
};

struct LayoutSortProps {
  std::string key = "manual";
  std::string direction = "asc";
  // Not empty after selection_layout_props: two built-in entries fill in when the element offers
  // no usable key.
  std::vector<std::pair<std::string, std::string>> available;  // key, label
  friend bool operator==(const LayoutSortProps&, const LayoutSortProps&) = default;
};

struct MindMapProps {
  std::string shape = "rounded";
  std::string branch_color = "#7C5CFF";
  std::string direction = "horizontal";
  std::string connector_style = "curved";
  bool is_root = false;
  bool auto_layout = true;
  friend bool operator==(const MindMapProps&, const MindMapProps&) = default;
};

struct TaskCardTag {
  std::string id;
  std::string label;
  std::string color;
  friend bool operator==(const TaskCardTag&, const TaskCardTag&) = default;
};

struct TaskCardProps {
  std::vector<TaskCardTag> tags;
  std::string color = "#4C6FFF";
  std::string status;
  std::string assignee;
  std::string start_date;
  std::string end_date;
  friend bool operator==(const TaskCardProps&, const TaskCardProps&) = default;
};

// True when at least one element matches, so false for an empty selection. Only the type is
// compared; capabilities do not count here.
bool selection_has_type(Selection selection, std::string_view type);
bool selection_has_capability(Selection selection, std::string_view capability);
bool selection_is_all_text(Selection selection);
// These answer only for exactly one selected element.
bool selection_is_single_shape(Selection selection);
// One sticky note or stack, and its colour text (the note's default when it reports none).
bool selection_is_single_sticker(Selection selection);
std::string selection_sticker_color(Selection selection);
bool selection_is_single_layout(Selection selection);
bool selection_is_single_flip_card(Selection selection);
bool selection_is_single_task_card(Selection selection);
bool selection_is_single_mind_map_node(Selection selection);
// The returned view points at a string literal and does not depend on the selection's lifetime.
std::optional<std::string_view> selection_media_kind(Selection selection);
std::optional<StrokeKind> selection_stroke_kind(Selection selection);
std::optional<std::string> selection_link_url(Selection selection);

// Keeps the selection's order and length: duplicates stay, and an element whose id could not be
// read contributes 0.
std::vector<std::uint64_t> collect_selected_ids(Selection selection);

// The kind is not checked against the element; it decides which JSON object and which name key are
// read.
SelectionFileInfo selection_file_info(Selection selection, std::string_view media_kind);
FlipCardModes selection_flip_card_modes(Selection selection);
StrokeProps selection_stroke_props(Selection selection, std::string_view tool_id);
TextProps selection_text_props(Selection selection);
ShapeProps selection_shape_props(Selection selection);
LayoutSortProps selection_layout_props(Selection selection);
MindMapProps selection_mind_map_props(Selection selection);
TaskCardProps selection_task_card_props(Selection selection);

}  // namespace tarvel::desktop
