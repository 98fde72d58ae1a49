#pragma once
// The floating toolbar over the selected elements: the controls their kinds allow, placed
// above the selection (or below it) and kept 8 pixels inside the board viewport, with the open
// popup and the link popup under it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/view/selection_popups.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// What the toolbar reads of the active board.
struct ToolbarBoard {
  std::array<float, 2> viewport{0, 0};    // width, height in pixels
  std::array<float, 4> bounds{0, 0, 0, 0};  // the selection: min x, min y, max x, max y in board-area pixels
  bool cells_mergeable = false;
  std::uint32_t spinner_ms = 0;  // since the loading animation was decoded; picks its frame
  FontLoading font_loading;
  std::function<bool(std::uint64_t)> playback_shared;
};

// The selection's screen bounds from the state, the rest from the active board's snapshot
// and collaboration state.
ToolbarBoard toolbar_board(const AppState& state);

// The controls for the state's selection, in display order.
std::vector<ToolbarItem> toolbar_items(const AppState& state, const ToolbarBoard& board);
// Sum of the layout widths, 6 between items, 12 of padding.
float toolbar_width(std::span<const ToolbarItem> items);
// The toolbar's top-left corner: over the selection, else under it, 8 or more inside the part
// of the board that the palette, the header and the zoom control leave uncovered (on an axis
// where that part is too small for the toolbar, 8 inside the viewport).
ui::Point toolbar_position(float width, const std::array<float, 4>& bounds, const std::array<float, 2>& viewport);

struct PopupAnchors {
  std::optional<float> popup;  // none: no item opens the open popup
  float link = 6;
};
PopupAnchors popup_anchors(std::span<const ToolbarItem> items, const std::optional<std::string>& open_popup);

// None unless a board tab whose board is open shows and a selection (even an empty one) is set.
std::optional<ui::Element> selection_toolbar(const AppState& state);
std::optional<ui::Element> selection_toolbar(const AppState& state, const ToolbarBoard& board);

}  // namespace tarvel::desktop::view
