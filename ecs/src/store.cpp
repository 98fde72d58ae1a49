/*
 * Keeps the table of entities: parallel arrays of generations and live flags, plus a free list
 * used as a stack. reserve() changes nothing but the atomic cursor, and flush() later turns the
 * handles it gave out into live slots. The operations that change the table therefore flush before
 * they read it, and set the cursor back to the size of the free list after changing it; that value
 * means nothing is reserved.
 */
#include "tarvel/ecs/store.hpp"

#include "tarvel/ecs/first_generation.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tarvel::ecs {

namespace {
constexpr std::uint64_t kMaxIndices = std::uint64_t{1} << 32;

[[noreturn]] void out_of_indices() {
  // Running out of 32-bit indices cannot be recovered from.
  std::abort();
}

// A wrap starts over at the first generation, so bits stay in the store's range.
std::uint32_t next_generation(std::uint32_t g) {
  return g == std::numeric_limits<std::uint32_t>::max() ? kFirstGeneration : g + 1;
}
}  // namespace

void Store::flush() {
  const auto cursor = free_cursor_.load(std::memory_order_relaxed);
  if (cursor == static_cast<std::int64_t>(free_.size())) return;
  assert_not_iterating();
  // With 3 free indices and 5 reservations the cursor is -2: kept is 0, so all three free indices
  // come alive and the table then grows by two slots.
  const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(cursor, 0));
  // Reserved free indices come alive with their current generation.
  for (std::size_t i = kept; i < free_.size(); ++i) live_[free_[i]] = 1;
  free_.resize(kept);
  if (cursor < 0) {
    const auto new_size = static_cast<std::uint64_t>(generations_.size()) + static_cast<std::uint64_t>(-cursor);
    if (new_size > kMaxIndices) out_of_indices();
    // Must be the generation that reserve() put into its fresh handles, or alive() would reject
    // them.
    generations_.resize(new_size, kFirstGeneration);
    live_.resize(new_size, 1);
  }
  sync_cursor();
}

Entity Store::spawn() {
  flush();
  assert_not_iterating();
  std::uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (generations_.size() >= kMaxIndices) out_of_indices();
    index = static_cast<std::uint32_t>(generations_.size());
    generations_.push_back(kFirstGeneration);
    live_.push_back(0);
  }
  live_[index] = 1;
  sync_cursor();
  return Entity(index, generations_[index]);
}

void Store::spawn_at(Entity e) {
  flush();
  assert_not_iterating();
  const auto index = e.index();
  const auto generation = e.generation() == 0 ? kFirstGeneration : e.generation();
  if (index >= generations_.size()) {
    const auto old = static_cast<std::uint32_t>(generations_.size());
    generations_.resize(std::size_t{index} + 1, kFirstGeneration);
    live_.resize(std::size_t{index} + 1, 0);
    // Highest skipped index first, so later spawns hand out the lowest first.
    for (std::uint32_t i = index; i > old; --i) free_.push_back(i - 1);
  } else if (live_[index]) {
    // Pools are keyed by index alone, so values left here would show up on the new entity.
    drop_components(index);
  } else {
    // A dead index is somewhere in the free list; left there, a later spawn would hand it out a
    // second time.
    auto it = std::find(free_.begin(), free_.end(), index);
    if (it != free_.end()) free_.erase(it);
  }
  generations_[index] = generation;
  live_[index] = 1;
  sync_cursor();
}

bool Store::despawn(Entity e) {
  flush();
  if (!alive(e)) return false;
  assert_not_iterating();
  drop_components(e.index());
  live_[e.index()] = 0;
  generations_[e.index()] = next_generation(generations_[e.index()]);
  free_.push_back(e.index());
  sync_cursor();
  return true;
}

bool Store::alive(Entity e) const {
  const auto index = e.index();
  return index < generations_.size() && live_[index] && generations_[index] == e.generation();
}

Entity Store::reserve() const {
  // Each caller gets a different n. With 2 free indices, successive calls see 2, 1, 0, -1 and take
  // free_[1], free_[0], then table size + 0 and + 1. The vectors are read without a lock, so no
  // structural change may run meanwhile.
  const auto n = free_cursor_.fetch_sub(1, std::memory_order_relaxed);
  if (n > 0) {
    const auto index = free_[static_cast<std::size_t>(n - 1)];
    return Entity(index, generations_[index]);
  }
  const auto index = static_cast<std::uint64_t>(generations_.size()) + static_cast<std::uint64_t>(-n);
  if (index >= kMaxIndices) out_of_indices();
  return Entity(static_cast<std::uint32_t>(index), kFirstGeneration);
}

std::optional<std::uint32_t> Store::highest_live_index() const {
  for (std::size_t i = live_.size(); i > 0; --i) {
    if (live_[i - 1]) return static_cast<std::uint32_t>(i - 1);
  }
  return std::nullopt;
}

std::optional<Entity> Store::live_at(std::uint32_t index) const {
  if (index >= generations_.size() || !live_[index]) return std::nullopt;
  return Entity(index, generations_[index]);
}

void Store::drop_components(std::uint32_t index) {
  for (auto& pool : pools_) {
    if (pool) pool->erase(index);
  }
}

}  // namespace tarvel::ecs
