#pragma once
// Links from an element to another element of the same board, and the index
// of such links in both directions so that removing an element can strip the
// links that point at it. A board-internal link is the board's own URL with
// the element's id in the query: "{origin}/board/{board id}?entity_id={id}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

// World resource: where this board's URLs start.
struct LinkContext {
  std::string origin;
  std::string board_id;
};

// World resource. s is in backlinks[t] exactly when links[s] == t; no empty
// sets are kept. A link naming a stable id that no element holds yet (its
// target has not arrived) waits under that id: s is in waiting[id] exactly
// when waiting_for[s] == id, and s has no entry in `links` meanwhile.
struct LinkIndex {
  std::unordered_map<ecs::Entity, ecs::Entity> links;
  std::unordered_map<ecs::Entity, std::unordered_set<ecs::Entity>> backlinks;
  std::unordered_map<std::uint64_t, std::unordered_set<ecs::Entity>> waiting;
  std::unordered_map<ecs::Entity, std::uint64_t> waiting_for;
};

LinkIndex link_index_new();
void link_index_set(LinkIndex& index, ecs::Entity source, ecs::Entity target);
// Drops the source's entry, or its wait.
void link_index_remove(LinkIndex& index, ecs::Entity source);
// Records what `url` names for `source`: an entry, a wait for a stable id not
// bound yet, or nothing.
void link_index_record(const World& world, LinkIndex& index, ecs::Entity source, std::string_view url);
// The element holding `stable_id` has arrived: the links waiting for it get
// their entries. The World calls it whenever it binds a stable id.
void link_index_target_bound(LinkIndex& index, std::uint64_t stable_id, ecs::Entity target);

// "{origin}/board/{board_id}?entity_id={entity_id}"
std::string entity_link_url(std::string_view origin, std::string_view board_id, std::uint64_t entity_id);

// The element of this board that a URL names (alive or not), or none when the
// URL is not such a link or the world has no usable LinkContext.
std::optional<ecs::Entity> entity_id_from_link_url(const World& world, std::string_view url);

// Re-reads one element's link into the LinkIndex (created when missing).
void refresh_entity_link(World& world, ecs::Entity entity);

}  // namespace tarvel::core
