/*
 * Keeps a board's texel and byte totals in atomics, without a lock. Both kinds of take go through
 * take_counted, which adds a cost to the two totals or refuses it, and the lease's deleter
 * subtracts that same cost. Downloads take bytes only: a fixed room first, then the rest once the
 * size is known.
 */
#include "tarvel/picture/budget.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "tarvel/utils/log.hpp"

namespace tarvel::picture {

std::uint64_t level_texels(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  std::uint64_t n = 0;
  // A 4 × 2 picture with 3 levels gives 8 + 2 + 1 = 11; a zero side gives 0.
  for (std::uint32_t level = 0; level < levels && width > 0 && height > 0; ++level)
    n += std::uint64_t(std::max(width >> level, 1u)) * std::max(height >> level, 1u);
  return n;
}

PictureCost PictureBudget::held() const {
  const std::uint64_t bytes = bytes_.load();
  // The two loads are separate, so the min keeps the unsigned difference from wrapping.
  return {pixels_.load(), bytes - std::min(bytes, handing_.load())};
}

PictureCost PictureBudget::room() const {
  const PictureCost now = held();
  return {total_.pixels - std::min(total_.pixels, now.pixels), total_.bytes - std::min(total_.bytes, now.bytes)};
}

PictureBudget::Lease PictureBudget::take(PictureCost cost, PictureCost own) { return take_counted(cost, own, true); }
PictureBudget::Lease PictureBudget::take_quietly(PictureCost cost) { return take_counted(cost, {}, false); }

PictureBudget::Lease PictureBudget::take_counted(PictureCost cost, PictureCost own, bool counted) {
  if (cost.pixels > total_.pixels || cost.bytes > total_.bytes) return nullptr;
  // Both sides are far below 2^64: a budget holds at most its total and the caller's own leases.
  std::uint64_t pixels = pixels_.load();
  do {
    if (pixels + cost.pixels > total_.pixels + own.pixels) return nullptr;
  } while (!pixels_.compare_exchange_weak(pixels, pixels + cost.pixels));
  std::uint64_t bytes = bytes_.load();
  do {
    if (bytes + cost.bytes > total_.bytes + own.bytes) {
      // The texels were already added above, so a refusal over bytes must take them back.
      pixels_ -= cost.pixels;
      return nullptr;
    }
  } while (!bytes_.compare_exchange_weak(bytes, bytes + cost.bytes));
  // With a total of 144, 140 held, and 20 taken against an own room of 20, the sum is 160: 16 go
  // to handing_, and held() reports 144.
  if (bytes + cost.bytes > total_.bytes) handing_ += bytes + cost.bytes - total_.bytes;
  // The deleter's shared_ptr keeps the budget alive until its last lease goes.
  return Lease(this, [self = shared_from_this(), cost, counted](const void*) {
    self->pixels_ -= cost.pixels;
    self->bytes_ -= cost.bytes;
    std::uint64_t handing = self->handing_.load();
    while (handing > 0 && !self->handing_.compare_exchange_weak(handing, handing - std::min(handing, cost.bytes))) {
    }
    if (counted) ++self->returns_;
  });
}

std::uint64_t download_room_bytes(const PictureBudget& budget) {
  return std::min(kDownloadRoomBytes, budget.total().bytes / 8);
}

PictureBudget::Lease take_download_room(PictureBudget& budget) {
  return budget.take_quietly({0, download_room_bytes(budget)});
}

bool fit_download(PictureBudget& budget, PictureBudget::Lease& room, std::uint64_t size) {
  const std::uint64_t given = download_room_bytes(budget);
  if (size <= given) return true;
  auto rest = budget.take_quietly({0, size - given});
  if (!rest) {
    room.reset();
    return false;
  }
  // One lease now owns both parts, so they are given back together.
  auto both = std::make_shared<std::pair<PictureBudget::Lease, PictureBudget::Lease>>(std::move(room), std::move(rest));
  room = PictureBudget::Lease(both, both.get());
  return true;
}

void PictureBudget::note_cut() {
  // The exchange lets only the first caller through to log, even across threads.
  if (cut_.exchange(true)) return;
  utils::log(utils::LogLevel::Warn, kBudgetLogTarget,
             "The board's pictures hold " + std::to_string(total_.pixels) + " pixels and " +
                 std::to_string(total_.bytes) + " bytes at most; later pictures are drawn smaller or as placeholders");
}

}  // namespace tarvel::picture
