#pragma once
// SVG and encoded pictures rasterised to RGBA on the CPU, cached by
// (source hash, pixel size). librsvg draws SVG at the asked size, so icons
// stay sharp at every scale; encoded bitmaps decode through gdk-pixbuf.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {

// The bytes of an SVG document or an encoded picture, with their hash.
struct PictureSource {
  std::shared_ptr<const std::string> bytes{};
  std::uint64_t hash{0};
  static PictureSource from(std::string bytes);
};

class PictureCache {
public:
  // The SVG drawn into width × height device pixels; an error for a broken document.
  std::expected<std::shared_ptr<const ImageData>, std::string> svg(const PictureSource& source, std::uint32_t width,
                                                                   std::uint32_t height);
  // An encoded bitmap (PNG, JPEG, …) at its own size; one of more than
  // `max_pixels` pixels is refused from its header, before it is decoded.
  std::expected<std::shared_ptr<const ImageData>, std::string> decode(
      const PictureSource& source, std::uint64_t max_pixels = defaults::kMaxPicturePixels);
  // The picture box-filtered down to width × height (itself when it is not
  // larger), cached by (image key, size).
  std::shared_ptr<const ImageData> scaled(const std::shared_ptr<const ImageData>& image, std::uint32_t width,
                                          std::uint32_t height);
  // Drops what was not asked for since the last call.
  void trim();
  std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    std::shared_ptr<const ImageData> image;
    bool used{true};
  };
  std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>, Entry> entries_{};
};

// FNV-1a 64 of bytes, the key of pictures and images.
std::uint64_t content_hash(std::string_view bytes);

} // namespace tarvel::ui
