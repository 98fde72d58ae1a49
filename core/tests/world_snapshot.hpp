#pragma once
// The whole world as one JSON value, for "did anything change" checks: every
// live entity's component JSON through every factory and, with `raw`, the
// fields that no JSON form carries (a Transform without SerializeTransform,
// the layer markers). A live entity without components counts as absent, as
// it does on the board.

#include "tarvel/utils/json.hpp"

#include <string>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core::testing {

inline nlohmann::json world_snapshot(const ComponentRegistry& registry, const World& world, bool raw = true) {
  nlohmann::json out = nlohmann::json::object();
  for (std::uint32_t i = 0; i < world.store().table_size(); ++i) {
    const auto e = world.store().live_at(i);
    if (!e) continue;
    nlohmann::json components = nlohmann::json::array();
    registry.for_each_factory([&](const ComponentFactory& f) {
      if (auto v = f.to_json(world, *e)) components.push_back(std::move(*v));
    });
    if (!raw) {
    } else if (const auto* t = world.get<Transform>(*e)) {
      components.push_back({{"raw_transform", {t->x, t->y, t->scale_x, t->scale_y, t->rotation}}});
    }
    if (raw && world.has<BackLayer>(*e)) components.push_back("back");
    if (raw && world.has<OverlayLayer>(*e)) components.push_back("overlay");
    if (components.empty()) continue;
    out[std::to_string(e->to_bits())] = std::move(components);
  }
  return out;
}

}  // namespace tarvel::core::testing
