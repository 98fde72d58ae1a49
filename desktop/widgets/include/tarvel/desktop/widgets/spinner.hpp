#pragma once
// The spinner the selection toolbar shows while a font loads: the frames of the GIF built into
// the program, cropped square around the figure, with the time at which each frame ends.

#include <cstdint>
#include <memory>
#include <vector>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::desktop::widgets {

struct SpinnerAnimation {
  std::vector<std::shared_ptr<const ui::ImageData>> frames;  // empty: no animation
  std::vector<std::uint32_t> frame_ends;                     // ms from the loop's start
  std::uint32_t total_ms = 1;
};

// A frame's delay as the decoder gives it: numerator / denominator milliseconds.
struct FrameDelay {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 1;
};

struct DecodedFrame {
  std::shared_ptr<const ui::ImageData> image;  // the whole canvas, RGBA8
  FrameDelay delay;
};

// How long a frame shows: at least 20 ms, 80 ms when the delay has no denominator.
std::uint32_t frame_duration_ms(FrameDelay delay);

// The animation of decoded frames (all of the canvas size): empty when there is no frame or
// no pixel of the figure (alpha above 16 and not near-white).
SpinnerAnimation spinner_from_frames(const std::vector<DecodedFrame>& frames);

// The program's spinner, decoded on first use; every later call returns the same animation.
const SpinnerAnimation& embedded_gif_frames();

// The frame shown at `ms` into the animation (the first whose end is after ms mod the loop);
// none for an empty animation.
const ui::ImageData* spinner_frame_at(const SpinnerAnimation& animation, std::uint64_t ms);

}  // namespace tarvel::desktop::widgets
