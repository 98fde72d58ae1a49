/*
 * Reads and writes the select tool's named entries in the tool state, and turns entity lists into
 * sorted ids.
 */
#include "tarvel/renderer/tools/select_state.hpp"

#include <algorithm>

namespace tarvel::renderer::tools {

namespace {

template <class T>
std::optional<T> read_named(const core::ToolState& state, const char* key) {
  // The caller gets a copy, or nothing when the entry is absent.
  const T* value = state.named<T>(key);
  return value ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

std::optional<SelectFrameCache> get_select_frame_cache(const core::ToolState& state) {
  return read_named<SelectFrameCache>(state, kSelectFrameCacheKey);
}

void set_select_drag_texture_ready(core::ToolState& state) {
  (void)state.named_state_insert(kSelectDragTextureReadyKey, std::any(true));
}

std::vector<std::uint64_t> frame_cache_ids(std::span<const Entity> entities) {
  std::vector<std::uint64_t> ids;
  ids.reserve(entities.size());
  for (Entity e : entities) ids.push_back(e.to_bits());
  // Selection order must not matter: ids 7, 3 and 3, 7 give the same list.
  std::ranges::sort(ids);
  return ids;
}

}  // namespace tarvel::renderer::tools
