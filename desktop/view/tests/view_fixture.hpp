#pragma once
// The screens are drawn and driven with the widgets' headless fixture.

#include <algorithm>
#include <vector>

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

}  // namespace tarvel::desktop::view::testing
