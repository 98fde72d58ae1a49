#pragma once
// The card's upkeep writes: only a value that differs is written, so a still card makes no
// change records and its texts are not laid out again.

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_audio_element {

template <class T>
void put_if_changed(core::World& world, core::Entity e, T value) {
  if (const T* current = world.get<T>(e); current && *current == value) return;
  (void)world.insert(e, std::move(value));
  world.tracker().mark_changed<T>(e);
}

}  // namespace tarvel::plugin_audio_element
