#pragma once
// The program's plugin table, and the default configuration and plugin set
// read from it.

#include <memory>
#include <string>
#include <vector>

#include "tarvel/scene/plugin_set_build.hpp"

namespace tarvel::composition {

const scene::PluginTable& default_plugin_table();

// {"plugins": [...]} with the table's ids in order (CRLF line ends, 531 bytes).
std::string default_plugin_config();

// The board's own tools, ahead of every plugin's tool: "select", then "laser"
// in its default colour. A plugin tool with the same id replaces one of them.
std::vector<std::unique_ptr<core::ToolHandler>> board_tools();

// The set every board is built from: the board's own tools, then the plugins'.
scene::PluginSet default_plugin_set();

}  // namespace tarvel::composition
