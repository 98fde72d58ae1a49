#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "tarvel/core/spatial/entity_map.hpp"

namespace {

using tarvel::core::EntityMap;
using tarvel::ecs::Entity;

// Inserts and erases in a small key range, so probe runs wrap around the table
// and erasing from the middle of a run must keep the rest of it findable.
TEST(EntityMap, AgreesWithAnOrderedMapThroughRandomEdits) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<std::uint32_t> index(0, 300);
  std::uniform_int_distribution<std::uint32_t> generation(0, 2);  // 0: the bits of no entity, still a key
  std::uniform_int_distribution<int> op(0, 3);
  EntityMap<std::uint32_t> map;
  std::map<Entity, std::uint32_t> model;
  for (std::uint32_t step = 0; step < 20000; ++step) {
    const Entity key(generation(rng) == 0 ? 0 : index(rng), generation(rng));
    switch (op(rng)) {
      case 0:
        map.insert_or_assign(key, step);
        model[key] = step;
        break;
      case 1: {
        const auto [slot, added] = map.try_emplace(key, step);
        const auto [it, model_added] = model.try_emplace(key, step);
        ASSERT_EQ(added, model_added);
        ASSERT_EQ(*slot, it->second);
        break;
      }
      case 2:
        ASSERT_EQ(map.erase(key), model.erase(key) == 1) << step;
        break;
      default:
        if (step % 5000 == 0) {
          map.clear();
          model.clear();
        }
        break;
    }
    ASSERT_EQ(map.size(), model.size()) << step;
    if (step % 97 == 0) {
      for (std::uint32_t i = 0; i <= 300; ++i) {
        for (std::uint32_t g = 0; g <= 2; ++g) {
          const Entity probe(i, g);
          const auto it = model.find(probe);
          const std::uint32_t* found = map.find(probe);
          ASSERT_EQ(found != nullptr, it != model.end()) << step << " " << probe.debug_string();
          if (found) {
            ASSERT_EQ(*found, it->second);
          }
        }
      }
    }
  }
}

}  // namespace
