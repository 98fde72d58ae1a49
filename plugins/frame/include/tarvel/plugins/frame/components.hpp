#pragma once
// The frame's own components: the frame itself, the link from an element to
// the frame it lies on, and the link from a title text box to its frame.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_frame {

using Color = std::array<float, 4>;

// Codes are stored: they do not follow the sizes ("a3" and "a2" come last).
enum class FrameSizePreset : std::uint8_t {
  custom = 0,
  a4 = 1,
  letter = 2,
  wide_16_9 = 3,
  classic_4_3 = 4,
  square = 5,
  a3 = 6,
  a2 = 7,
};
inline constexpr std::uint8_t kFrameSizePresetCount = 8;

// Border patterns, numbered as polylines number them.
inline constexpr std::uint32_t kStrokeSolid = 0;
inline constexpr std::uint32_t kStrokeDashed = 1;
inline constexpr std::uint32_t kStrokeDotted = 2;
inline constexpr std::uint32_t kStrokeWavy = 3;

struct Frame {
  static constexpr const char* component_name = "tarvel_plugin_frame::components::Frame";
  std::string title = "Frame";
  std::string notes;
  std::optional<ecs::Entity> title_text;
  Color fill_color{0.98f, 0.98f, 0.98f, 0.3f};
  Color stroke_color{0.25f, 0.25f, 0.25f, 1.0f};
  Color title_color{0.4f, 0.4f, 0.4f, 1.0f};
  Color title_fill_color{0.9f, 0.9f, 0.9f, 0.0f};  // alpha 0: no title background
  std::uint32_t stroke_style = kStrokeSolid;
  float stroke_width = 2.0f;
  bool landscape = false;
  FrameSizePreset size_preset = FrameSizePreset::custom;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// On an element: the frame it belongs to. Derived by every client, never stored.
struct FrameContent {
  static constexpr const char* component_name = "tarvel_plugin_frame::components::FrameContent";
  ecs::Entity frame;
  friend bool operator==(const FrameContent&, const FrameContent&) = default;
};

// On a title text box: the frame it titles.
struct FrameTitleLink {
  static constexpr const char* component_name = "tarvel_plugin_frame::components::FrameTitleLink";
  ecs::Entity frame;
  friend bool operator==(const FrameTitleLink&, const FrameTitleLink&) = default;
};

}  // namespace tarvel::plugin_frame
