#include "selection_commit.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/ecs/first_generation.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::desktop {
namespace {

// Consumes the commit: its components move into the record.
nlohmann::json commit_record_json(SelectionCommit&& commit) {
  nlohmann::json forward = nlohmann::json::array();
  nlohmann::json inverse = nlohmann::json::array();
  forward.get_ref<nlohmann::json::array_t&>().reserve(commit.forward.size());
  inverse.get_ref<nlohmann::json::array_t&>().reserve(commit.inverse.size());
  for (core::WorldCommand& c : commit.forward) forward.push_back(core::world_command_to_json_value(std::move(c)));
  for (auto it = commit.inverse.rbegin(); it != commit.inverse.rend(); ++it)
    inverse.push_back(core::world_command_to_json_value(std::move(*it)));
  // The members go in in key order, each at the end of the map.
  nlohmann::json record(nlohmann::json::value_t::object);
  nlohmann::json::object_t& members = record.get_ref<nlohmann::json::object_t&>();
  members.emplace_hint(members.end(), "forward", std::move(forward));
  members.emplace_hint(members.end(), "inverse", std::move(inverse));
  if (commit.ops_complete && !commit.ops.empty()) {
    if (commit.undo_ops) {
      std::ranges::reverse(commit.inverse_ops);
      members.emplace_hint(members.end(), "inverse_ops", core::yrs_mutations_to_json(std::move(commit.inverse_ops)));
    }
    members.emplace_hint(members.end(), "ops", core::yrs_mutations_to_json(std::move(commit.ops)));
  }
  return record;
}

}  // namespace

SelectionCommit::SelectionCommit(const renderer::CanvasHost& host)
    : world(host.world), undo_ops(renderer::history_recorded(host)) {}

namespace {

const std::string* type_member(const nlohmann::json& c) {
  const auto it = c.is_object() ? c.find("type") : c.end();
  return c.is_object() && it != c.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::uint64_t SelectionCommit::commit_entity(const core::ComponentFactory* factory, std::uint64_t entity) {
  // While the component is at hand: its entity by the id the commit goes out with, as the
  // host's normalising would write it. A component with references is left to that.
  if (factory && !factory->entity_ref_fields().empty()) {
    stable_ids = false;
    return entity;
  }
  if (!has_last_ || last_bits_ != entity) {
    last_bits_ = entity;
    last_stable_id_ = world.stable_id_from_entity_bits(entity);
    has_last_ = true;
    names_bits_ = names_bits_ || last_stable_id_ >= ecs::kFirstEntityBits;
  }
  return last_stable_id_;
}

void SelectionCommit::reserve(std::size_t changes) {
  forward.reserve(changes);
  inverse.reserve(changes);
  ops.reserve(changes);
  if (undo_ops) inverse_ops.reserve(changes);
}

void SelectionCommit::push_commands(std::uint64_t entity, nlohmann::json before, nlohmann::json after) {
  forward.emplace_back(core::WorldCommand::SetComponent{entity, std::move(after)});
  inverse.emplace_back(core::WorldCommand::SetComponent{entity, std::move(before)});
}

void SelectionCommit::push_component_change(const core::ComponentRegistry* registry, std::uint64_t entity,
                                            nlohmann::json before, nlohmann::json after) {
  const std::string* before_type = type_member(before);
  const std::string* after_type = type_member(after);
  if (!before_type || !after_type || *before_type != *after_type) {
    push(core::WorldCommand::SetComponent{entity, std::move(after)}, core::WorldCommand::SetComponent{entity, std::move(before)});
    return;
  }
  // One component on each side; the diff writes the fields that differ in the component's
  // storage mode (a whole value for the opaque kinds).
  const std::string key = *before_type;
  entity = commit_entity(registry ? registry->lookup(key) : nullptr, entity);
  core::yrs_map::ComponentSnapshot was;
  core::yrs_map::ComponentSnapshot now;
  auto& was_json = was.emplace(key, std::move(before)).first->second;
  auto& now_json = now.emplace(key, std::move(after)).first->second;
  if (undo_ops) {
    auto [done, undo] = core::yrs_map::diff_components_both_ways(entity, was, now, registry);
    ops.insert(ops.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
    // Reversed as a whole on publishing, so each change's own writes go in reverse here.
    inverse_ops.insert(inverse_ops.end(), std::make_move_iterator(undo.rbegin()), std::make_move_iterator(undo.rend()));
  } else {
    auto done = core::yrs_map::diff_components_to_yrs_mutations_plain(entity, was, now, registry);
    ops.insert(ops.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
  }
  push_commands(entity, std::move(was_json), std::move(now_json));
}

void SelectionCommit::push_member_change(const core::ComponentRegistry* registry, std::uint64_t entity,
                                         std::string_view field, nlohmann::json before, nlohmann::json after) {
  const std::string* before_type = type_member(before);
  const std::string* after_type = type_member(after);
  const core::ComponentFactory* factory =
      before_type && after_type && *before_type == *after_type && registry ? registry->lookup(*before_type) : nullptr;
  const auto was = before.is_object() ? before.find(field) : before.end();
  const auto now = after.is_object() ? after.find(field) : after.end();
  // The diff's answer for one field_lww member that both sides hold; anything else is diffed.
  const bool plain = before_type && after_type && *before_type == *after_type && field != "type" &&
                     was != before.end() && now != after.end() &&
                     (!factory || factory->storage_mode() == static_cast<std::uint8_t>(core::StorageMode::field_lww));
  if (!plain) {
    push_component_change(registry, entity, std::move(before), std::move(after));
    return;
  }
  if (!utils::json_strict_equal(*was, *now)) {
    // A factory that always writes some fields with a change is left to the diff.
    if (factory && (!factory->changed_fields(before, after).empty() || !factory->changed_fields(after, before).empty())) {
      push_component_change(registry, entity, std::move(before), std::move(after));
      return;
    }
    entity = commit_entity(factory, entity);
    ops.push_back(core::YrsMutation::set_field(entity, *after_type, std::string(field), *now));
    if (undo_ops) inverse_ops.push_back(core::YrsMutation::set_field(entity, *before_type, std::string(field), *was));
  } else {
    entity = commit_entity(factory, entity);
  }
  push_commands(entity, std::move(before), std::move(after));
}

void publish_world_commit(renderer::CanvasHost& host, SelectionCommit&& commit) {
  // Without ops of its own the record gets them from the host.
  const bool normalised = commit.stable_ids && commit.ops_complete && !commit.ops.empty();
  const auto values = commit.names_entity_bits() ? core::CommitEntityValues::unknown : core::CommitEntityValues::stable_ids_only;
  // Without a history of its own the host hands the writes on typed: nothing else reads them.
  std::optional<core::CommitOps> typed;
  if (normalised && !commit.undo_ops) {
    typed.emplace();
    typed->ops = std::move(commit.ops);
    typed->ends.push_back(typed->ops.size());
    commit.ops.clear();
  }
  nlohmann::json actions = nlohmann::json::array();
  actions.push_back(commit_record_json(std::move(commit)));
  nlohmann::json payload{{"actions", std::move(actions)}};
  if (normalised) {
    renderer::emit_normalised_world_commit(host, std::move(payload), values, std::move(typed));
  } else {
    renderer::emit_host_event(host, core::HostEvent{"world_commit", std::move(payload)});
  }
}

void publish_pending_commands(renderer::CanvasHost& host, SelectionCommit&& commit) {
  auto& pending = host.world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; });
  pending.items.push_back(commit_record_json(std::move(commit)));
}

}  // namespace tarvel::desktop
