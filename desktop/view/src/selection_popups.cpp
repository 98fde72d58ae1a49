/*
 * Turns the id of the open popup into its card, provided the current selection suits that popup.
 * The ids are the ones the toolbar items carry, so both sides must change together. An id left
 * open after the selection changed to another kind gives nullopt, and the caller then draws no
 * popup.
 */
#include "tarvel/desktop/view/selection_popups.hpp"

#include "popup_parts.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::desktop::view {

namespace popups {

ui::Element card(ui::Element content, ui::Padding padding) {
  return ui::container(std::move(content)).padding(padding).style(styles::widget_style_r12_shadow);
}

ui::Element title(std::string text) { return ui::text(std::move(text)).size(12); }

}  // namespace popups

std::optional<ui::Element> selection_popup(const AppState& state, std::string_view id,
                                           const FontLoading& font_loading) {
  if (!state.selection) return std::nullopt;
  const Selection sel = *state.selection;
  if (id == "font" || id.starts_with("text-")) {
    if (!selection_is_all_text(sel)) return std::nullopt;
    return popups::text_popup(state, id, font_loading);
  }
  // Stickers and shapes share the id "fill". The sticker is tested first; anything else falls
  // through to the shape test below, which would otherwise turn a sticker away.
  if (id == "fill" && selection_is_single_sticker(sel)) return popups::sticker_fill_popup(state);
  if (id == "stroke" || id == "fill" || id == "title-color" || id == "title-fill") {
    if (!selection_is_single_shape(sel)) return std::nullopt;
    return popups::shape_popup(state, id);
  }
  const auto stroke = selection_stroke_kind(sel);
  if (id == "line-arrow" || id == "line-style" || id == "line-color") {
    if (!stroke || stroke->tool_id != "line") return std::nullopt;
    return popups::connector_popup(state, id);
  }
  // For the other stroke tools the popup id is the tool id itself, so the id must equal the tool
  // of the selected stroke. Lines use the three ids above instead.
  if (stroke && stroke->tool_id == id) return popups::stroke_tool_popup(state, id);
  if (id.starts_with("tc-")) {
    if (!selection_is_single_task_card(sel)) return std::nullopt;
    return popups::task_card_popup(state, id);
  }
  if (id == "mm-shape" || id == "mm-color") {
    if (!selection_is_single_mind_map_node(sel)) return std::nullopt;
    return popups::mind_map_popup(state, id);
  }
  // Aligning needs at least two elements, the same limit at which the toolbar offers the button.
  if (id == "align") {
    if (sel.size() < 2) return std::nullopt;
    return popups::align_popup(sel.size());
  }
  if (id == "layout-sort" || id == "layout-dir") {
    if (!selection_is_single_layout(sel)) return std::nullopt;
    return popups::layout_popup(state, id);
  }
  return std::nullopt;
}

}  // namespace tarvel::desktop::view
