#pragma once
// A small plugin table for the configuration fuzz target: the parser is the same
// whatever the table holds, and scene links no plugin.
#include "tarvel/scene/plugin_registration.hpp"

namespace tarvel::fuzz {

inline void register_nothing(scene::PluginSet&, scene::Tools) {}

inline constexpr scene::PluginRegistration kFuzzPlugins[] = {
    {"grid", &register_nothing}, {"shape", &register_nothing}, {"text", &register_nothing}};

inline scene::PluginTable fuzz_plugin_table() { return {kFuzzPlugins, {}}; }

}  // namespace tarvel::fuzz
