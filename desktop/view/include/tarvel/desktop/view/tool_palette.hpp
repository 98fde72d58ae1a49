#pragma once
// The tool palette at the left edge of the board screen, the flyouts its group entries open
// (drawing tools, card tools, the emoji and icon picker) and where a flyout sits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

struct PaletteEntry {
  std::string_view name;
  std::string_view tooltip;
  bool separator_after;
  std::string_view icon;
};
// The 14 entries, top to bottom.
const std::vector<PaletteEntry>& palette_entries();

// The entry is highlighted for the current tool (groups for their members too).
bool palette_entry_active(std::string_view entry, std::string_view current_tool);

ui::Element palette_layer(const AppState& state);
// None when no group is open or the open one has nothing to show.
std::optional<ui::Element> flyout_layer(const AppState& state);
ui::Element palette_separator();
ui::Element picker_tab_button(PickerTab current_tab, std::string label, PickerTab tab);

// Top and bottom padding that put a flyout's centre level with its entry's button.
struct FlyoutPadding {
  float top = 0, bottom = 0;
  friend bool operator==(const FlyoutPadding&, const FlyoutPadding&) = default;
};
FlyoutPadding flyout_padding(std::string_view open_group);
// The palette's height: its buttons, spacings, separators and padding.
float palette_height();

// The chosen catalog's names that contain the lower-cased query, in catalog order.
std::vector<std::string> picker_matches(const PickerSet& catalog, std::string_view query);
// Rows of up to 6.
std::vector<std::vector<std::string>> picker_rows(const std::vector<std::string>& items);

}  // namespace tarvel::desktop::view
