#pragma once
// The load of one icon atlas: a download through the one fetch path (asset base, cache,
// retries, at most kIconAtlasCap bytes) and the parse, both as one job on the board runtime's
// blocking pool so the frame never waits. The outcome lands in one of two lists the render
// plugin shares with every load in flight, keyed by the URL exactly as it was asked for.

#include <string>
#include <utility>
#include <vector>

#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_svg {

using LoadedAtlases = utils::Shared<std::vector<std::pair<std::string, IconAtlas>>>;
using FailedAtlases = utils::Shared<std::vector<std::pair<std::string, std::string>>>;  // (URL, error)

inline constexpr std::string_view kPluginLogTarget = "tarvel_plugin_svg::plugin";

// Appends exactly one entry to exactly one list when it runs to its end; a failure is also
// logged as "[SVG] Atlas load failed: <url> - <error>". Dropped with the runtime, it appends nothing.
utils::tasks::Task<void> load_icon_atlas(utils::tasks::Runtime& runtime, std::string url, LoadedAtlases loaded,
                                         FailedAtlases failed);

}  // namespace tarvel::plugin_svg
