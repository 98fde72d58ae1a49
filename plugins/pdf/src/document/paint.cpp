/*
 * Turns the text of SVG attributes into values: colours, opacities, widths, references, transforms
 * and embedded images. A caller can look attributes up on a pugi node one at a time, or have
 * svg_attrs collect them in one pass and use the overloads that take SvgAttrs; both routes end in
 * the same text parsers. An empty optional means that the attribute is missing or could not be
 * read, and the opacity readers turn that into 1. The string views handed out point into the
 * node's document, so the document must outlive them. Embedded images go from base64 text to bytes
 * to pixels, whose alpha apply_image_mask can then scale.
 */
#include "tarvel/plugins/pdf/document/paint.hpp"

#include <algorithm>

#include "document/numbers.hpp"
#include "tarvel/plugins/pdf/document/path_data.hpp"

namespace tarvel::plugin_pdf {

namespace {

using detail::parse_number_exact;
using detail::trim;

// Folds ASCII letters only and ignores the locale, so bytes outside A-Z must match exactly.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// All characters are checked before any arithmetic, so the -1 of hex_value never reaches a
// channel. Three, six or eight digits are accepted; other lengths give no paint.
std::optional<Rgba> hex_paint(std::string_view h) {
  for (char c : h)
    if (hex_value(c) < 0) return std::nullopt;
  auto pair = [&](std::size_t i) { return float(hex_value(h[i]) * 16 + hex_value(h[i + 1])) / 255.0f; };
  if (h.size() == 3) {
    // A single digit stands for itself doubled, and 17 is 16 + 1: "8" gives 136, the same as "88".
    auto one = [&](std::size_t i) { return float(hex_value(h[i]) * 17) / 255.0f; };
    return Rgba{one(0), one(1), one(2), 1};
  }
  if (h.size() == 6) return Rgba{pair(0), pair(2), pair(4), 1};
  // The fourth pair is alpha: "ff000080" is red with alpha 128/255, about 0.5.
  if (h.size() == 8) return Rgba{pair(0), pair(2), pair(4), pair(6)};
  return std::nullopt;
}

// Whether the NUL-terminated name is `name`, without measuring it first: lookups compare
// every attribute of an element.
bool name_is(const char* s, std::string_view name) {
  // A shorter attribute name ends the loop at its NUL, which differs from the expected character,
  // so nothing is read past the terminator. The final test rejects longer names: "fill-opacity" is
  // not "fill".
  for (char c : name) {
    if (*s != c) return false;
    ++s;
  }
  return *s == 0;
}

}  // namespace

// Compares the whole name, prefix included, and the first match wins. An attribute that is present
// but empty gives an empty view, which callers can tell from a missing one.
std::optional<std::string_view> plain_attr(const pugi::xml_node& node, std::string_view name) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute())
    if (name_is(a.name(), name)) return std::string_view(a.value());
  return std::nullopt;
}

// Accepts href under any prefix, such as xlink:href, by comparing what follows the last colon. An
// xmlns:href attribute declares a namespace and is no link, so it is passed over.
std::optional<std::string_view> svg_href_attr(const pugi::xml_node& node) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view n = a.name();
    const auto colon = n.rfind(':');
    if (colon != std::string_view::npos && n.substr(0, colon) == "xmlns") continue;
    const auto local = colon == std::string_view::npos ? n : n.substr(colon + 1);
    if (local == "href") return std::string_view(a.value());
  }
  return std::nullopt;
}

std::optional<float> svg_number_text(std::string_view text) {
  // Takes the leading run of digits, signs and points, which drops a unit: "12.5px" reads as 12.5.
  // The run must still be one number, so "1-2" gives nothing.
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '+' || text[n] == '-' || text[n] == '.')) ++n;
  return parse_number_exact<float>(text.substr(0, n));
}

std::optional<float> svg_number_attr(const pugi::xml_node& node, std::string_view name) {
  const auto v = plain_attr(node, name);
  if (!v) return std::nullopt;
  return svg_number_text(*v);
}

// Keeps two cases apart: "none" and "transparent" are a known paint with alpha 0, while an empty
// result means that no paint could be read and leaves the choice to the caller.
std::optional<Rgba> parse_svg_paint(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto t = trim(*text);
  if (ieq(t, "none") || ieq(t, "transparent")) return Rgba{0, 0, 0, 0};
  struct Named {
    std::string_view name;
    Rgba colour;
  };
  static constexpr Named kNames[] = {{"black", {0, 0, 0, 1}}, {"white", {1, 1, 1, 1}}, {"red", {1, 0, 0, 1}},
                                     {"green", {0, 0.5f, 0, 1}}, {"blue", {0, 0, 1, 1}}};
  for (const auto& n : kNames)
    if (ieq(t, n.name)) return n.colour;
  if (!t.empty() && t.front() == '#') return hex_paint(t.substr(1));
  if (t.starts_with("rgb(") && t.ends_with(")")) {
    std::vector<float> n;
    // Five is the length of "rgb(" plus ")". The two tests above guarantee at least that many
    // characters, so the subtraction cannot wrap. Pieces that are not numbers are dropped, and
    // fewer than three numbers left means no paint.
    detail::for_each_piece(t.substr(4, t.size() - 5), [&](std::string_view piece) {
      if (auto v = parse_number_exact<float>(piece)) n.push_back(*v);
    });
    if (n.size() >= 3) return Rgba{n[0] / 255.0f, n[1] / 255.0f, n[2] / 255.0f, 1};
  }
  return std::nullopt;
}

float svg_opacity_attr(const pugi::xml_node& node, std::string_view name) {
  return svg_opacity_text(plain_attr(node, name));
}

// Missing or unreadable text counts as fully opaque. The clamp also tames the infinity that a huge
// exponent reads as: "1e99" becomes 1.
float svg_opacity_text(std::optional<std::string_view> v) {
  if (!v) return 1;
  const auto n = parse_number_exact<float>(trim(*v));
  if (!n) return 1;
  return std::clamp(*n, 0.0f, 1.0f);
}

// The two opacities multiply: 0.5 and 0.5 give 0.25. Only this element's own attributes count, so
// opacity set on enclosing groups is not included.
float svg_fill_opacity(const pugi::xml_node& node) {
  return svg_opacity_attr(node, "fill-opacity") * svg_opacity_attr(node, "opacity");
}

float svg_fill_opacity(const SvgAttrs& attrs) {
  return svg_opacity_text(attrs.fill_opacity) * svg_opacity_text(attrs.opacity);
}

float svg_stroke_opacity(const pugi::xml_node& node) { return svg_stroke_opacity_text(plain_attr(node, "stroke-opacity")); }

float svg_stroke_opacity_text(std::optional<std::string_view> v) {
  if (!v) return 1;
  return parse_number_exact<float>(*v).value_or(1);
}

// The inherited width stands in both when the attribute is missing and when its text is not a
// number.
float svg_stroke_width(const pugi::xml_node& node, float inherited) {
  return svg_number_attr(node, "stroke-width").value_or(inherited);
}

// Reduces url("#a1") to a1, ready to compare with an id. Quotes must go before the hash, because
// the hash stands inside them. An empty url() gives an empty string, not an empty optional.
std::optional<std::string> svg_url_ref(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto t = trim(*text);
  if (!t.starts_with("url(") || !t.ends_with(")")) return std::nullopt;
  t = trim(t.substr(4, t.size() - 5));
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return std::string(t);
}

// The parent stands on the left of the product, the same order in which parse_svg_transform chains
// its items. Matrix products do not commute, so swapping the sides would move nested elements.
Affine svg_element_transform(const Affine& parent, const pugi::xml_node& node) {
  const auto t = plain_attr(node, "transform");
  if (!t) return parent;
  return parent * parse_svg_transform(*t);
}

Affine svg_element_transform(const Affine& parent, const SvgAttrs& attrs) {
  if (!attrs.transform) return parent;
  return parent * parse_svg_transform(*attrs.transform);
}

// Does in one pass what plain_attr and svg_href_attr do with one scan per name, and must give the
// same answers: the first attribute of a name wins, and href may carry any prefix except xmlns.
SvgAttrs svg_attrs(const pugi::xml_node& node) {
  SvgAttrs out;
  // Only the names the walker reads, picked by their first letter: most attributes of a
  // converted page (data-text) are none of them.
  const auto slot = [&out](const char* name) -> std::optional<std::string_view>* {
    switch (name[0]) {
      case 'f':
        if (name_is(name, "fill")) return &out.fill;
        if (name_is(name, "fill-opacity")) return &out.fill_opacity;
        return nullptr;
      case 's':
        if (name_is(name, "stroke")) return &out.stroke;
        if (name_is(name, "stroke-width")) return &out.stroke_width;
        if (name_is(name, "stroke-opacity")) return &out.stroke_opacity;
        return nullptr;
      case 'o': return name_is(name, "opacity") ? &out.opacity : nullptr;
      case 't': return name_is(name, "transform") ? &out.transform : nullptr;
      case 'c': return name_is(name, "clip-path") ? &out.clip_path : nullptr;
      case 'm': return name_is(name, "mask") ? &out.mask : nullptr;
      case 'd': return name_is(name, "d") ? &out.d : nullptr;
      case 'x': return name_is(name, "x") ? &out.x : nullptr;
      case 'y': return name_is(name, "y") ? &out.y : nullptr;
      case 'w': return name_is(name, "width") ? &out.width : nullptr;
      case 'h': return name_is(name, "height") ? &out.height : nullptr;
      default: return nullptr;
    }
  };
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    bool plain = true;
    const char* local = name;
    for (const char* c = name; *c; ++c)
      if (*c == ':') {
        plain = false;
        local = c + 1;
      }
    // The local name starts after the last colon, so an offset of 6 together with "xmlns:" singles
    // out a namespace declaration.
    if (!out.href && name_is(local, "href") && !(local - name == 6 && std::string_view(name, 6) == "xmlns:")) {
      out.href = std::string_view(a.value());
      continue;
    }
    if (!plain) continue;
    // A field that is already set stays as it is, so a repeated attribute cannot replace the first
    // one.
    if (auto* field = slot(name); field != nullptr && !*field) *field = std::string_view(a.value());
  }
  return out;
}

// Returns no bytes when the marker is missing, which is how an ordinary link is told from embedded
// data. Decoding stops at the first "=", and characters outside the alphabet, such as line breaks,
// are skipped.
std::vector<std::uint8_t> decode_base64_after_marker(std::string_view text) {
  std::vector<std::uint8_t> out;
  const auto marker = text.find("base64,");
  if (marker == std::string_view::npos) return out;
  text.remove_prefix(marker + 7);
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else continue;
    // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. "TW" is 19 and 22:
    // acc is 1238 with 12 bits, 1238 >> 4 is 77, and 4 bits wait for the next character. Old high
    // bits shift out of acc unused, since the byte is masked on output. Leftover bits at the end
    // are dropped.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<DecodedImage> decode_data_uri_image(const pugi::xml_node& node, std::uint64_t max_pixels) {
  const auto href = svg_href_attr(node);
  if (!href) return std::nullopt;
  const auto bytes = decode_base64_after_marker(*href);
  if (bytes.empty()) return std::nullopt;
  return decode_image_bytes(bytes, max_pixels);
}

// Scales the image's alpha by the first channel of the mask, in place. Both buffers need four
// bytes per pixel; if either is too short or a side is zero, the image stays unchanged.
void apply_image_mask(DecodedImage& image, const DecodedImage& mask) {
  const std::uint64_t w = image.width, h = image.height, mw = mask.width, mh = mask.height;
  if (w == 0 || h == 0 || mw == 0 || mh == 0) return;
  if (image.pixels.size() < w * h * 4 || mask.pixels.size() < mw * mh * 4) return;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint64_t my = mh == h ? y : std::min(mh - 1, mh * y / h);
    for (std::uint64_t x = 0; x < w; ++x) {
      // Picks the mask pixel at the same relative position, without blending: with an image 4 wide
      // and a mask 2 wide, x = 3 reads column 1. The products are 64-bit, so large sizes do not
      // overflow.
      const std::uint64_t mx = mw == w ? x : std::min(mw - 1, x * mw / w);
      const unsigned m = mask.pixels[(my * mw + mx) * 4];
      auto& alpha = image.pixels[(y * w + x) * 4 + 3];
      // A mask value of 255 keeps alpha and 0 clears it; 200 under 128 becomes 100, rounded down.
      alpha = std::uint8_t(unsigned(alpha) * m / 255);
    }
  }
}

}  // namespace tarvel::plugin_pdf
