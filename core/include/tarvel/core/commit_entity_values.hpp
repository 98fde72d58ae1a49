#pragma once
// What the maker of a "world_commit" knows of the entity values in it.

#include <cstdint>

namespace tarvel::core {

// `stable_ids_only`: every entity value the commit holds is a stable id below the store's
// entity bits, and none of its components holds entity references, so nothing in it waits
// for an id or needs rewriting on its way to the document.
enum class CommitEntityValues : std::uint8_t { unknown, stable_ids_only };

}  // namespace tarvel::core
