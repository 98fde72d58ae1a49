#include "tarvel/picture/budget.hpp"

#include <algorithm>
#include <string>

#include "tarvel/utils/log.hpp"

namespace tarvel::picture {

std::uint64_t level_texels(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  std::uint64_t n = 0;
  for (std::uint32_t level = 0; level < levels && width > 0 && height > 0; ++level)
    n += std::uint64_t(std::max(width >> level, 1u)) * std::max(height >> level, 1u);
  return n;
}

PictureCost PictureBudget::room() const {
  const PictureCost now = held();
  return {total_.pixels - std::min(total_.pixels, now.pixels), total_.bytes - std::min(total_.bytes, now.bytes)};
}

PictureBudget::Lease PictureBudget::take(PictureCost cost) {
  if (cost.pixels > total_.pixels || cost.bytes > total_.bytes) return nullptr;
  std::uint64_t pixels = pixels_.load();
  do {
    if (pixels > total_.pixels - cost.pixels) return nullptr;
  } while (!pixels_.compare_exchange_weak(pixels, pixels + cost.pixels));
  std::uint64_t bytes = bytes_.load();
  do {
    if (bytes > total_.bytes - cost.bytes) {
      pixels_ -= cost.pixels;
      return nullptr;
    }
  } while (!bytes_.compare_exchange_weak(bytes, bytes + cost.bytes));
  return Lease(this, [self = shared_from_this(), cost](const void*) {
    self->pixels_ -= cost.pixels;
    self->bytes_ -= cost.bytes;
    ++self->returns_;
  });
}

void PictureBudget::note_cut() {
  if (cut_.exchange(true)) return;
  utils::log(utils::LogLevel::Warn, kBudgetLogTarget,
             "The board's pictures hold " + std::to_string(total_.pixels) + " pixels and " +
                 std::to_string(total_.bytes) + " bytes at most; later pictures are drawn smaller or as placeholders");
}

}  // namespace tarvel::picture
