// The selection toolbar's style controls: each builds one patch for the selected elements.
#include <algorithm>
#include <charconv>
#include <optional>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "board_ops.hpp"
#include "families.hpp"
#include "style_appliers.hpp"
#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Turns style messages and picked colours into JSON patches for the selected board elements. A
// message enters at update_style_setters, which picks an applier by property family; a colour
// picked in a popup enters at apply_color_to_selection and reaches the same appliers. The appliers
// pair an element type with the collected ids and hand both to patch_selected_elements; a missing
// selection ends the path there. Font size and line height also keep their typed text in the
// state: the change messages filter it, and the submit messages parse it, clamp it and write the
// accepted value back.
void apply_to_all(const AppState& state, std::string_view element_type, json patch) {
  if (!state.selection) return;
  const auto ids = collect_selected_ids(*state.selection);
  patch_selected_elements(element_type, ids, std::move(patch));
}

json rgba_json(std::string_view color) {
  const ColorValue c = hex_to_rgba(color);
  // The alpha is fixed at 1.0, so a text colour picked in a popup goes out opaque.
  return json::array({c.r, c.g, c.b, 1.0});
}

// The envelope of text formats that carry a value: size 14 becomes {"format": "fontSize", "value":
// {"size": 14}}.
json text_format(std::string_view format, json value) { return json{{"format", format}, {"value", std::move(value)}}; }

void set_font_size(AppState& state, std::int32_t size) {
  // Clamped before both uses, so the field and the patch agree: a size of 500 shows "400" and
  // sends 400.
  size = std::clamp(size, 4, 400);
  state.font_size_input = std::to_string(size);
  apply_text_props(state, text_format("fontSize", json{{"size", size}}));
}

// An optional sign, then at least one digit and nothing else, within 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as an empty text; the loop below would let both through as 0.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stops long input before the 64-bit value can overflow. What passes is at most 2^32, so the
    // next multiplication by ten stays near 43 billion; the exact 32-bit limits are tested after
    // the sign is known.
    if (value > std::int64_t{1} << 32) return std::nullopt;
  }
  if (negative) value = -value;
  // Tested after the sign is applied because the range is lopsided: "-2147483648" is accepted,
  // "2147483648" is not.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  // from_chars ignores the locale and reads a dot as the decimal separator, which is why the input
  // handler turns commas into dots.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "1.2.3" stops after "1.2" with no error set, and the end test
  // is what rejects it.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void set_line_height(AppState& state, double value) {
  char shown[32];
  // The field is rounded to one decimal while the patch keeps the full value: 1.26 shows "1.3" and
  // sends 1.26. Submitting the field again therefore sends 1.3.
  std::snprintf(shown, sizeof shown, "%.1f", value);
  state.line_height_input = shown;
  apply_text_props(state, text_format("lineHeight", json{{"value", value}}));
}

// Drops everything but digits while the user types, so "14px" becomes "14". The range is left to
// the submit, since a half-typed size such as "1" on the way to "16" must stay in the field.
void font_size_input_changed(AppState& state, const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  state.font_size_input = std::move(digits);
}

void line_height_input_changed(AppState& state, const std::string& text) {
  std::string kept;
  for (char c : text) {
    // A decimal comma is accepted as a dot, so "1,5" becomes "1.5". Several dots may remain here;
    // parse_decimal refuses such a text on submit.
    if (c == ',') c = '.';
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  }
  state.line_height_input = std::move(kept);
}

}  // namespace

void apply_shape_props_to(const std::vector<SelectedElement>& selection, json patch) {
  // One frame is enough to send the whole list as "frame", whether it shows in the entity type or
  // in the capabilities. The list is a parameter so that apply_fill_color can pass only part of
  // the selection.
  const bool frame = std::ranges::any_of(selection, [](const SelectedElement& e) {
    return e.entity_type == "frame" || e.capabilities.contains("frame");
  });
  patch_selected_elements(frame ? "frame" : "shape", collect_selected_ids(selection), std::move(patch));
}

void apply_shape_props(const AppState& state, json patch) {
  if (state.selection) apply_shape_props_to(*state.selection, std::move(patch));
}

// A sticky note's or stack's colour is its own plugin's: the shape patch would leave the
// note's stored "color" as it was. The other selected elements keep the shape route.
void apply_fill_color(const AppState& state, std::string_view color) {
  if (!state.selection) return;
  const auto sticker = [](const SelectedElement& e) {
    return e.entity_type == "sticker" || e.entity_type == "sticker-stack";
  };
  // The split keeps the selection's order within each group. With two notes and a rectangle
  // selected, the notes get one "sticker" patch and the rectangle a separate "shape" patch.
  std::vector<SelectedElement> notes;
  std::vector<SelectedElement> others;
  for (const SelectedElement& e : *state.selection) (sticker(e) ? notes : others).push_back(e);
  // Without notes there is nothing to split, and the whole selection takes the ordinary shape
  // route.
  if (notes.empty()) return apply_shape_props(state, json{{"fillColor", color}});
  const auto ids = collect_selected_ids(notes);
  patch_selected_elements("sticker", ids, json{{"fillColor", color}});
  // Skipped when only notes are selected, so no shape patch goes out with an empty id list.
  if (!others.empty()) apply_shape_props_to(others, json{{"fillColor", color}});
}

// These four differ only in the element type they name. The ids are those of the entire selection,
// with no filtering by type here.
void apply_text_props(const AppState& state, json patch) { apply_to_all(state, "text", std::move(patch)); }
void apply_layout_props(const AppState& state, json patch) { apply_to_all(state, "layout", std::move(patch)); }
void apply_mind_map_props(const AppState& state, json patch) { apply_to_all(state, "mindmap-node", std::move(patch)); }
void apply_task_card_props(const AppState& state, json patch) { apply_to_all(state, "task-card", std::move(patch)); }

void apply_stroke_props(const AppState& state, json patch) {
  if (!state.selection) return;
  const auto kind = selection_stroke_kind(*state.selection);
  // No stroke kind means the patch is dropped. The test must stay ahead of front(), which is
  // undefined on an empty selection.
  if (!kind) return;
  const std::uint64_t id = state.selection->front().id;
  // The element type comes from the stroke kind found, not from a fixed name. The span points at
  // the local id, so it is valid only until this function returns.
  patch_selected_elements(kind->element_type, std::span(&id, 1), std::move(patch));
}

void apply_color_to_selection(const AppState& state, std::string_view color) {
  // The open popup alone decides which property the colour goes to; with none open, or with a name
  // not listed below, the colour is dropped.
  if (!state.open_popup) return;
  const std::string_view popup = *state.open_popup;
  if (popup == "fill") return apply_fill_color(state, color);
  if (popup == "stroke") return apply_shape_props(state, json{{"strokeColor", color}});
  // The text formats take the colour as an array of components, unlike the fill, stroke and line
  // patches, which pass the string on as it came.
  if (popup == "text-color") return apply_text_props(state, text_format("textColor", json{{"color", rgba_json(color)}}));
  if (popup == "text-bg") return apply_text_props(state, text_format("bgColor", json{{"color", rgba_json(color)}}));
  if (popup == "text-fill") return apply_text_props(state, text_format("fillColor", json{{"color", rgba_json(color)}}));
  // The four stroke popups share one patch, because apply_stroke_props works out the element type
  // from the selection itself.
  if (popup == "line-color" || popup == "pen" || popup == "highlighter" || popup == "freedraw")
    return apply_stroke_props(state, json{{"color", color}});
  if (popup == "tc-color") return apply_task_card_props(state, json{{"color", color}});
}

AppTask update_style_setters(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    // The doubled braces make a JSON object with one key: nlohmann::json reads a list as an object
    // when each item is a pair that starts with a string.
    case K::SetNodeShape: apply_mind_map_props(state, {{"shape", message.get<Message::SetNodeShape>().shape}}); break;
    case K::SetBranchColor:
      apply_mind_map_props(state, {{"branchColor", message.get<Message::SetBranchColor>().color}});
      break;
    case K::SetMindMapDirection:
      apply_mind_map_props(state, {{"direction", message.get<Message::SetMindMapDirection>().direction}});
      break;
    case K::SetMindMapAuto: apply_mind_map_props(state, {{"auto", message.get<Message::SetMindMapAuto>().value}}); break;
    case K::SetConnectorStyle:
      apply_mind_map_props(state, {{"connectorStyle", message.get<Message::SetConnectorStyle>().style}});
      break;
    // Must go through apply_fill_color, not apply_shape_props as the other shape properties do, or
    // sticky notes would miss their own patch.
    case K::SetFillColor: apply_fill_color(state, message.get<Message::SetFillColor>().color); break;
    case K::SetFillOpacity:
      apply_shape_props(state, {{"fillOpacity", message.get<Message::SetFillOpacity>().value}});
      break;
    case K::SetStrokeColor:
      apply_shape_props(state, {{"strokeColor", message.get<Message::SetStrokeColor>().color}});
      break;
    case K::SetStrokeWidth:
      apply_shape_props(state, {{"strokeWidth", message.get<Message::SetStrokeWidth>().value}});
      break;
    case K::SetStrokeOpacity:
      apply_shape_props(state, {{"strokeOpacity", message.get<Message::SetStrokeOpacity>().value}});
      break;
    case K::SetStrokeStyle:
      apply_shape_props(state, {{"strokeStyle", message.get<Message::SetStrokeStyle>().style}});
      break;
    case K::SetTitleColor: apply_shape_props(state, {{"titleColor", message.get<Message::SetTitleColor>().color}}); break;
    case K::SetTitleFillColor:
      apply_shape_props(state, {{"titleFillColor", message.get<Message::SetTitleFillColor>().color}});
      break;
    case K::SetTitleFillOpacity:
      apply_shape_props(state, {{"titleFillOpacity", message.get<Message::SetTitleFillOpacity>().value}});
      break;
    // A toggle sends the format name alone, with no "value" key; the list styles below do the
    // same.
    case K::ToggleTextStyle: apply_text_props(state, {{"format", message.get<Message::ToggleTextStyle>().format}}); break;
    case K::SetTextAlign:
      apply_text_props(state, text_format("alignment", {{"value", message.get<Message::SetTextAlign>().align}}));
      break;
    case K::SetFontSize: set_font_size(state, message.get<Message::SetFontSize>().value); break;
    case K::SetTextColor:
      apply_text_props(state, text_format("textColor", color_option_to_json(message.get<Message::SetTextColor>().color)));
      break;
    case K::SetFontFamily:
      apply_text_props(state, text_format("font", {{"fontId", message.get<Message::SetFontFamily>().font_id}}));
      break;
    case K::SetVerticalAlign:
      apply_text_props(state, text_format("verticalAlign", {{"value", message.get<Message::SetVerticalAlign>().align}}));
      break;
    case K::SetTextRotation:
      apply_text_props(state, text_format("textRotation", {{"value", message.get<Message::SetTextRotation>().degrees}}));
      break;
    case K::SetLineHeight: set_line_height(state, message.get<Message::SetLineHeight>().value); break;
    case K::ToggleListStyle: apply_text_props(state, {{"format", message.get<Message::ToggleListStyle>().style}}); break;
    case K::FontSizeInputChanged:
      font_size_input_changed(state, message.get<Message::FontSizeInputChanged>().text);
      break;
    case K::SubmitFontSizeInput:
      // Text that does not parse, such as an empty field, changes neither the elements nor the
      // field. A parsed size takes the same clamped path as SetFontSize.
      if (const auto size = parse_i32(state.font_size_input)) set_font_size(state, *size);
      break;
    case K::LineHeightInputChanged:
      line_height_input_changed(state, message.get<Message::LineHeightInputChanged>().text);
      break;
    case K::SubmitLineHeightInput:
      // Clamped before the call so that the field shows what was applied: "9" sends 4.0 and
      // rewrites the field as "4.0".
      if (const auto value = parse_decimal(state.line_height_input)) set_line_height(state, std::clamp(*value, 0.5, 4.0));
      break;
    case K::SetTextBgColor:
      apply_text_props(state, text_format("bgColor", color_option_to_json(message.get<Message::SetTextBgColor>().color)));
      break;
    case K::SetTextFillColor:
      apply_text_props(state,
                       text_format("fillColor", color_option_to_json(message.get<Message::SetTextFillColor>().color)));
      break;
    // From here on the patches concern strokes and are dropped unless apply_stroke_props finds a
    // stroke kind for the selection.
    case K::SetLineColor: apply_stroke_props(state, {{"color", message.get<Message::SetLineColor>().color}}); break;
    case K::SetThickness: apply_stroke_props(state, {{"thickness", message.get<Message::SetThickness>().value}}); break;
    case K::SetOpacity: apply_stroke_props(state, {{"opacity", message.get<Message::SetOpacity>().value}}); break;
    case K::SetLinePattern:
      apply_stroke_props(state, {{"pattern", message.get<Message::SetLinePattern>().pattern}});
      break;
    case K::SetArrow: apply_stroke_props(state, {{"arrow", message.get<Message::SetArrow>().arrow}}); break;
    case K::SetArrowStyle:
      apply_stroke_props(state, {{"arrowStyle", message.get<Message::SetArrowStyle>().style}});
      break;
    case K::SetLineType: apply_stroke_props(state, {{"lineType", message.get<Message::SetLineType>().type}}); break;
    case K::SetJoint: apply_stroke_props(state, {{"joint", message.get<Message::SetJoint>().joint}}); break;
    // Other message kinds pass through without effect.
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
