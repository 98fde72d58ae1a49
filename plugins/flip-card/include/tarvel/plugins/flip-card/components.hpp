#pragma once
// The flip card's record under the component key "flip-card", the markers of the local
// children that draw it, and the codec registered for the key.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_flip_card {

inline constexpr const char* kDefaultFaceColor = "#F1F8D4";
inline constexpr const char* kDefaultTextColor = "#202124";

enum class ImageMode : std::uint8_t { cover = 0, split = 1 };

struct FlipCardFaceImage {
  std::string url;  // never empty, trimmed
  std::string object_key;
  std::string filename;
  float width = 1.0f;  // at least 1
  float height = 1.0f;
  ImageMode mode = ImageMode::split;
  friend bool operator==(const FlipCardFaceImage&, const FlipCardFaceImage&) = default;
};

struct FlipCardFace {
  std::vector<plugin_text::TextBlock> blocks;  // as the block reader canonicalises them
  std::string background_color = kDefaultFaceColor;
  std::optional<FlipCardFaceImage> image;
  friend bool operator==(const FlipCardFace&, const FlipCardFace&) = default;
};

struct FlipCard {
  static constexpr const char* component_name = "tarvel_plugin_flip_card::components::FlipCard";
  float width = 300.0f;
  float height = 420.0f;
  std::uint8_t horizontal = 0;
  std::uint8_t active_side = 0;  // 0 front, 1 back
  FlipCardFace front;
  FlipCardFace back;
  float font_size = 28.0f;
  std::string text_color = kDefaultTextColor;
  std::string font_id = "roboto";
  bool auto_fit = true;
  const FlipCardFace& face(std::uint8_t side) const { return side == 0 ? front : back; }
  FlipCardFace& face(std::uint8_t side) { return side == 0 ? front : back; }
  friend bool operator==(const FlipCard&, const FlipCard&) = default;
};

enum FlipCardRole : std::uint8_t {
  kBackground = 1,
  kImage = 2,
  kTextFace = 3,
  kButton = 4,
  kButtonLabel = 5,
  kButtonHit = 6,
  kPreloadImage = 7,
};

// On every local child a card's faces are built from; never written to the document.
struct FlipCardOwned {
  static constexpr const char* component_name = "tarvel_plugin_flip_card::components::FlipCardOwned";
  core::Entity owner;
  std::uint8_t role = 0;
  friend bool operator==(const FlipCardOwned&, const FlipCardOwned&) = default;
};

// On the text-box child: the side whose text the box holds.
struct FlipCardTextFace {
  static constexpr const char* component_name = "tarvel_plugin_flip_card::components::FlipCardTextFace";
  std::uint8_t side = 0;
  friend bool operator==(const FlipCardTextFace&, const FlipCardTextFace&) = default;
};

std::unique_ptr<core::ComponentFactory> make_flip_card_factory();

bool is_flip_card(const core::World& world, core::Entity e);
FlipCardFace default_flip_card_face();
// The first text-box child of the card, found by walking the owned children.
std::optional<core::Entity> find_flip_card_text_face(const core::World& world, core::Entity card);
// The text face's blocks, auto-fit flag and authored size into the card's FlipCard.
void sync_flip_card_text_back(core::World& world, core::Entity card);

}  // namespace tarvel::plugin_flip_card
