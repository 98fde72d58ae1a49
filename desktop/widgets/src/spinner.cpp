/*
 * Turns the embedded GIF into a cropped, timed animation and picks the frame for a given moment.
 * One box is measured over all frames and each frame is cut to it, so the figure does not jump. An
 * empty animation stands for any failure, and spinner_frame_at answers it with null.
 */
#include "tarvel/desktop/widgets/spinner.hpp"

#include <algorithm>
#include <climits>

#include "embedded_assets.hpp"
#include "tarvel/ui/picture_ops.hpp"

namespace tarvel::desktop::widgets {
namespace {

// The starting values are reversed so that the first pixel sets all four bounds; an untouched
// min_x marks an empty box.
struct ContentBox {
  std::uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
  bool empty() const { return min_x == UINT32_MAX; }
};

// Nearly transparent and nearly white pixels count as background.
bool is_figure(const std::uint8_t* px) { return px[3] > 16 && (px[0] < 245 || px[1] < 245 || px[2] < 245); }

}  // namespace

std::uint32_t frame_duration_ms(FrameDelay delay) {
  if (delay.denominator == 0) return 80;
  // Whole division with a floor of 20: 100/3 gives 33, and 10/1 gives 20.
  return std::max<std::uint32_t>(delay.numerator / delay.denominator, 20);
}

SpinnerAnimation spinner_from_frames(const std::vector<DecodedFrame>& frames) {
  if (frames.empty() || !frames.front().image) return {};
  const std::uint32_t width = frames.front().image->width, height = frames.front().image->height;
  ContentBox box;
  for (const DecodedFrame& frame : frames) {
    // One missing or differently sized frame rejects the whole animation, since the shared box
    // must fit every frame.
    if (!frame.image || frame.image->width != width || frame.image->height != height) return {};
    const std::uint8_t* px = frame.image->pixels.data();
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x, px += 4)
        if (is_figure(px)) {
          box.min_x = std::min(box.min_x, x), box.max_x = std::max(box.max_x, x);
          box.min_y = std::min(box.min_y, y), box.max_y = std::max(box.max_y, y);
        }
  }
  if (box.empty()) return {};
  // A square around the figure: 4 pixels of margin on the low sides, 5 on the high ones.
  const std::int64_t cx = (std::int64_t(box.min_x) + box.max_x) / 2, cy = (std::int64_t(box.min_y) + box.max_y) / 2;
  const std::int64_t half = std::max(box.max_x - box.min_x, box.max_y - box.min_y) / 2;
  // With x from 10 to 30 as the longer side, cx is 20 and half is 10, so left is 6 and right,
  // which is exclusive, is 35. Clamping at the picture's edge can make the cut less than square.
  const std::int64_t left = std::max<std::int64_t>(cx - (half + 4), 0), top = std::max<std::int64_t>(cy - (half + 4), 0);
  const std::int64_t right = std::min<std::int64_t>(width, cx + half + 5);
  const std::int64_t bottom = std::min<std::int64_t>(height, cy + half + 5);

  SpinnerAnimation out;
  std::uint32_t total = 0;
  for (const DecodedFrame& frame : frames) {
    total += frame_duration_ms(frame.delay);
    // Running end times: delays of 80, 80 and 100 give 80, 160 and 260.
    out.frame_ends.push_back(total);
    auto cut = std::make_shared<ui::ImageData>(ui::crop(*frame.image, std::uint32_t(left), std::uint32_t(top),
                                                        std::uint32_t(right - left), std::uint32_t(bottom - top)));
    // The cut needs a key other than its source frame's, as their pixels differ.
    cut->key = frame.image->key ^ 0x5350494E4E4552ull;
    out.frames.push_back(std::move(cut));
  }
  // Never zero, because spinner_frame_at divides by it.
  out.total_ms = std::max<std::uint32_t>(total, 1);
  return out;
}

const SpinnerAnimation& embedded_gif_frames() {
  static const SpinnerAnimation animation = [] {
    auto decoded = ui::decode_gif_frames(embedded_spinner_gif());
    if (!decoded) return SpinnerAnimation{};
    std::vector<DecodedFrame> frames;
    frames.reserve(decoded->size());
    // The decoder gives whole milliseconds.
    for (ui::AnimationFrame& f : *decoded) frames.push_back({std::move(f.image), FrameDelay{f.delay_ms, 1}});
    return spinner_from_frames(frames);
  }();
  return animation;
}

// The pointer is borrowed from the animation and must not outlive its frames.
const ui::ImageData* spinner_frame_at(const SpinnerAnimation& animation, std::uint64_t ms) {
  if (animation.frames.empty()) return nullptr;
  const std::uint64_t t = ms % animation.total_ms;
  // Finds the first end after t, so a frame stops exactly at its end time: with ends 80, 160 and
  // 260, ms 340 wraps to 80 and picks the second frame.
  const auto end = std::upper_bound(animation.frame_ends.begin(), animation.frame_ends.end(), t);
  const std::size_t i = std::min<std::size_t>(std::size_t(end - animation.frame_ends.begin()), animation.frames.size() - 1);
  return animation.frames[i].get();
}

}  // namespace tarvel::desktop::widgets
