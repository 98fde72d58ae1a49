#pragma once
// The font metrics a text box's element record carries, from the world's font loader.

#include <optional>

#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_text {

// None without a font loader or without the box's font.
std::optional<RecordFontMetrics> record_font_metrics(const core::World& world, const TextBoxContent& content);

}  // namespace tarvel::plugin_text
