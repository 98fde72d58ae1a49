#pragma once
// The one colour picker of the selection popups: preset swatches, the user's own colours
// and, when opened, an editor with a saturation/value field, a hue strip and a hex input.

#include <functional>
#include <string>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

ui::Element color_picker(const AppState& state, const std::vector<std::string>& presets, const std::string& current,
                         const std::function<Message(const std::string&)>& on_preset);

// The recent colours then the own ones, without presets and repeats (ASCII case ignored).
std::vector<std::string> own_color_row(const AppState& state, const std::vector<std::string>& presets);

// The drawing surfaces; each keeps a drag flag.
ui::Element saturation_value_field(float hue, float saturation, float value);
ui::Element hue_strip(float hue);

}  // namespace tarvel::desktop::view
