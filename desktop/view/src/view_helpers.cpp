/*
 * Wraps raw RGBA records as pictures a widget can draw, and supplies the muted text line and the
 * comparison for colour texts. Nothing here keeps state between calls.
 */
#include "view_helpers.hpp"

#include <algorithm>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::desktop::view {

std::shared_ptr<const ui::ImageData> picture_of(const RgbaImage& image) {
  if (image.pixels.empty()) return nullptr;
  auto data = std::make_shared<ui::ImageData>();
  data->width = image.width;
  data->height = image.height;
  data->pixels = image.pixels;
  // The key is computed from the pixel bytes, so rebuilding a picture from the same bytes gives
  // the same key.
  data->key = ui::content_hash(std::string_view(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
  return data;
}

std::shared_ptr<const ui::ImageData> picture_of(const std::optional<RgbaImage>& image) {
  return image ? picture_of(*image) : nullptr;
}

ui::Element muted_text(std::string text, float size) {
  return ui::text(std::move(text)).size(size).color(styles::kMutedColor);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // The lengths must match first, since std::equal reads b for the whole length of a.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace tarvel::desktop::view
