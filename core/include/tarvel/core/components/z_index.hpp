#pragma once
// Stacking values.

#include <cstdint>

namespace tarvel::core {

inline constexpr std::uint8_t kBackLayer = 0;
inline constexpr std::uint8_t kNormalLayer = 1;
inline constexpr std::uint8_t kOverlayLayer = 2;

struct ZIndex {
  static constexpr const char* component_name = "ZIndex";
  std::int32_t z = 0;
  std::uint8_t layer = kNormalLayer;
  friend bool operator==(const ZIndex&, const ZIndex&) = default;
};

// Stacking level computed by the spatial index.
struct ZOrder {
  static constexpr const char* component_name = "ZOrder";
  std::uint32_t value = 0;
  friend bool operator==(const ZOrder&, const ZOrder&) = default;
};

// Stacking order of a child entity inside its element.
struct LocalZ {
  static constexpr const char* component_name = "LocalZ";
  std::int32_t value = 0;
};

}  // namespace tarvel::core
