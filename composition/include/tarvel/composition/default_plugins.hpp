#pragma once
// The program's plugin table, and the default configuration and plugin set
// read from it.

#include <string>

#include "tarvel/scene/plugin_set_build.hpp"

namespace tarvel::composition {

const scene::PluginTable& default_plugin_table();

// {"plugins": [...]} with the table's ids in order (CRLF line ends, 531 bytes).
std::string default_plugin_config();

// The set every board is built from.
scene::PluginSet default_plugin_set();

}  // namespace tarvel::composition
