/*
 * Records which entities were spawned, despawned or changed, both overall and per component type,
 * and answers queries over those records. The marking methods keep `fully_changed` within
 * `changed`, and the per-type queries start from `fully_changed`, so such an entity counts as
 * changed for whatever types are asked about. ChangeNodeResource carves small blocks from 64 KiB
 * chunks and recycles freed ones through a free list per size class; the chunks themselves are
 * released only by its destructor.
 */
#include "tarvel/core/change_tracker.hpp"

#include <algorithm>
#include <new>

namespace tarvel::core {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

bool pooled(std::size_t bytes, std::size_t alignment) {
  return bytes <= ChangeNodeResource::kGrain * ChangeNodeResource::kClasses &&
         alignment <= ChangeNodeResource::kGrain;
}

// Maps 1 to kGrain bytes to class 0, kGrain + 1 bytes to class 1, and so on. Zero is handled apart
// because `bytes - 1` would wrap around.
std::size_t size_class(std::size_t bytes) {
  return bytes == 0 ? 0 : (bytes - 1) / ChangeNodeResource::kGrain;
}

}  // namespace

ChangeNodeResource::~ChangeNodeResource() {
  for (void* chunk : chunks_) ::operator delete(chunk);
}

void* ChangeNodeResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (!pooled(bytes, alignment)) return ::operator new(bytes, std::align_val_t(alignment));
  const std::size_t c = size_class(bytes);
  if (FreeNode* node = free_[c]) {
    free_[c] = node->next;
    return node;
  }
  // Every size is a multiple of the grain and chunks start aligned to it (operator new's
  // alignment is at least 16), so every node is aligned to the grain.
  const std::size_t size = (c + 1) * kGrain;
  if (static_cast<std::size_t>(end_ - cursor_) < size) {
    // Reserving first means the push_back below cannot throw, which would leave the new chunk
    // without an owner.
    chunks_.reserve(chunks_.size() + 1);
    cursor_ = static_cast<char*>(::operator new(kChunkBytes));
    chunks_.push_back(cursor_);
    end_ = cursor_ + kChunkBytes;
  }
  void* out = cursor_;
  cursor_ += size;
  return out;
}

void ChangeNodeResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  if (!pooled(bytes, alignment)) {
    ::operator delete(p, bytes, std::align_val_t(alignment));
    return;
  }
  const std::size_t c = size_class(bytes);
  // The link is stored in the freed block itself. Callers must pass the size used for the
  // allocation, or the block joins the list of another class.
  free_[c] = ::new (p) FreeNode{free_[c]};
}

void ChangeTracker::mark_component_changed(ComponentTypeId type, Entity e) {
  changed.insert(e);
  changed_by_type[type].insert(e);
}

void ChangeTracker::mark_component_structural(ComponentTypeId type, Entity e) {
  changed_by_type[type].insert(e);
  // Every fully changed entity is in `changed` already: a spawn marks each of its
  // components, and only the first needs the second lookup.
  if (fully_changed.insert(e).second) changed.insert(e);
}

void ChangeTracker::change_sets_insert_pair(Entity e) {
  spawned.insert(e);
  changed.insert(e);
}

void ChangeTracker::mark_entity_spawned(Entity e) {
  spawned.insert(e);
  fully_changed.insert(e);
  changed.insert(e);
}

void ChangeTracker::record_despawn(Entity e) {
  // A despawn overrides earlier marks, so the entity remains only in `despawned`. The per-type
  // entries stay in the map even when their sets become empty, hence the emptiness test in
  // any_changed_for_types.
  despawned.insert(e);
  changed.erase(e);
  spawned.erase(e);
  fully_changed.erase(e);
  for (auto& [type, set] : changed_by_type) set.erase(e);
}

const ChangeSet* ChangeTracker::tracker_set_for_type(ComponentTypeId type) const {
  const auto it = changed_by_type.find(type);
  return it == changed_by_type.end() ? nullptr : &it->second;
}

EntitySet ChangeTracker::changed_entities_for_types(std::span<const ComponentTypeId> types) const {
  // A fresh set: a copy of a cleared set would keep (and pay for) its buckets.
  EntitySet out(fully_changed.begin(), fully_changed.end());
  for_each_type_set(types, [&](const ChangeSet& set) { out.insert(set.begin(), set.end()); });
  return out;
}

void ChangeTracker::changed_entities_for_types(std::span<const ComponentTypeId> types, std::vector<Entity>& out) const {
  out.assign(fully_changed.begin(), fully_changed.end());
  for_each_type_set(types, [&](const ChangeSet& set) { out.insert(out.end(), set.begin(), set.end()); });
  // An entity may come from several sets, and std::unique drops only adjacent duplicates, so the
  // sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool ChangeTracker::any_changed_for_types(std::span<const ComponentTypeId> types) const {
  if (!fully_changed.empty()) return true;
  for (const auto type : types) {
    if (const auto* set = tracker_set_for_type(type); set && !set->empty()) return true;
  }
  return false;
}

bool ChangeTracker::change_tracker_is_clean() const {
  return spawned.empty() && despawned.empty() && changed.empty() && changed_by_type.empty() && !resources_changed &&
         !everything_changed;
}

}  // namespace tarvel::core
