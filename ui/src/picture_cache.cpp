/*
 * Turns SVG and raster bytes into straight RGBA images and keeps them in one map, keyed by a hash
 * and a size. svg, decode and scaled each look there first, mark a hit as used, and otherwise
 * build the image and store it. trim then drops what went unused since the trim before. Images are
 * shared and const, so one that a caller still holds outlives its entry. Failures are not stored,
 * so the same bytes are tried again on the next call.
 */
#include "tarvel/ui/picture_cache.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>

#include <cstring>

#include "tarvel/ui/picture_ops.hpp"

namespace tarvel::ui {

std::uint64_t content_hash(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  // The unsigned type matters: a signed char above 127 would be sign-extended and disturb the
  // upper bits of the hash. The multiplication wraps modulo 2^64, as unsigned arithmetic does.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

PictureSource PictureSource::from(std::string bytes) {
  PictureSource s;
  // The hash has to be taken before the next statement moves the bytes away.
  s.hash = content_hash(bytes);
  s.bytes = std::make_shared<const std::string>(std::move(bytes));
  return s;
}

namespace {

// Cairo's ARGB32 is premultiplied BGRA in native order; we keep straight RGBA.
void unpremultiply(const unsigned char* src, int stride, ImageData& out) {
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t p = row[x];
      // Reading whole native words and shifting makes the channel order independent of the
      // machine's byte order.
      const unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      std::uint8_t* d = out.pixels.data() + (std::size_t{y} * out.width + x) * 4;
      // Alpha zero holds no colour to recover, and the divisions below would divide by zero.
      if (a == 0) { d[0] = d[1] = d[2] = d[3] = 0; continue; }
      // Adding half the alpha rounds to nearest: red 64 at alpha 128 gives (16320 + 64) / 128 =
      // 128. The cap guards against a channel that exceeds its alpha.
      d[0] = static_cast<std::uint8_t>(std::min(255u, (r * 255 + a / 2) / a));
      d[1] = static_cast<std::uint8_t>(std::min(255u, (g * 255 + a / 2) / a));
      d[2] = static_cast<std::uint8_t>(std::min(255u, (b * 255 + a / 2) / a));
      d[3] = static_cast<std::uint8_t>(a);
    }
  }
}

} // namespace

std::expected<std::shared_ptr<const ImageData>, std::string> PictureCache::svg(const PictureSource& source,
                                                                           std::uint32_t width,
                                                                           std::uint32_t height) {
  // The cap on each side bounds the result to 8192 × 8192 × 4 bytes, 256 MiB, and keeps the casts
  // to int in range.
  if (!source.bytes || width == 0 || height == 0 || width > 8192 || height > 8192)
    return std::unexpected("no picture or a size out of range");
  const auto key = std::tuple{source.hash, width, height};
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.used = true;
    return it->second.image;
  }
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(source.bytes->data()),
                                                 source.bytes->size(), &error);
  if (!handle) {
    std::string message = error ? error->message : "unreadable SVG";
    if (error) g_error_free(error);
    return std::unexpected("SVG: " + message);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, double(width), double(height)};
  // The document is drawn at the requested size through the viewport, so each size is rasterised
  // afresh instead of being scaled from another.
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!ok) {
    cairo_surface_destroy(surface);
    std::string message = error ? error->message : "SVG did not render";
    if (error) g_error_free(error);
    return std::unexpected("SVG: " + message);
  }
  // Cairo requires a flush before its pixel memory is read directly, as pending drawing may not
  // have reached it.
  cairo_surface_flush(surface);
  auto image = std::make_shared<ImageData>();
  image->width = width;
  image->height = height;
  // Sides of at most 8192 need 14 bits, so height (from bit 20) and width (from bit 40) do not
  // overlap, and two sizes of one source get different keys.
  image->key = source.hash ^ (std::uint64_t{width} << 40) ^ (std::uint64_t{height} << 20);
  image->pixels.resize(std::size_t{width} * height * 4);
  unpremultiply(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), *image);
  cairo_surface_destroy(surface);
  entries_[key] = {image, true};
  return image;
}

namespace {

// Lives on the stack of decode and is reached through the loader's signal, so the loader must not
// outlast that call.
struct SizeCheck {
  std::uint64_t max_pixels;
  bool too_large{false};
};

void on_size_prepared(GdkPixbufLoader*, gint width, gint height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  // Negative sizes count as zero, since a cast would make them huge; the product is taken in 64
  // bits. The handler just sets the flag, and the feeding loop acts on it.
  check->too_large = std::uint64_t(std::max(0, width)) * std::uint64_t(std::max(0, height)) > check->max_pixels;
}

} // namespace

std::expected<std::shared_ptr<const ImageData>, std::string> PictureCache::decode(const PictureSource& source,
                                                                              std::uint64_t max_pixels) {
  if (!source.bytes) return std::unexpected("no picture");
  // Size 0 × 0 stands for the picture at its own size. svg refuses zero sides, so the two kinds of
  // entry cannot meet.
  const auto key = std::tuple{source.hash, 0u, 0u};
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.used = true;
    return it->second.image;
  }
  const std::string over_limit = "picture: over the limit of " + std::to_string(max_pixels) + " pixels";
  // The common formats say their size in a header read without decoding;
  // for the others the loader reports it before it makes the pixels.
  if (const auto size = picture_dimensions(*source.bytes);
      size && std::uint64_t(size->first) * size->second > max_pixels)
    return std::unexpected(over_limit);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check{max_pixels};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
  GError* error = nullptr;
  // Fed in pieces: the loaders read the size from the header in the first
  // piece, and a picture over the limit is dropped before its pixels.
  constexpr std::size_t kPiece = 16 * 1024;
  bool written = true;
  // Ends at the last byte, a failed write or a size over the limit. The last piece is shorter:
  // 40000 bytes go in as 16384, 16384 and 7232.
  for (std::size_t at = 0; at < source.bytes->size() && written && !check.too_large; at += kPiece)
    written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(source.bytes->data()) + at,
                                      std::min(kPiece, source.bytes->size() - at), &error);
  if (check.too_large) {
    // GdkPixbuf wants a loader closed before its last reference goes, even when the result is
    // dropped. The error of closing is ignored, because the limit is what gets reported.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (error) g_error_free(error);
    return std::unexpected(over_limit);
  }
  // Closing completes the decoding and can still emit the size signal, hence the second check of
  // the flag. After a failed write `error` is already set, and GLib forbids passing a set error
  // again, so null goes in.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (check.too_large) {
    g_object_unref(loader);
    if (error) g_error_free(error);
    return std::unexpected(over_limit);
  }
  // The pixbuf is borrowed from the loader. The loader may be released only after the pixels are
  // copied out below.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string message = error ? error->message : "unreadable picture";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return std::unexpected("picture: " + message);
  }
  auto image = std::make_shared<ImageData>();
  image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  image->key = source.hash;
  image->pixels.resize(std::size_t{image->width} * image->height * 4);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows may carry padding at the end, so each one is found by its stride and not by width times
  // channels.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const guchar* s = px + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
      std::uint8_t* d = image->pixels.data() + (std::size_t{y} * image->width + x) * 4;
      // Pictures without an alpha channel become fully opaque.
      d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = channels == 4 ? s[3] : 255;
    }
  g_object_unref(loader);
  entries_[key] = {image, true};
  return image;
}

std::shared_ptr<const ImageData> PictureCache::scaled(const std::shared_ptr<const ImageData>& image,
                                                     std::uint32_t width, std::uint32_t height) {
  // Shrinks only when both sides get smaller: 400 × 300 asked for at 200 × 300 comes back
  // unchanged. Callers must read the size from the result instead of assuming the one they asked
  // for.
  if (!image || width >= image->width || height >= image->height || width == 0 || height == 0) return image;
  // Changing the hash keeps a scaled copy apart from an SVG entry with the same hash and size.
  const auto key = std::tuple{image->key ^ 0x9E3779B97F4A7C15ull, width, height};
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.used = true;
    return it->second.image;
  }
  auto out = std::make_shared<ImageData>();
  out->width = width;
  out->height = height;
  out->key = std::get<0>(key) ^ (std::uint64_t{width} << 40) ^ (std::uint64_t{height} << 20);
  out->pixels.resize(std::size_t{width} * height * 4);
  const double sx = double(image->width) / width, sy = double(image->height) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each output row averages a run of whole source rows, at least one. From 10 rows to 4 the
    // step is 2.5 and the runs are 0–2, 2–5, 5–7 and 7–10 (end excluded), without gaps or overlap.
    const auto y0 = static_cast<std::uint32_t>(y * sy), y1 = std::max(y0 + 1, static_cast<std::uint32_t>((y + 1) * sy));
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto x0 = static_cast<std::uint32_t>(x * sx), x1 = std::max(x0 + 1, static_cast<std::uint32_t>((x + 1) * sx));
      // Averaged with alpha weights so transparent texels do not darken edges.
      double acc[4] = {0, 0, 0, 0};
      for (std::uint32_t yy = y0; yy < y1 && yy < image->height; ++yy)
        for (std::uint32_t xx = x0; xx < x1 && xx < image->width; ++xx) {
          const std::uint8_t* p = image->pixels.data() + (std::size_t{yy} * image->width + xx) * 4;
          acc[0] += p[0] * p[3]; acc[1] += p[1] * p[3]; acc[2] += p[2] * p[3]; acc[3] += p[3];
        }
      const double n = double(y1 - y0) * double(x1 - x0);
      std::uint8_t* d = out->pixels.data() + (std::size_t{y} * width + x) * 4;
      // Dividing by the summed alpha undoes the weighting. One opaque texel of red 255 beside a
      // transparent one stays red 255, while its alpha becomes 255 / 2 + 0.5 = 128.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(acc[3] > 0 ? acc[c] / acc[3] + 0.5 : 0);
      d[3] = static_cast<std::uint8_t>(acc[3] / n + 0.5);
    }
  }
  entries_[key] = {out, true};
  return out;
}

// An entry survives if it was stored or hit since the last trim; its mark is then cleared, so it
// needs another use before the next one. Calling this twice in a row empties the cache.
void PictureCache::trim() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.used) it = entries_.erase(it);
    else { it->second.used = false; ++it; }
  }
}

} // namespace tarvel::ui
