#pragma once
// What the popup families share: the card every popup sits in, its title line and the
// builders of each family, which the dispatcher calls once the popup's condition holds.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/desktop/view/selection_popups.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view::popups {

ui::Element card(ui::Element content, ui::Padding padding);
ui::Element title(std::string text);

std::optional<ui::Element> text_popup(const AppState& state, std::string_view id, const FontLoading& font_loading);
std::optional<ui::Element> shape_popup(const AppState& state, std::string_view id);
std::optional<ui::Element> connector_popup(const AppState& state, std::string_view id);
ui::Element sticker_fill_popup(const AppState& state);
ui::Element stroke_tool_popup(const AppState& state, std::string_view tool_id);
std::optional<ui::Element> task_card_popup(const AppState& state, std::string_view id);
std::optional<ui::Element> mind_map_popup(const AppState& state, std::string_view id);
std::optional<ui::Element> layout_popup(const AppState& state, std::string_view id);
ui::Element align_popup(std::size_t selected);

}  // namespace tarvel::desktop::view::popups
