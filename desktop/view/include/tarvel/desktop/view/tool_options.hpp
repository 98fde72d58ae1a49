#pragma once
// The options block a tool's flyout shows: select modes and the laser, drawing sliders and
// swatches, shape kinds, connector styles, sticky-note colours, frame presets, the table
// size grid, animations and media actions.

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// None for a name without options ("eraser", "svg", …).
std::optional<ui::Element> tool_options_panel(std::string_view name, const AppState& options);

ui::Element color_swatch_grid(std::span<const std::string_view> colours, std::string_view current, std::size_t per_row,
                              const std::function<Message(std::string_view)>& on_pick);

}  // namespace tarvel::desktop::view
