#pragma once
// The screens are drawn and driven with the widgets' headless fixture.

#include <algorithm>
#include <vector>

#include "tarvel/desktop/widgets/board_surface.hpp"
#include "widget_fixture.hpp"

namespace tarvel::desktop::view::testing {

using ViewTest = widgets::testing::WidgetTest;
using widgets::testing::near;
using widgets::testing::shared_fonts;

// Laid-out boxes without the repeats a button and its same-sized content make.
inline std::vector<ui::Rect> unique_boxes(const std::vector<ui::Rect>& all) {
  std::vector<ui::Rect> out;
  for (const ui::Rect& b : all)
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  return out;
}

// A board surface that answers every call and does nothing; `presses`, when given, counts the
// pointer presses it is handed.
inline widgets::BoardSurfaceLinks quiet_surface(int* presses = nullptr) {
  widgets::BoardSurfaceLinks links;
  links.pointer = [presses](std::uint8_t kind, float, float, std::uint16_t, std::uint16_t, std::optional<std::uint32_t>) {
    if (presses && kind == 0) ++*presses;
  };
  links.wheel = [](const widgets::BoardWheel&) {};
  links.key = [](bool, const board::BoardKeyRecord&) {};
  links.text_editing = [] { return false; };
  links.table_selected = [] { return false; };
  links.modifiers = [](board::BoardModifiers) {};
  links.current_modifiers = [] { return board::BoardModifiers{}; };
  links.cursor = [] { return core::Cursor{}; };
  links.primitive = [] { return nullptr; };
  return links;
}

}  // namespace tarvel::desktop::view::testing
