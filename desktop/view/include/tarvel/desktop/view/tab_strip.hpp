#pragma once
// The strip of open tabs at the top of the signed-in window, and its empty part that moves
// the window.

#include <cstddef>
#include <optional>
#include <span>

#include "tarvel/desktop/state/records.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

ui::Element tab_strip(std::span<const BoardTab> tabs, std::size_t active, std::optional<std::size_t> hovered);

}  // namespace tarvel::desktop::view
