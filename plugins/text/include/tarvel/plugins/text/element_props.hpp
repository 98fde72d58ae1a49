#pragma once
// The text element's property map read into a text box.

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_text {

// Never fails: a missing or unreadable key keeps its default. A minimum font
// size that is not a positive number is refused for the default, so auto-fit
// never probes a size of zero or below. No editing state is read.
TextBoxContent read_text_element_props(const nlohmann::json& props);

}  // namespace tarvel::plugin_text
