#pragma once
// The answer of a tool that places one element: the element of one component, selected, and
// the select tool active again.

#include <utility>

#include "tarvel/core/tools/tool_response.hpp"

namespace tarvel::scene {

inline core::ToolResponse tool_response_placing(utils::JsonBox component) {
  core::ToolResponse r = core::tool_response_consumed();
  core::PasteSpawn spawn;
  spawn.components.push_back(std::move(component));
  spawn.select = true;
  r.paste_entities.push_back(std::move(spawn));
  r.next_tool = "select";
  return r;
}

}  // namespace tarvel::scene
