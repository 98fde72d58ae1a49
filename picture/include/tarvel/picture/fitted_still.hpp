#pragma once
// A peer's still decoded into what the board's picture budget has room for: refused from its
// header when even a small copy does not fit, else decoded no larger than the room (a JPEG
// decoded at a smaller scale, other formats scaled after decoding), the downloaded bytes and
// the decode's peak held under a lease while it runs, so that loads in parallel cannot pass the budget.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tarvel/picture/budget.hpp"
#include "tarvel/picture/rgba.hpp"

namespace tarvel::picture {

struct FittedStill {
  Rgba8 image;
  std::uint32_t width = 0, height = 0;  // the file's own size
  bool reduced = false;                 // held smaller than the file and `max_side` allow
  // The room this load keeps for what it will hold (its levels, their textures) until the
  // caller takes its own leases, with it as their `own` room: reset it just after.
  PictureBudget::Lease in_flight = nullptr;
  std::uint64_t in_flight_bytes = 0;  // what it holds
};

struct PictureRefusal {
  std::string message;        // "Picture budget spent: …" or the decoder's text
  bool over_budget = false;   // no room now: the picture may fit once a lease goes
  std::uint64_t needed = 0;   // over the budget: the bytes its smallest copy holds while it loads
};

// `texels_per_pixel`: what the held form costs per pixel of its level 0 (its mip levels).
std::expected<FittedStill, PictureRefusal> decode_still_fitted(std::span<const std::uint8_t> bytes,
                                                               PictureBudget& budget, std::uint32_t max_side,
                                                               double texels_per_pixel);

}  // namespace tarvel::picture
