#include "tarvel/renderer/tools/select_tool.hpp"

#include <algorithm>
#include <cstdint>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/drag_step.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::renderer::tools {

namespace {

// Steps by whole code points, so multi-byte spaces are trimmed and no character is cut in half.
// Text of nothing but white space gives an empty string.
std::string trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, len] = utils::decode_utf8_at(s, begin);
    if (!utils::is_unicode_white_space(c)) break;
    begin += len;
  }
  // The end moves only past characters that are not white space, so inner spaces survive: " a b "
  // gives "a b".
  std::size_t end = begin;
  for (std::size_t at = begin; at < s.size();) {
    auto [c, len] = utils::decode_utf8_at(s, at);
    at += len;
    if (!utils::is_unicode_white_space(c)) end = at;
  }
  return std::string(s.substr(begin, end - begin));
}

// A selected group's frame is its members': a peer's change to them (one gone, moved or added)
// changes the group's members or the box the group upkeep has written before the tool's step.
bool selected_group_changed(const core::World& world, std::span<const Entity> selection) {
  static const ecs::ComponentId types[] = {ecs::component_id<core::GroupMembers>(),
                                           ecs::component_id<core::BoundingBox>(), ecs::component_id<core::Transform>()};
  const auto& tracker = world.tracker();
  return std::ranges::any_of(selection, [&](Entity e) {
    if (!world.has<core::Group>(e)) return false;
    // A despawn anywhere counts, since the entity that is gone may have been a member; at worst
    // this costs a needless rebuild.
    if (tracker.everything_changed || !tracker.despawned.empty() || tracker.fully_changed.contains(e)) return true;
    return std::ranges::any_of(types, [&](ecs::ComponentId type) {
      // No set for a type means no change was recorded for it.
      const auto* set = tracker.tracker_set_for_type(type);
      return set != nullptr && set->contains(e);
    });
  });
}

}  // namespace

core::ToolResponse SelectTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  return select_input(*this, ctx, event);
}

core::ToolResponse SelectTool::update(core::ToolContext& ctx) { return select_update(*this, ctx); }
void SelectTool::deactivate(core::ToolContext& ctx) { select_deactivate(*this, ctx); }
void SelectTool::apply_options(const nlohmann::json& options) { select_apply_options(*this, options); }

// Fields that are missing or of the wrong type leave the tool's current value in place. Any mode
// string other than "lasso" turns the lasso off.
void select_apply_options(SelectTool& tool, const nlohmann::json& options) {
  if (!options.is_object()) return;
  if (auto it = options.find("selectionMode"); it != options.end() && it->is_string()) {
    tool.lasso = it->get_ref<const std::string&>() == "lasso";
  }
  if (auto it = options.find("authorUserId"); it != options.end() && it->is_string()) {
    tool.author_user_id = it->get<std::string>();
  }
  if (auto it = options.find("authorDisplayName"); it != options.end() && it->is_string()) {
    tool.author_display_name = trim_white_space(it->get_ref<const std::string&>());
  }
}

core::ToolResponse select_update(SelectTool& tool, core::ToolContext& ctx) {
  auto& state = ctx.state;
  SelectState& select = tool.state;
  // Moves held back for the drag's picture: the pointer's place, once it is drawn, even when the
  // pointer has stopped since.
  if (select.move_held && select.drag_started && select.drag.is_move()) {
    const bool* ready = state.named<bool>(kSelectDragTextureReadyKey);
    if (ready && *ready) {
      select.move_held = false;
      select_pointer_move(ctx, select, tool.now_ms());
    }
  }
  const bool editing = !state.editing.empty();
  const bool in_non_selectable = editing && parent_is_non_selectable(ctx.world, state.editing.back());

  if (editing && in_non_selectable) {
    if (!state.overlays.empty()) state.clear_overlays();
  } else if (!state.selection.empty()) {
    const std::vector<Entity> selection = state.selection;
    const bool has_frame_owner = std::ranges::any_of(
        selection, [&](Entity e) { return !core::element_is_connector(ctx.behaviors, ctx.world, e); });
    bool plugin_changed = selected_group_changed(ctx.world, selection);
    if (ctx.plugins && !plugin_changed) {
      for (const auto& [id, descriptor] : ctx.plugins->by_id) {
        if (descriptor->selection_geometry_changed(ctx, selection)) {
          plugin_changed = true;
          break;
        }
      }
    }
    const bool rebuild = state.overlays.empty() || editing || plugin_changed;
    if (has_frame_owner && rebuild) {
      // Rebuilt every frame while editing: the same frame again is no change to draw, and a
      // frame that grew with its text box is one of the overlays alone.
      const std::vector<core::OverlayItem> before = state.overlays;
      const bool was_changed = state.changed;
      select_refresh_selection_overlay(ctx, selection, false, 0.0f, std::nullopt);
      state.changed = was_changed;
      if (state.overlays != before) state.overlays_changed = true;
    }
  }

  if (editing) {
    const Entity e = state.editing.back();
    if (ctx.world.has<core::Group>(e)) {
      std::optional<core::TextEditFrame> item;
      if (auto members = group_member_entities(ctx.world, e)) {
        const SelectionFrame f = selection_frame_of(ctx, *members);
        if (f.exists()) item = core::TextEditFrame{f.rotation, f.min_x, f.min_y, f.max_x, f.max_y};
      } else if (auto f = core::element_selection_frame(ctx.behaviors, ctx.world, e)) {
        item = core::TextEditFrame{f->rotation, f->rect.min_x, f->rect.min_y, f->rect.max_x, f->rect.max_y};
      }
      // The frame is pushed every frame; an equal one already there is not pushed again, so
      // frames that keep the overlays do not pile them up.
      const core::OverlayItem frame_item = item ? core::OverlayItem(*item) : core::OverlayItem{};
      if (item && std::ranges::none_of(state.overlays, [&](const auto& o) { return o == frame_item; })) {
        state.push_overlay(frame_item);
      }
    }
  }
  return core::tool_response_empty();
}

// The select state stays as it is: an armed press survives a tool switch only as data.
void select_deactivate(SelectTool&, core::ToolContext& ctx) {
  while (auto e = ctx.state.pop_editing_entity()) core::element_end_text_edit(ctx.behaviors, ctx.world, *e);
}

// Records which parts a preview has, not what they hold: key "k" with mode "grab" and transforms
// gives "k:grab:t1:h0:o0". Previews that differ only in their transform values therefore share a
// digest. A preview that is no object, or has no string mode, counts as "cursor".
std::string select_preview_digest(std::string_view key, const nlohmann::json& preview) {
  std::string mode = "cursor";
  bool transforms = false, handle_edit = false, overlays = false;
  if (preview.is_object()) {
    if (auto it = preview.find("mode"); it != preview.end() && it->is_string()) mode = it->get<std::string>();
    transforms = preview.contains("transforms");
    handle_edit = preview.contains("handle_edit");
    overlays = preview.contains("overlays");
  }
  std::string out;
  out.append(key).append(":").append(mode);
  out.append(":t").append(transforms ? "1" : "0");
  out.append(":h").append(handle_edit ? "1" : "0");
  out.append(":o").append(overlays ? "1" : "0");
  return out;
}

}  // namespace tarvel::renderer::tools
