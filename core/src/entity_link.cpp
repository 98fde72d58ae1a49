/*
 * Parses links that point to elements of the current board and keeps an index of which entity
 * links to which. The index maps sources to targets and back. A link whose stable id can't be
 * resolved yet is parked in a second pair of maps until link_index_target_bound supplies the
 * entity. Both pairs have to change together, so updates start by removing the source's old
 * entries.
 */
#include "tarvel/core/entity_link.hpp"

#include <charconv>

#include "tarvel/core/world.hpp"
#include "tarvel/ecs/first_generation.hpp"

namespace tarvel::core {
namespace {

// Decimal u64 with an optional leading "+", digits only, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // One plus sign is dropped because from_chars doesn't accept it; a lone "+" is then empty and
  // rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  // Digits alone can still exceed 64 bits, which from_chars reports through ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

LinkIndex link_index_new() { return LinkIndex{}; }

// Clears a source from both pairs of maps, whether its link was resolved or waiting; an unknown
// source is a no-op. Sets that become empty are erased, so a key in waiting or backlinks means at
// least one source. Links from other entities to this one are left alone.
void link_index_remove(LinkIndex& index, ecs::Entity source) {
  if (const auto wait = index.waiting_for.find(source); wait != index.waiting_for.end()) {
    if (const auto ids = index.waiting.find(wait->second); ids != index.waiting.end()) {
      ids->second.erase(source);
      if (ids->second.empty()) index.waiting.erase(ids);
    }
    index.waiting_for.erase(wait);
  }
  const auto it = index.links.find(source);
  if (it == index.links.end()) return;
  // Copied before the erase, which invalidates the iterator it is read from.
  const ecs::Entity target = it->second;
  index.links.erase(it);
  if (const auto back = index.backlinks.find(target); back != index.backlinks.end()) {
    back->second.erase(source);
    if (back->second.empty()) index.backlinks.erase(back);
  }
}

void link_index_set(LinkIndex& index, ecs::Entity source, ecs::Entity target) {
  // Overwriting the link alone would leave the source in its old target's backlinks.
  link_index_remove(index, source);
  index.links[source] = target;
  index.backlinks[target].insert(source);
}

std::string entity_link_url(std::string_view origin, std::string_view board_id, std::uint64_t entity_id) {
  std::string url;
  url.append(origin).append("/board/").append(board_id).append("?entity_id=").append(std::to_string(entity_id));
  return url;
}

namespace {

// The "entity_id" number of a link into this board, or none.
std::optional<std::uint64_t> linked_number(const World& world, std::string_view url) {
  // Without a known origin and board, no link can be told to belong here. An empty origin would
  // also be a prefix of any text.
  const LinkContext* context = world.resources().get<LinkContext>();
  if (!context || context->origin.empty() || context->board_id.empty()) return std::nullopt;

  std::string_view rest;
  if (url.starts_with(context->origin)) {
    rest = url.substr(context->origin.size());
  } else if (url.starts_with('/')) {
    rest = url;  // a path on the current origin
  } else {
    return std::nullopt;
  }

  std::string_view path = rest;
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  constexpr std::string_view board_prefix = "/board/";
  // The rest of the path has to equal the board id exactly, so a trailing slash or further segment
  // rules the link out.
  if (!path.starts_with(board_prefix) || path.substr(board_prefix.size()) != context->board_id) return std::nullopt;

  // The first part that holds a "=" decides.
  while (true) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    // Parts without "=" are skipped: "a&entity_id=7" gives 7, but "x=1&entity_id=7" gives none,
    // because x decides first.
    if (const auto eq = part.find('='); eq != std::string_view::npos) {
      if (part.substr(0, eq) != "entity_id") return std::nullopt;
      return parse_u64(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

// Small numbers are tried as stable ids, larger ones are read directly as entity bits. The result
// may name an entity that is no longer alive, as bits are not checked against the world.
std::optional<ecs::Entity> entity_id_from_link_url(const World& world, std::string_view url) {
  const auto bits = linked_number(world, url);
  if (!bits) return std::nullopt;
  // The application writes the element's stable id, which stays below the store's entity
  // bits; read as entity bits it would name no entity, and the link would never be indexed.
  if (*bits < ecs::kFirstEntityBits) {
    if (auto e = world.resolve_entity(*bits)) return e;
  }
  return ecs::Entity::from_bits(*bits);  // none below 2^32
}

// Replaces whatever the source had recorded. The removal comes before parsing, so a link that no
// longer points into this board also clears the old entry.
void link_index_record(const World& world, LinkIndex& index, ecs::Entity source, std::string_view url) {
  link_index_remove(index, source);
  const auto bits = linked_number(world, url);
  if (!bits) return;
  if (*bits < ecs::kFirstEntityBits) {
    if (const auto e = world.resolve_entity(*bits)) {
      link_index_set(index, source, *e);
    } else {
      // A stable id whose element has not arrived: no store entity has such bits.
      index.waiting[*bits].insert(source);
      index.waiting_for[source] = *bits;
    }
    return;
  }
  if (const auto e = ecs::Entity::from_bits(*bits)) link_index_set(index, source, *e);
}

// Call this once a stable id has an entity: it turns the links waiting for that id into resolved
// ones. With none waiting, it does nothing.
void link_index_target_bound(LinkIndex& index, std::uint64_t stable_id, ecs::Entity target) {
  const auto it = index.waiting.find(stable_id);
  if (it == index.waiting.end()) return;
  // The set is moved out and its entry erased first, so the loop walks a set that link_index_set
  // can't alter.
  const std::unordered_set<ecs::Entity> sources = std::move(it->second);
  index.waiting.erase(it);
  for (const ecs::Entity s : sources) {
    index.waiting_for.erase(s);
    link_index_set(index, s, target);
  }
}

// Brings the index in line with the entity's current EntityLink, creating the index on first use.
// It covers an added, changed or removed link, but has to be called after the component has
// changed, since it reads the present state.
void refresh_entity_link(World& world, ecs::Entity entity) {
  LinkIndex& index = world.resources().get_or_insert_with<LinkIndex>(link_index_new);
  if (const EntityLink* link = world.get<EntityLink>(entity)) {
    link_index_record(world, index, entity, link->url);
  } else {
    link_index_remove(index, entity);
  }
}

}  // namespace tarvel::core
