#pragma once
// What a tool answers to one input event or one per-frame step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

// One entity to create from copied components.
struct PasteEntity {
  std::optional<std::uint64_t> source_id;
  std::vector<utils::JsonBox> components;
  std::uint64_t extra = 0;  // carried for the host's paste path
  friend bool operator==(const PasteEntity&, const PasteEntity&) = default;
};

// An event queued for the desktop application.
struct HostEvent {
  std::string name;
  utils::JsonBox payload;
  friend bool operator==(const HostEvent&, const HostEvent&) = default;
};

struct ToolResponse {
  std::vector<WorldCommand> commands;
  std::vector<PasteEntity> paste_entities;
  std::vector<std::vector<std::uint64_t>> paste_groups;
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
