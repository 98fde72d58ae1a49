#pragma once
// The text box element record: what is in force at the caret, for the
// selection toolbar, and, while the box is edited, everything an HTML editor
// laid over the canvas needs to take the editing over.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_text {

// What the record reads of the box font's regular face.
struct RecordFontMetrics {
  float size_adjust = 1.0f;
  float em = 1.0f;
  float ascent = 1.0f;
  float descent = 0.3f;
};

// Without metrics the font-metric keys are left out.
nlohmann::json text_box_content_to_json(const TextBoxContent& content,
                                        const std::optional<RecordFontMetrics>& metrics);

// The height left to text inside a fixed-height box; none without a fixed height.
std::optional<float> text_box_inner_height(const TextBoxContent& content);

}  // namespace tarvel::plugin_text
