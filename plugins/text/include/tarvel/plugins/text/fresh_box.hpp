#pragma once
// A box the text tool has just made stays only when its first editing leaves
// text in it: one that ends empty is taken away again, in the undo step of its
// creation, so the board never collects boxes nobody can see.

#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_text {

// Component of a box in its first editing; `event_id` is the client event of
// its creation once the canvas host has reported it.
struct FreshTextBox {
  std::optional<std::string> event_id;
};

// World resource the text tool leaves for the next box that enters editing
// (the one its spawn makes); a frame that finds it still there drops it.
struct FreshTextBoxWanted {};

// World resource: boxes whose first editing ended without text, for the next frame to remove.
struct EmptyFreshTextBoxes {
  struct Item {
    core::Entity entity;
    std::optional<std::string> event_id;
  };
  std::vector<Item> items;
};

// Called when a box enters editing: the box the text tool asked for becomes fresh.
void mark_fresh_text_box(core::World& world, core::Entity e);
// Called when a box's editing ends: a fresh box is fresh no more, and an empty one is queued.
void end_fresh_text_box(core::World& world, core::Entity e);
// Once per frame: the fresh boxes learn their creation's event, the queued
// empty ones are despawned with a history record joining that event's step.
void settle_fresh_text_boxes(core::World& world);

}  // namespace tarvel::plugin_text
