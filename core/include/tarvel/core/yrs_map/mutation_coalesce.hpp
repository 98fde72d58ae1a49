#pragma once
// Inline text edits arrive keystroke by keystroke; they are folded per entity
// into one pending edit that keeps the state before the first keystroke and the
// fields the keystrokes changed, so a run of keystrokes becomes one commit of
// those fields once the entity has been quiet; until then a remote write of the
// component keeps them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core::yrs_map {

inline constexpr double kPendingEditWindowMs = 800.0;
// The field name that stands for the whole component.
inline constexpr std::string_view kWholeComponent = "*";

struct PendingEntityEdit {
  utils::JsonBox before;  // fixed for the entry's whole life
  utils::JsonBox after;   // the latest edit
  std::uint64_t edit_count = 1;  // saturating
  std::uint64_t seen_count = 0;  // edit_count as the canvas host last saw it
  double changed_at = 0.0;       // ms, when the canvas host saw edit_count move
  bool held = false;             // still being edited
  // The fields of the component that an edit of the run changed, in the order they first did:
  // the commit writes these and leaves the others to whoever else writes them meanwhile.
  std::vector<std::string> fields;
  // The document's values of those fields as the last remote write of the component had them
  // (a field it lacked is missing), or null: shown if the edit ends up writing nothing.
  utils::JsonBox document;
};

// A world resource, created on first use.
struct PendingEntityEdits {
  double window = kPendingEditWindowMs;  // quiet time before a flush, ms
  std::unordered_map<Entity, PendingEntityEdit> edits;
};

// Callers record an edit only when before and after differ; the fields that differ join the
// entry's list (all of a component that is not an object on either side: "*"). An edit made in
// an open editor (`in_editor`) is held from its first key, so it is committed on the frame after
// the editor closes however few frames came while it was open.
void coalesce_entity_edit(World& world, Entity entity, const nlohmann::json& before, const nlohmann::json& after,
                          bool in_editor = false);

// Fields a system changed in a component whose edit still waits for its commit (a label fitted
// once its font arrived): they join that edit, whose commit writes them as the element shows
// them. Without such an edit nothing is recorded: a fit alone writes nothing.
void join_pending_edit_fields(World& world, Entity entity, std::string_view component,
                              std::initializer_list<std::string_view> fields);

// A remote write (local form) of a component that an uncommitted edit of this client changed:
// the edit's fields keep the values the world has, which are the user's and go to the document
// with the edit's commit, and the write's values of them are kept in the edit's `document`.
// Other commands, and components whose text the document merges, pass as they are.
void hold_pending_edit_fields(World& world, const ComponentRegistry& registry, WorldCommand& command);

// The component's value with `values` (field -> value; "*" the whole component) over it.
nlohmann::json with_field_values(nlohmann::json component, const std::vector<std::string>& fields,
                                 const nlohmann::json& values);

}  // namespace tarvel::core::yrs_map
