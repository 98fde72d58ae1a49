#pragma once
// Text for the toolkit: faces, shaping (HarfBuzz), line breaking (the shared
// segmenter), glyph rasterising (FreeType) into two atlases: R8 coverage for
// outlines and RGBA for colour emoji, which come from the emoji font's bitmap
// strike scaled by us.
//
// Each character takes the first face that covers it: the requested Roboto
// weight and style, then the fallbacks (DejaVu Sans, Symbola, Droid Sans Fallback), with
// emoji going to Noto Color Emoji first.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/ui/geometry.hpp"

namespace tarvel::ui {

enum class Weight : std::uint8_t { Regular, Bold };

struct Font {
  Weight weight{Weight::Regular};
  bool italic{false};
  bool operator==(const Font&) const = default;
};

struct TextSpec {
  std::string_view text{};
  float size{16};
  float line_height{1.3f}; // a multiple of the size
  Font font{};
  float wrap_width{0}; // 0: no wrapping
};

struct ShapedGlyph {
  std::uint16_t face{0};
  std::uint32_t glyph{0};
  float x{0};       // pen position from the line start, logical px
  float y_offset{0};
  float advance{0};
  std::uint32_t cluster{0}; // byte offset into the text
};

struct TextLine {
  std::size_t start{0}, end{0}; // bytes of the text
  float width{0};               // without trailing spaces
  std::vector<ShapedGlyph> glyphs{};
};

struct Paragraph {
  std::string text{};
  float size{16};
  float line_height_px{0};
  float baseline{0}; // from the top of each line box to its baseline
  std::vector<TextLine> lines{};
  Size bounds{};

  // x of the caret before byte `offset` on line `line`.
  float caret_x(std::size_t line, std::size_t offset) const;
  // The line and the byte offset nearest to a point within the paragraph.
  std::pair<std::size_t, std::size_t> hit(Point p) const;
  std::size_t line_of(std::size_t offset) const;
};

struct AtlasImage {
  std::uint32_t width{0}, height{0}, channels{1};
  std::vector<std::uint8_t> pixels{};
  std::uint64_t generation{0}; // grows with every change
};

struct RasterGlyph {
  Rect source{};     // in the atlas, texels
  float left{0}, top{0}; // bitmap offset from the pen position, device px (top up)
  float width{0}, height{0}; // device px the bitmap covers
  bool color{false};
  bool empty{true};
};

class FontSystem {
public:
  static std::expected<std::unique_ptr<FontSystem>, std::string> create();
  ~FontSystem();
  FontSystem(const FontSystem&) = delete;
  FontSystem& operator=(const FontSystem&) = delete;

  // Shaped, wrapped text; repeated calls with the same spec share one result.
  std::shared_ptr<const Paragraph> layout(const TextSpec& spec);
  // The glyph at `pixel_size` device pixels, rasterised into its atlas on first use.
  const RasterGlyph& raster(std::uint16_t face, std::uint32_t glyph, float pixel_size);

  const AtlasImage& mask_atlas() const;
  const AtlasImage& color_atlas() const;

  // Face names in fallback order, for logs and tests.
  std::vector<std::string> face_names() const;
  // The index of the face that draws this character for `font`.
  std::uint16_t face_for(char32_t c, Font font) const;

  struct Impl;

private:
  explicit FontSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace tarvel::ui
