#pragma once
// Routing a message by its payload type: a family names the payload records it handles, and
// the route table is built from those names, so inserting a variant anywhere in `Message`
// cannot shift it into another family.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tarvel/desktop/state/message.hpp"

namespace tarvel::desktop {

template <MessagePayload... Payloads>
struct MessageTypes {};

// How many of the lists name each variant.
template <typename... Lists>
constexpr std::array<std::uint16_t, Message::variant_count> families_per_variant() {
  std::array<std::uint16_t, Message::variant_count> count{};
  auto add = [&count]<typename... P>(MessageTypes<P...>) {
    ((++count[static_cast<std::size_t>(MessageKindOf<P>::value)]), ...);
  };
  (add(Lists{}), ...);
  return count;
}

// Whether every variant is named by exactly one of the lists (once).
template <typename... Lists>
constexpr bool every_variant_has_one_family() {
  for (const std::uint16_t n : families_per_variant<Lists...>())
    if (n != 1) return false;
  return true;
}

}  // namespace tarvel::desktop
