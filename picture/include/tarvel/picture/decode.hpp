#pragma once
// Decoding picture files into RGBA8. Stills: PNG (libpng), JPEG (libjpeg-turbo), WebP (the first
// frame of an animated file), GIF, BMP, TGA, HDR, PNM (stb_image), picked by the leading bytes. GIF animations are read one
// frame at a time, so a caller can stop or stop keeping frames whenever it likes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tarvel/picture/rgba.hpp"

namespace tarvel::picture {

// The still decoders' limit on what one picture may allocate.
inline constexpr std::uint64_t kMaxStillBytes = std::uint64_t{512} << 20;
// The GIF reader's limit on the pixel data of one frame.
inline constexpr std::uint64_t kMaxGifFrameBytes = 50'000'000;

// The decoder's own error text on failure; pictures whose RGBA8 form would exceed
// kMaxStillBytes are refused from their header, before any pixel is decoded.
std::expected<Rgba8, std::string> decode_still(std::span<const std::uint8_t> bytes);

// Width and height from the header of any format decode_still reads; none otherwise.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::span<const std::uint8_t> bytes);

// The largest w × h of the ratio of `width` × `height` with at most `most_pixels` pixels (each
// side at least 1); the size itself when it fits.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint64_t most_pixels);

// decode_still held to at most `most_pixels` pixels, its ratio kept: a JPEG is decoded at the
// largest of libjpeg's eighth scales that fits, then every format is scaled down to fit.
std::expected<Rgba8, std::string> decode_still_within(std::span<const std::uint8_t> bytes, std::uint64_t most_pixels);
// The pixels decode_still_within holds at its peak (its decoded and its scaled copy); 0 when
// the header does not read.
std::uint64_t decode_peak_pixels(std::span<const std::uint8_t> bytes, std::uint64_t most_pixels);

bool is_gif(std::span<const std::uint8_t> bytes);

// One GIF frame: the whole canvas after composing the frame over what earlier frames left.
struct GifFrame {
  const std::uint8_t* pixels = nullptr;  // the reader's canvas, valid until the next call
  std::uint32_t delay_ms = 0;            // the file's hundredths of a second × 10
};

class GifReader {
 public:
  // Reads the header and the canvas size; the decoder's error text on failure.
  static std::expected<GifReader, std::string> open(std::span<const std::uint8_t> bytes);
  GifReader(GifReader&&) noexcept;
  GifReader& operator=(GifReader&&) noexcept;
  ~GifReader();

  std::uint32_t width() const;
  std::uint32_t height() const;
  // The next frame, none at the end of the file, or the decoder's error text.
  std::expected<std::optional<GifFrame>, std::string> next();
  // Bytes the reader holds for its own canvases (for memory accounting).
  std::size_t held_bytes() const;

 private:
  struct State;
  explicit GifReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvel::picture
