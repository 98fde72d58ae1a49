#include "tarvel/renderer/host/inline_edits.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/renderer/host/setup.hpp"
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
    // A run that ends where it began (typed, then deleted) leaves nothing to undo.
    if (utils::json_strict_equal(edit.before.get(), edit.after.get())) continue;
    const std::uint64_t bits = entity.to_bits();
    json forward = json::array({json{{"type", "set_component"}, {"entity", bits}, {"component", edit.after.take()}}});
    json inverse = json::array({json{{"type", "set_component"}, {"entity", bits}, {"component", edit.before.take()}}});
    commands.items.push_back({{"forward", std::move(forward)}, {"inverse", std::move(inverse)}});
  }
}

}  // namespace tarvel::renderer
