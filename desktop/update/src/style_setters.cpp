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

void apply_to_all(const AppState& state, std::string_view element_type, json patch) {
  if (!state.selection) return;
  const auto ids = collect_selected_ids(*state.selection);
  patch_selected_elements(element_type, ids, std::move(patch));
}

json rgba_json(std::string_view color) {
  const ColorValue c = hex_to_rgba(color);
  return json::array({c.r, c.g, c.b, 1.0});
}

json text_format(std::string_view format, json value) { return json{{"format", format}, {"value", std::move(value)}}; }

void set_font_size(AppState& state, std::int32_t size) {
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
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{1} << 32) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void set_line_height(AppState& state, double value) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f", value);
  state.line_height_input = shown;
  apply_text_props(state, text_format("lineHeight", json{{"value", value}}));
}

void font_size_input_changed(AppState& state, const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  state.font_size_input = std::move(digits);
}

void line_height_input_changed(AppState& state, const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (c == ',') c = '.';
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  }
  state.line_height_input = std::move(kept);
}

template <class P>
auto take(Message& message) -> P& {
  return message.get<P>();
}

}  // namespace

void apply_shape_props(const AppState& state, json patch) {
  if (!state.selection) return;
  const bool frame = std::ranges::any_of(*state.selection, [](const SelectedElement& e) {
    return e.entity_type == "frame" || std::ranges::find(e.capabilities, "frame") != e.capabilities.end();
  });
  apply_to_all(state, frame ? "frame" : "shape", std::move(patch));
}

void apply_text_props(const AppState& state, json patch) { apply_to_all(state, "text", std::move(patch)); }
void apply_layout_props(const AppState& state, json patch) { apply_to_all(state, "layout", std::move(patch)); }
void apply_mind_map_props(const AppState& state, json patch) { apply_to_all(state, "mindmap-node", std::move(patch)); }
void apply_task_card_props(const AppState& state, json patch) { apply_to_all(state, "task-card", std::move(patch)); }

void apply_stroke_props(const AppState& state, json patch) {
  if (!state.selection) return;
  const auto kind = selection_stroke_kind(*state.selection);
  if (!kind) return;
  const std::uint64_t id = state.selection->front().id;
  patch_selected_elements(kind->element_type, std::span(&id, 1), std::move(patch));
}

void apply_color_to_selection(const AppState& state, std::string_view color) {
  if (!state.open_popup) return;
  const std::string_view popup = *state.open_popup;
  if (popup == "fill") return apply_shape_props(state, json{{"fillColor", color}});
  if (popup == "stroke") return apply_shape_props(state, json{{"strokeColor", color}});
  if (popup == "text-color") return apply_text_props(state, text_format("textColor", json{{"color", rgba_json(color)}}));
  if (popup == "text-bg") return apply_text_props(state, text_format("bgColor", json{{"color", rgba_json(color)}}));
  if (popup == "text-fill") return apply_text_props(state, text_format("fillColor", json{{"color", rgba_json(color)}}));
  if (popup == "line-color" || popup == "pen" || popup == "highlighter" || popup == "freedraw")
    return apply_stroke_props(state, json{{"color", color}});
  if (popup == "tc-color") return apply_task_card_props(state, json{{"color", color}});
}

AppTask update_style_setters(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::SetNodeShape: apply_mind_map_props(state, {{"shape", take<Message::SetNodeShape>(message).shape}}); break;
    case K::SetBranchColor:
      apply_mind_map_props(state, {{"branchColor", take<Message::SetBranchColor>(message).color}});
      break;
    case K::SetMindMapDirection:
      apply_mind_map_props(state, {{"direction", take<Message::SetMindMapDirection>(message).direction}});
      break;
    case K::SetMindMapAuto: apply_mind_map_props(state, {{"auto", take<Message::SetMindMapAuto>(message).value}}); break;
    case K::SetConnectorStyle:
      apply_mind_map_props(state, {{"connectorStyle", take<Message::SetConnectorStyle>(message).style}});
      break;
    case K::SetFillColor: apply_shape_props(state, {{"fillColor", take<Message::SetFillColor>(message).color}}); break;
    case K::SetFillOpacity:
      apply_shape_props(state, {{"fillOpacity", take<Message::SetFillOpacity>(message).value}});
      break;
    case K::SetStrokeColor:
      apply_shape_props(state, {{"strokeColor", take<Message::SetStrokeColor>(message).color}});
      break;
    case K::SetStrokeWidth:
      apply_shape_props(state, {{"strokeWidth", take<Message::SetStrokeWidth>(message).value}});
      break;
    case K::SetStrokeOpacity:
      apply_shape_props(state, {{"strokeOpacity", take<Message::SetStrokeOpacity>(message).value}});
      break;
    case K::SetStrokeStyle:
      apply_shape_props(state, {{"strokeStyle", take<Message::SetStrokeStyle>(message).style}});
      break;
    case K::SetTitleColor: apply_shape_props(state, {{"titleColor", take<Message::SetTitleColor>(message).color}}); break;
    case K::SetTitleFillColor:
      apply_shape_props(state, {{"titleFillColor", take<Message::SetTitleFillColor>(message).color}});
      break;
    case K::SetTitleFillOpacity:
      apply_shape_props(state, {{"titleFillOpacity", take<Message::SetTitleFillOpacity>(message).value}});
      break;
    case K::ToggleTextStyle: apply_text_props(state, {{"format", take<Message::ToggleTextStyle>(message).format}}); break;
    case K::SetTextAlign:
      apply_text_props(state, text_format("alignment", {{"value", take<Message::SetTextAlign>(message).align}}));
      break;
    case K::SetFontSize: set_font_size(state, take<Message::SetFontSize>(message).value); break;
    case K::SetTextColor:
      apply_text_props(state, text_format("textColor", color_option_to_json(take<Message::SetTextColor>(message).color)));
      break;
    case K::SetFontFamily:
      apply_text_props(state, text_format("font", {{"fontId", take<Message::SetFontFamily>(message).font_id}}));
      break;
    case K::SetVerticalAlign:
      apply_text_props(state, text_format("verticalAlign", {{"value", take<Message::SetVerticalAlign>(message).align}}));
      break;
    case K::SetTextRotation:
      apply_text_props(state, text_format("textRotation", {{"value", take<Message::SetTextRotation>(message).degrees}}));
      break;
    case K::SetLineHeight: set_line_height(state, take<Message::SetLineHeight>(message).value); break;
    case K::ToggleListStyle: apply_text_props(state, {{"format", take<Message::ToggleListStyle>(message).style}}); break;
    case K::FontSizeInputChanged:
      font_size_input_changed(state, take<Message::FontSizeInputChanged>(message).text);
      break;
    case K::SubmitFontSizeInput:
      if (const auto size = parse_i32(state.font_size_input)) set_font_size(state, *size);
      break;
    case K::LineHeightInputChanged:
      line_height_input_changed(state, take<Message::LineHeightInputChanged>(message).text);
      break;
    case K::SubmitLineHeightInput:
      if (const auto value = parse_decimal(state.line_height_input)) set_line_height(state, std::clamp(*value, 0.5, 4.0));
      break;
    case K::SetTextBgColor:
      apply_text_props(state, text_format("bgColor", color_option_to_json(take<Message::SetTextBgColor>(message).color)));
      break;
    case K::SetTextFillColor:
      apply_text_props(state,
                       text_format("fillColor", color_option_to_json(take<Message::SetTextFillColor>(message).color)));
      break;
    case K::SetLineColor: apply_stroke_props(state, {{"color", take<Message::SetLineColor>(message).color}}); break;
    case K::SetThickness: apply_stroke_props(state, {{"thickness", take<Message::SetThickness>(message).value}}); break;
    case K::SetOpacity: apply_stroke_props(state, {{"opacity", take<Message::SetOpacity>(message).value}}); break;
    case K::SetLinePattern:
      apply_stroke_props(state, {{"pattern", take<Message::SetLinePattern>(message).pattern}});
      break;
    case K::SetArrow: apply_stroke_props(state, {{"arrow", take<Message::SetArrow>(message).arrow}}); break;
    case K::SetArrowStyle:
      apply_stroke_props(state, {{"arrowStyle", take<Message::SetArrowStyle>(message).style}});
      break;
    case K::SetLineType: apply_stroke_props(state, {{"lineType", take<Message::SetLineType>(message).type}}); break;
    case K::SetJoint: apply_stroke_props(state, {{"joint", take<Message::SetJoint>(message).joint}}); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
