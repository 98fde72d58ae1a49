#pragma once
// Transient state shared by the tools, the plugins and the canvas host: overlays,
// selection, inline editing, cursor, preview transforms and named per-tool states.
// Every tool switch clears it.

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/tools/cursor.hpp"
#include "tarvel/core/tools/overlay_item.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;
using ecs::Entity;

class ToolState {
 public:
  std::vector<OverlayItem> overlays;
  std::vector<Entity> selection;
  std::vector<Entity> editing;  // the last one is the current
  Cursor cursor;
  std::unordered_map<Entity, Transform> preview_transforms;
  std::unordered_set<Entity> flagged_entities;
  // Set by the select tool while it moves a selection; read by the frame loop.
  bool drag_texture_requested = false;
  bool changed = false;
  // Set in place of `changed` when the overlays alone changed: the frame draws them again where
  // they were and where they are, and leaves the rest of the board as it is.
  bool overlays_changed = false;

  void push_overlay(OverlayItem item);
  // The host's variant: no redraw request of its own.
  void push_overlay_quiet(OverlayItem item) { overlays.push_back(std::move(item)); }
  void clear_overlays();

  std::optional<Transform> preview_transform(Entity e) const;
  void set_preview_transform(Entity e, Transform t);
  void remove_preview_transform(Entity e);
  void clear_preview_transforms();

  void add_editing_entity(Entity e);
  std::optional<Entity> pop_editing_entity();
  void flag_entity(Entity e);
  void set_cursor(Cursor c);

  template <class T>
  void set_named(std::string name, T value) {
    (void)named_state_insert(std::move(name), std::any(std::move(value)));
    changed = true;
  }
  // Stores the value under the key, answering the one it replaced; the
  // changed flag is left alone.
  std::optional<std::any> named_state_insert(std::string name, std::any value);
  // None when the name is missing or holds another type.
  template <class T>
  T* named(std::string_view name) {
    auto it = named_states_.find(std::string(name));
    return it == named_states_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  const T* named(std::string_view name) const {
    auto it = named_states_.find(std::string(name));
    return it == named_states_.end() ? nullptr : std::any_cast<const T>(&it->second);
  }
  bool has_named(std::string_view name) const { return named_states_.contains(std::string(name)); }
  void remove_named(std::string_view name);
  std::size_t named_count() const { return named_states_.size(); }

  // What every tool switch does.
  void reset();

 private:
  std::unordered_map<std::string, std::any> named_states_;
};

// Free-function spellings used by the host and the plugins.
inline void tool_state_push_overlay(ToolState& s, OverlayItem item) { s.push_overlay(std::move(item)); }
inline void tool_state_clear_overlays(ToolState& s) { s.clear_overlays(); }
inline std::optional<Transform> tool_state_preview_transform(const ToolState& s, Entity e) {
  return s.preview_transform(e);
}
inline void tool_state_set_preview_transform(ToolState& s, Entity e, Transform t) { s.set_preview_transform(e, t); }
inline void tool_state_remove_preview_transform(ToolState& s, Entity e) { s.remove_preview_transform(e); }
inline void tool_state_clear_preview_transforms(ToolState& s) { s.clear_preview_transforms(); }
inline void tool_state_add_editing_entity(ToolState& s, Entity e) { s.add_editing_entity(e); }
inline std::optional<Entity> tool_state_pop_editing_entity(ToolState& s) { return s.pop_editing_entity(); }
inline void tool_state_flag_entity(ToolState& s, Entity e) { s.flag_entity(e); }
inline void tool_state_remove_named(ToolState& s, std::string_view name) { s.remove_named(name); }
inline void set_cursor(ToolState& s, Cursor c) { s.set_cursor(std::move(c)); }

// Lazy step over overlay items: copies of the next item of kind 3, 4 or 5, or
// of kind 15 while `keep_edit_items` is set.
class NextKeptOverlayItem {
 public:
  NextKeptOverlayItem(const std::vector<OverlayItem>& items, bool keep_edit_items)
      : items_(items), keep_edit_items_(keep_edit_items) {}
  std::optional<OverlayItem> next();

 private:
  const std::vector<OverlayItem>& items_;
  bool keep_edit_items_;
  std::size_t at_ = 0;
};

// The entity's transform in the world with preview transforms taking the place
// of Transform: none when the entity or any parent on its chain has neither.
std::optional<Transform> effective_world_transform(const ToolState& state, const World& world, Entity e);

}  // namespace tarvel::core
