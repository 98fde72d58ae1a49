/*
 * Working state of the active tool: overlays, preview transforms, selection, editing stack, cursor
 * and named values. Changes to overlays, previews and the editing stack raise `changed`, while
 * set_cursor and named_state_insert leave it alone. ToolManager resets it all between two tools.
 */
#include "tarvel/core/tools/tool_state.hpp"

#include <algorithm>

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"

namespace tarvel::core {

void ToolState::push_overlay(OverlayItem item) {
  overlays.push_back(std::move(item));
  changed = true;
}

void ToolState::clear_overlays() {
  overlays.clear();
  changed = true;
}

std::optional<Transform> ToolState::preview_transform(Entity e) const {
  auto it = preview_transforms.find(e);
  if (it == preview_transforms.end()) return std::nullopt;
  return it->second;
}

void ToolState::set_preview_transform(Entity e, Transform t) {
  preview_transforms.insert_or_assign(e, t);
  changed = true;
}

void ToolState::remove_preview_transform(Entity e) {
  preview_transforms.erase(e);
  changed = true;
}

void ToolState::clear_preview_transforms() {
  preview_transforms.clear();
  changed = true;
}

// Entities are unique in the stack: adding one again neither moves it to the top nor raises
// `changed`.
void ToolState::add_editing_entity(Entity e) {
  if (std::ranges::find(editing, e) != editing.end()) return;
  editing.push_back(e);
  changed = true;
}

std::optional<Entity> ToolState::pop_editing_entity() {
  if (editing.empty()) return std::nullopt;
  const Entity e = editing.back();
  editing.pop_back();
  changed = true;
  return e;
}

void ToolState::flag_entity(Entity e) {
  if (flagged_entities.insert(e).second) changed = true;
}

void ToolState::set_cursor(Cursor c) {
  if (cursor == c) return;
  cursor = std::move(c);
}

// Stores the value and hands back the one it displaced, or nullopt for a new name. try_emplace
// first makes an empty slot if needed, so both cases end in the same assignment.
std::optional<std::any> ToolState::named_state_insert(std::string name, std::any value) {
  auto [it, inserted] = named_states_.try_emplace(std::move(name));
  std::optional<std::any> replaced;
  if (!inserted) replaced = std::move(it->second);
  it->second = std::move(value);
  return replaced;
}

void ToolState::remove_named(std::string_view name) {
  named_states_.erase(std::string(name));
  changed = true;
}

void ToolState::reset() {
  preview_transforms.clear();
  overlays.clear();
  selection.clear();
  editing.clear();
  named_states_.clear();
  flagged_entities.clear();
  drag_texture_requested = false;
  cursor = Cursor{};
  changed = true;
}

// Resumes after the item last returned, since `at_` moves on before the test. With kinds 1, 3, 15
// and `keep_edit_items_` off, the first call returns the item of kind 3 and the second returns
// nullopt.
std::optional<OverlayItem> NextKeptOverlayItem::next() {
  while (at_ < items_.size()) {
    const OverlayItem& item = items_[at_++];
    const std::uint8_t kind = overlay_kind(item);
    if (kind == 3 || kind == 4 || kind == 5 || (kind == 15 && keep_edit_items_)) return item;
  }
  return std::nullopt;
}

std::optional<Transform> effective_world_transform(const ToolState& state, const World& world, Entity e) {
  return compose_world_transform(
      world, e,
      [&](Entity x) -> std::optional<Transform> {
        // A preview stands in for the stored Transform of whichever entity is looked up, so a
        // previewed ancestor also affects the result for its descendants. The world itself is not
        // written.
        if (auto preview = state.preview_transform(x)) return preview;
        const auto* t = world.get<Transform>(x);
        return t ? std::optional<Transform>(*t) : std::nullopt;
      },
      /*missing_parent_is_none=*/true);
}

}  // namespace tarvel::core
