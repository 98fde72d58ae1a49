#pragma once
// One element behaviour for tables and their cells, told apart by its configuration: the table
// is selected, moved and resized as a whole; a cell is edited in place, arrow keys move to its
// neighbour, and its table's borders are dragged from it.

#include <memory>
#include <optional>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_table {

inline constexpr std::uint8_t kTableFrameStyle = 0;
inline constexpr std::uint8_t kCellFrameStyle = 3;

class TableBehavior final : public core::ElementBehavior {
 public:
  TableBehavior(bool selectable, std::uint8_t frame_style);

  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override;
  std::optional<core::HandleHit> handle_at_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                                 const core::World& world, core::Entity e, float zoom) const override;
  core::Vec2 adjust_point(const core::World& world, core::Entity e, std::uint32_t handle_id, core::Vec2 p,
                          core::ToolState& state, float zoom) const override;
  std::optional<core::Entity> owner_entity(const core::World& world, core::Entity e) const override;
  std::optional<std::vector<core::Entity>> owned_in_rect(const core::World& world, core::Entity owner,
                                                         core::Rect rect) const override;
  std::optional<bool> is_selectable(const core::World& world, core::Entity e) const override;
  std::optional<bool> is_draggable(const core::World& world, core::Entity e) const override;
  bool is_resizable(const core::World& world, core::Entity e) const override;
  std::optional<std::vector<core::Entity>> drag_targets(const core::World& world, core::Entity e) const override;
  bool apply_handle(core::Entity e, std::uint32_t handle_id, core::Vec2 point, core::World& world,
                    core::ToolState& state, float zoom) const override;
  std::uint8_t handle_mode() const override { return frame_style_; }
  bool resizes_box() const override { return true; }
  void apply_size(float width, float height, std::uint8_t flag, core::World& world, core::Entity e) const override;
  bool apply_bounds(core::Rect rect, bool force, core::World& world, core::Entity e) const override;
  bool apply_resize(core::Rect rect, std::uint8_t mode, core::World& world, core::Entity e) const override;
  std::span<const std::string_view> snapshot_component_keys() const override;
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t variant) const override;

  std::optional<std::string_view> text_owner_key() const override;
  bool has_text() const override { return is_cell(); }
  void begin_text_edit(core::World& world, core::Entity e, std::optional<core::Vec2> pointer) const override;
  void text_pointer(core::World& world, core::Entity e, core::Vec2 local_point,
                    const core::ToolInputEvent& event) const override;
  void end_text_edit(core::World& world, core::Entity e) const override;
  bool text_key(core::World& world, core::Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& modifiers) const override;
  bool caret_at_edge(const core::World& world, core::Entity e, std::string_view code) const override;
  std::optional<core::Entity> text_input(core::World& world, core::Entity e, std::string_view code) const override;
  bool insert_text(core::World& world, core::Entity e, std::optional<std::string> text) const override;
  std::optional<std::string> selected_text(const core::World& world, core::Entity e) const override;
  bool text_command(core::World& world, core::Entity e, std::string_view text) const override;
  void text_drag_start(core::World& world, core::Entity e, float x, float y) const override;
  void text_drag_move(core::World& world, core::Entity e, float x, float y) const override;
  void text_drag_end(core::World& world, core::Entity e) const override;
  std::vector<std::pair<core::Entity, core::Transform>> anchor_points(const core::World& world, core::Entity e,
                                                                      std::uint32_t handle_id,
                                                                      core::Vec2 point) const override;

 private:
  bool is_cell() const { return frame_style_ == kCellFrameStyle; }
  bool is_table_config() const { return frame_style_ == kTableFrameStyle; }

  bool selectable_;
  std::uint8_t frame_style_;
  std::shared_ptr<const core::ElementBehavior> text_;  // the text box's own editing
};

// The neighbour of a cell for an arrow key: past the cell's span right and down, the cell that
// covers a slot hidden under a span; none at the table's edge (no wrapping).
std::optional<core::Entity> table_cell_neighbour(const core::World& world, core::Entity cell, std::string_view key);

// The table's member cells whose box centre lies in the rectangle widened by 0.5.
std::vector<core::Entity> table_cells_in_rect(const core::World& world, core::Entity table, core::Rect rect);

// The table entry, then the cell entry, at the front of the list: the shape's entries would
// otherwise take the cells.
void register_table_behaviors(scene::PluginSet& set);

}  // namespace tarvel::plugin_table
