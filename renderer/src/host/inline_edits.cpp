#include "tarvel/renderer/host/inline_edits.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

constexpr int kMaxParentSteps = 16;

// The entity or one of its parents is on the editing list: a text child is
// edited while its owner is the active editor.
bool being_edited(const core::World& world, const std::vector<Entity>& editing, Entity e) {
  for (int step = 0; step <= kMaxParentSteps; ++step) {
    if (std::ranges::find(editing, e) != editing.end()) return true;
    const auto* parent = world.get<core::Parent>(e);
    if (!parent || parent->entity == e) return false;
    e = parent->entity;
  }
  return false;
}

// Sets one component of the entity from JSON as a command would, with its change hooks.
void set_component_json(CanvasHost& host, Entity e, json component) {
  const core::WorldCommand command{core::WorldCommand::SetComponent{e.to_bits(), utils::JsonBox(std::move(component))}};
  if (core::apply_world_command_core(*host.component_registry, host.world, command)) {
    core::run_component_change_hooks(*host.component_registry, host.world, command);
  }
}

}  // namespace

void commit_inline_text_edits(CanvasHost& host, double now) {
  auto* pending = host.world.resources().get<core::yrs_map::PendingEntityEdits>();
  if (!pending || pending->edits.empty()) return;
  if (!(pending->window > 0.0)) pending->window = core::yrs_map::kPendingEditWindowMs;
  const std::vector<Entity> editing = host.tool_state().editing;

  std::vector<std::pair<Entity, core::yrs_map::PendingEntityEdit>> due;
  bool waiting = false;
  for (auto it = pending->edits.begin(); it != pending->edits.end();) {
    auto& [entity, edit] = *it;
    if (edit.edit_count != edit.seen_count) {
      edit.seen_count = edit.edit_count;
      edit.changed_at = now;
    }
    // A despawned entity has nothing left to set: committing its text would
    // bring nothing back and undo would fail on it.
    if (!host.world.alive(entity)) {
      it = pending->edits.erase(it);
      continue;
    }
    if (being_edited(host.world, editing, entity)) {
      edit.held = true;
      ++it;
      continue;
    }
    if (edit.held || now - edit.changed_at >= pending->window) {
      due.emplace_back(entity, std::move(edit));
      it = pending->edits.erase(it);
      continue;
    }
    waiting = true;
    ++it;
  }
  if (waiting) request_redraw(host);  // frames keep coming until the quiet edits are due
  if (due.empty()) return;

  // The map has no order of its own; commits go out in entity order.
  std::ranges::sort(due, {}, [](const auto& d) { return d.first.to_bits(); });
  auto& commands = host.world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; });
  for (auto& [entity, edit] : due) {
    json before = edit.before.take();
    const std::uint64_t bits = entity.to_bits();
    if (!host.component_registry) {
      // A run that ends where it began (typed, then deleted) leaves nothing to undo.
      if (utils::json_strict_equal(before, edit.after.get())) continue;
      json forward = json::array({json{{"type", "set_component"}, {"entity", bits}, {"component", edit.after.take()}}});
      json inverse = json::array({json{{"type", "set_component"}, {"entity", bits}, {"component", std::move(before)}}});
      commands.items.push_back({{"forward", std::move(forward)}, {"inverse", std::move(inverse)}});
      continue;
    }
    // The edit writes its own fields as the element shows them now (a remote write of them was
    // held back for this commit), and leaves the others to whoever else writes them.
    const std::string key = utils::json_string_member(before, "type").value_or(std::string());
    json shown = core::component_json_by_key(*host.component_registry, host.world, entity, key).value_or(edit.after.get());
    json written = core::yrs_map::with_field_values(before, edit.fields, shown);
    if (utils::json_strict_equal(before, written)) {
      // Nothing to write: the element shows what the document holds.
      if (!edit.document.get().is_null()) {
        set_component_json(host, entity, core::yrs_map::with_field_values(std::move(shown), edit.fields, edit.document.get()));
      }
      continue;
    }
    auto action = build_commit_actions(*host.component_registry, bits, {{key, std::move(before)}},
                                       {{key, std::move(written)}},
                                       history_recorded(host) ? InverseOps::yes : InverseOps::no);
    if (action) commands.items.push_back(std::move(*action));
  }
}

}  // namespace tarvel::renderer
