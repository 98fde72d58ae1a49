#pragma once
// Small helpers several screens share.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/records.hpp"
#include "tarvel/ui/widget.hpp"
#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::desktop::view {

// A decoded picture for an image widget; none for an empty one.
std::shared_ptr<const ui::ImageData> picture_of(const RgbaImage& image);
std::shared_ptr<const ui::ImageData> picture_of(const std::optional<RgbaImage>& image);

// A secondary text line in the muted colour.
ui::Element muted_text(std::string text, float size);

// Colour texts compare this way where a swatch is marked: "#ef4444" marks "#EF4444".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The colours of sticky notes, as the sticker tool offers them.
std::span<const std::string_view> sticky_note_colors();

}  // namespace tarvel::desktop::view
