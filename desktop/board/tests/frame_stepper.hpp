#pragma once
// Frame steps a test runs itself, drawing into a target of their own (64 × 64 unless given)
// made on the first step, with the operations waiting on the board's local queue.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/gpu/device.hpp"

namespace tarvel::desktop::board::testing {

class FrameStepper {
 public:
  FrameStepper() = default;
  FrameStepper(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  // One frame step of the session for the board id; answers whether it drew.
  bool step(const gpu::Device& device, BoardSession& s, const std::string& board_id,
            std::vector<client::RealtimeEvent> inbox = {}) {
    if (!view_) {
      auto texture = device.create_texture({.label = "board_offscreen",
                                            .size = {width_, height_, 1},
                                            .mip_level_count = 1,
                                            .sample_count = 1,
                                            .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                            .usage = gpu::TextureUsage::RenderAttachment});
      EXPECT_TRUE(texture.has_value());
      if (!texture) return false;
      texture_ = std::move(*texture);
      view_ = texture_->create_view();
    }
    FrameStepInputs in;
    in.board_id = board_id;
    in.inbox = std::move(inbox);
    // The board-local queue, as the frame driver drains it.
    if (s.local_events_rx)
      while (auto op = s.local_events_rx->try_recv()) in.operations.push_back(std::move(*op));
    in.target = *view_;
    in.width = width_;
    in.height = height_;
    return run_until_board_frame(s, in);
  }

 private:
  std::uint32_t width_ = 64, height_ = 64;
  std::optional<gpu::Texture> texture_;
  std::optional<gpu::TextureView> view_;
};

}  // namespace tarvel::desktop::board::testing
