#pragma once
// A web embed: the addresses and texts of a page or online video. Its card is made of child
// entities the preview pass keeps, marked with the slot they fill.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_iframe_element {

inline constexpr float kDefaultEmbedWidth = 480.0f;
inline constexpr float kDefaultEmbedHeight = 340.0f;
// Outside input is bounded: a longer address is none, a longer text is cut, a larger side
// clamped to core::kMaxElementSide.
inline constexpr std::size_t kMaxEmbedUrlBytes = 8192;
inline constexpr std::size_t kMaxEmbedTextBytes = 1000;

enum class IframeKind : std::uint8_t { Video = 0, Site = 1 };

struct IframeSource {
  static constexpr const char* component_name = "tarvel_plugin_iframe_element::components::IframeSource";
  std::string url;
  std::string embed_url;  // what the web view loads
  std::string preview_url;
  std::string preview_object_key;
  std::string favicon_url;
  std::string title;
  std::string provider;
  float width = kDefaultEmbedWidth;  // 1 to core::kMaxElementSide when read
  float height = kDefaultEmbedHeight;
  IframeKind kind = IframeKind::Site;
  friend bool operator==(const IframeSource&, const IframeSource&) = default;
};

// The part of the card a child is; its LocalZ is the same number.
enum class IframeSlot : std::uint8_t {
  Card = 0,
  Body = 1,
  Image = 2,
  Title = 3,
  Subtitle = 4,
  Badge = 5,
  BadgeIcon = 6,
  Favicon = 7,
  Pupil = 8,
};
inline constexpr std::size_t kIframeSlotCount = 9;

struct IframeOwned {
  static constexpr const char* component_name = "tarvel_plugin_iframe_element::components::IframeOwned";
  ecs::Entity owner;
  IframeSlot slot = IframeSlot::Card;
  friend bool operator==(const IframeOwned&, const IframeOwned&) = default;
};

}  // namespace tarvel::plugin_iframe_element
