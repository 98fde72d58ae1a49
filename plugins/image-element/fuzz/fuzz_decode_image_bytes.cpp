// Feeds downloaded bytes to the decoders of every format, under the GIF limits and the still
// decoders' memory cap, and into a small board picture budget; a result keeps its invariants,
// and the budget's room, which a decode never passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tarvel/picture/fitted_still.hpp"
#include "tarvel/plugins/image-element/loader.hpp"

using namespace tarvel::plugin_image_element;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto budget = std::make_shared<tarvel::picture::PictureBudget>(tarvel::picture::PictureCost{1u << 20, 16u << 20});
  if (auto fitted = tarvel::picture::decode_still_fitted({data, size}, *budget, 4096, 4.0 / 3.0)) {
    const auto& image = fitted->image;
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4) std::abort();
    if (std::uint64_t(image.width) * image.height > budget->total().pixels) std::abort();
  }
  if (budget->held() != tarvel::picture::PictureCost{}) std::abort();
  GifDecodeStats stats;
  auto decoded = decode_image_bytes({data, size}, &stats);
  if (!decoded) return 0;
  if (const auto* still = std::get_if<StaticImage>(&*decoded)) {
    if (still->image.pixels.size() != std::size_t(still->image.width) * still->image.height * 4) std::abort();
    return 0;
  }
  const auto& a = std::get<AnimatedImage>(*decoded);
  if (a.frames.size() < 2 || a.frames.size() > MAX_GIF_FRAMES || a.frames.size() != a.delays_ms.size()) std::abort();
  for (const std::uint32_t d : a.delays_ms)
    if (d < MIN_FRAME_DELAY_MS) std::abort();
  return 0;
}
