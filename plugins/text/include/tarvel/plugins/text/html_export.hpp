#pragma once
// Rich blocks as the HTML the host's editor overlay and the mind-map export take.

#include <span>
#include <string>

#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_text {

std::string span_to_html(const TextSpan& span);
std::string blocks_to_html(std::span<const TextBlock> blocks);

}  // namespace tarvel::plugin_text
