#pragma once
// Presentation attributes of page SVG elements: colours, opacities, numbers, url references,
// links and embedded data-URI images. Every reader is lenient: a value it cannot read counts
// as absent, and the caller takes its default or the inherited value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "tarvel/plugins/pdf/document/affine.hpp"

namespace tarvel::plugin_pdf {

// Straight alpha; absent paint is alpha 0.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// RGBA8, straight alpha, rows top to bottom.
struct DecodedImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::size_t byte_size() const { return pixels.size(); }
  friend bool operator==(const DecodedImage&, const DecodedImage&) = default;
};

// An embedded image larger than this is treated as undecodable: a small PNG may claim a huge
// one-colour picture, and every placement holds its own copy of the pixels.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 24;

// The attribute with that exact name and no namespace prefix.
std::optional<std::string_view> plain_attr(const pugi::xml_node& node, std::string_view name);
// The first attribute whose local name is "href", with any prefix or none.
std::optional<std::string_view> svg_href_attr(const pugi::xml_node& node);
// The leading run of digits, signs and points as a number; units and suffixes are ignored.
std::optional<float> svg_number_text(std::string_view text);
std::optional<float> svg_number_attr(const pugi::xml_node& node, std::string_view name);
std::optional<Rgba> parse_svg_paint(std::optional<std::string_view> text);
float svg_opacity_attr(const pugi::xml_node& node, std::string_view name);
// "fill-opacity" × "opacity".
float svg_fill_opacity(const pugi::xml_node& node);
// "stroke-opacity" read as it stands, not trimmed and not clamped; 1 when unreadable.
float svg_stroke_opacity(const pugi::xml_node& node);
float svg_stroke_width(const pugi::xml_node& node, float inherited);
std::optional<std::string> svg_url_ref(std::optional<std::string_view> text);
// parent × the element's "transform", or parent when it has none.
Affine svg_element_transform(const Affine& parent, const pugi::xml_node& node);

// The bytes after the first "base64," of the text; bytes outside the alphabet are skipped and
// decoding stops at the first '='.
std::vector<std::uint8_t> decode_base64_after_marker(std::string_view text);
// A picture (PNG, JPEG or another still the picture library reads) as RGBA8; none for other
// data or a picture over max_pixels, which is refused from its header before anything is decoded.
std::optional<DecodedImage> decode_image_bytes(const std::vector<std::uint8_t>& bytes,
                                               std::uint64_t max_pixels = kMaxImagePixels);
std::optional<DecodedImage> decode_data_uri_image(const pugi::xml_node& node,
                                                  std::uint64_t max_pixels = kMaxImagePixels);
// The attributes the walker reads, found in one pass over an element's attributes (plain
// names, and href with any prefix or none).
struct SvgAttrs {
  std::optional<std::string_view> fill, stroke, stroke_width, fill_opacity, opacity, stroke_opacity, transform,
      clip_path, mask, href, d, x, y, width, height;
};
SvgAttrs svg_attrs(const pugi::xml_node& node);
// The readers above over values already found.
float svg_opacity_text(std::optional<std::string_view> value);
float svg_fill_opacity(const SvgAttrs& attrs);
float svg_stroke_opacity_text(std::optional<std::string_view> value);
Affine svg_element_transform(const Affine& parent, const SvgAttrs& attrs);

// Multiplies the image's alpha by the mask's red channel, the mask sampled nearest.
void apply_image_mask(DecodedImage& image, const DecodedImage& mask);

}  // namespace tarvel::plugin_pdf
