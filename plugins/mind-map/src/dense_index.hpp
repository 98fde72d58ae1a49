#pragma once
// Entity -> position in a list, for the per-frame passes over every node:
// a flat table by entity index where the store's indices are dense, a hash
// map where they are not. A lookup checks the generation too.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_mind_map {

class DenseIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The first position of each entity wins.
  template <class EntityAt>
  DenseIndex(std::size_t count, EntityAt&& entity_at) {
    std::uint32_t top = 0;
    for (std::size_t i = 0; i < count; ++i) top = std::max(top, entity_at(i).index());
    flat_ = static_cast<std::size_t>(top) <= 4 * count + 1024;
    if (flat_) {
      slots_.assign(static_cast<std::size_t>(top) + 1, Slot{});
      for (std::size_t i = 0; i < count; ++i) {
        const ecs::Entity e = entity_at(i);
        Slot& s = slots_[e.index()];
        if (s.at == kNone) s = Slot{i, e.generation()};
      }
    } else {
      map_.reserve(count);
      for (std::size_t i = 0; i < count; ++i) map_.try_emplace(entity_at(i), i);
    }
  }

  std::size_t find(ecs::Entity e) const {
    if (flat_) {
      if (e.index() >= slots_.size()) return kNone;
      const Slot& s = slots_[e.index()];
      return s.generation == e.generation() ? s.at : kNone;
    }
    const auto it = map_.find(e);
    return it == map_.end() ? kNone : it->second;
  }

 private:
  struct Slot {
    std::size_t at = kNone;
    std::uint32_t generation = 0;
  };
  bool flat_ = true;
  std::vector<Slot> slots_;
  std::unordered_map<ecs::Entity, std::size_t> map_;
};

}  // namespace tarvel::plugin_mind_map
