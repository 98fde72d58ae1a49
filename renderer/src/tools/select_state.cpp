#include "tarvel/renderer/tools/select_state.hpp"

#include <algorithm>

namespace tarvel::renderer::tools {

namespace {

template <class T>
std::optional<T> read_named(const core::ToolState& state, const char* key) {
  const T* value = state.named<T>(key);
  return value ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

std::optional<SelectState> get_select_state(const core::ToolState& state) {
  return read_named<SelectState>(state, kSelectStateKey);
}

std::optional<SelectFrameCache> get_select_frame_cache(const core::ToolState& state) {
  return read_named<SelectFrameCache>(state, kSelectFrameCacheKey);
}

void store_select_state(core::ToolState& state, const SelectState& select) {
  (void)state.named_state_insert(kSelectStateKey, std::any(select_state_clone(select)));
}

void set_select_drag_texture_ready(core::ToolState& state) {
  (void)state.named_state_insert(kSelectDragTextureReadyKey, std::any(true));
}

SelectState select_state_or_default(std::optional<SelectState> state) {
  return state ? std::move(*state) : SelectState{};
}

SelectState select_state_clone(const SelectState& state) { return state; }

std::vector<std::uint64_t> frame_cache_ids(std::span<const Entity> entities) {
  std::vector<std::uint64_t> ids;
  ids.reserve(entities.size());
  for (Entity e : entities) ids.push_back(e.to_bits());
  std::ranges::sort(ids);
  return ids;
}

}  // namespace tarvel::renderer::tools
