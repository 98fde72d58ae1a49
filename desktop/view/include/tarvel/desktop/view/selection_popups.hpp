#pragma once
// The popups of the selection toolbar, chosen by their fixed ids: text style (font,
// decoration, alignment, rotation, line height, the three text colours), shape stroke and fill,
// frame title colours, connector and freehand stroke styles, task-card colour, status, dates,
// assignee and tags, mind-map node shape and branch colour, layout sort, alignment, and the
// link popup of a single element.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

using FontLoading = std::function<bool(std::string_view font_id)>;

// The fonts the font popup offers, in its order.
inline constexpr std::array<std::string_view, 11> kToolbarFonts{
    "roboto",     "noto-sans", "times",  "source-code-pro", "roboto-condensed", "inter",
    "open-sans", "montserrat", "oswald", "shantell-sans",   "comic-sans-ms"};

// The content of the popup `id` for the state's selection; none when the id is unknown or
// the selection does not fit it (a popup left open after the selection changed).
std::optional<ui::Element> selection_popup(const AppState& state, std::string_view id,
                                           const FontLoading& font_loading);

// The link popup of one selected element.
ui::Element link_popup(const AppState& state, Selection selection);

// Labels of the font popup: "● " before the current font, "  · загрузка…" after a loading one.
std::string font_entry_label(std::string_view font_id, std::string_view current, bool loading);
// Which of the rotation buttons (0, −90, 90) is marked for a rotation in radians; none for others.
std::optional<int> marked_rotation(float radians);
// Which of "1.2", "1.5", "2.0" is marked for a line height; none for others.
std::optional<std::string_view> marked_line_height(float line_height);
// The first characters of the first two words, ASCII letters upper-cased.
std::string member_initials(std::string_view name);

}  // namespace tarvel::desktop::view
