#pragma once
// The answers of a tool that places one element: the element of one component, selected (and
// opened for editing where the element is written into at once), and the select tool active
// again; Escape gives up placing.

#include <optional>
#include <utility>
#include <variant>

#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_response.hpp"

namespace tarvel::scene {

inline core::ToolResponse tool_response_placing(utils::JsonBox component, bool edit = false) {
  core::ToolResponse r = core::tool_response_consumed();
  core::PasteSpawn spawn;
  spawn.components.push_back(std::move(component));
  spawn.select = true;
  spawn.edit = edit;
  r.paste_entities.push_back(std::move(spawn));
  r.next_tool = "select";
  return r;
}

// Escape goes back to the select tool without placing anything; other events are not its.
inline std::optional<core::ToolResponse> tool_response_escape(const core::ToolInputEvent& event) {
  const auto* key = std::get_if<core::KeyDown>(&event);
  if (!key || (key->key != "Escape" && key->code != "Escape")) return std::nullopt;
  core::ToolResponse r = core::tool_response_consumed();
  r.next_tool = "select";
  return r;
}

}  // namespace tarvel::scene
