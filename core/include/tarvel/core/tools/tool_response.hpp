#pragma once
// What a tool answers to one input event or one per-frame step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/commit_entity_values.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

// One element to create from copied components; may carry a "__paste.follower" marker.
struct PasteSpawn {
  std::optional<std::uint64_t> source_id;  // stable id of the copied element
  std::vector<utils::JsonBox> components;
  bool select = false;
  bool edit = false;  // start inline text editing of the new element
  friend bool operator==(const PasteSpawn&, const PasteSpawn&) = default;
};

// An event queued for the desktop application. A payload may be absent,
// which is not the same as JSON null.
struct HostEvent {
  std::string name;
  std::optional<utils::JsonBox> payload;
  // Of a "world_commit": what its maker knows of its entity values.
  CommitEntityValues entity_values = CommitEntityValues::unknown;
  // Of a "world_commit" of a host that keeps no history: its actions' document writes, when its
  // JSON goes without them (queued, no action has "ops"; flushed, the payload has none).
  std::optional<CommitOps> ops{};
  friend bool operator==(const HostEvent&, const HostEvent&) = default;
};

struct ToolResponse {
  std::vector<WorldCommand> commands;
  std::vector<PasteSpawn> paste_entities;
  std::vector<std::vector<std::size_t>> paste_groups;  // indices into paste_entities
  std::vector<HostEvent> host_events;
  std::optional<std::string> next_tool;
  std::optional<BoundingBox> zoom_to;
  std::optional<double> repaint_after_ms;
  bool consumed = false;
};

inline ToolResponse tool_response_empty() { return {}; }
inline ToolResponse tool_response_consumed() {
  ToolResponse r;
  r.consumed = true;
  return r;
}

}  // namespace tarvel::core
