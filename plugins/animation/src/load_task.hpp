#pragma once
// The background download of one Lottie file, handed back through the plugin's queue.

#include <string>

#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_animation {

// Appends (path, text) on success; on failure logs "Failed to load animation {}: {}" and
// appends (path, none) so the plugin stops counting the load as in flight.
utils::tasks::Task<void> load_animation_task(std::string url, std::string path, SharedLoadedQueue results,
                                             utils::tasks::Runtime* runtime);

}  // namespace tarvel::plugin_animation
