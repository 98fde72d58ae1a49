#pragma once
// The screens are drawn and driven with the widgets' headless fixture.

#include "widget_fixture.hpp"

namespace tarvel::desktop::view::testing {

using ViewTest = widgets::testing::WidgetTest;
using widgets::testing::near;
using widgets::testing::shared_fonts;

}  // namespace tarvel::desktop::view::testing
