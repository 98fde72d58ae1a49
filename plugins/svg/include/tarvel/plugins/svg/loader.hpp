#pragma once
// The load of one icon atlas: a download through the one fetch path (asset base, cache,
// retries, at most kIconAtlasCap bytes) and the parse, both as one job on the board runtime's
// blocking pool so the frame never waits. The outcome lands in one of two lists the render
// plugin shares with every load in flight, keyed by the URL exactly as it was asked for.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/picture/budget.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_svg {

struct LoadedAtlas {
  std::string url;
  IconAtlas atlas;
  picture::PictureBudget::Lease lease = nullptr;  // the board's bytes the atlas holds
};
using LoadedAtlases = utils::Shared<std::vector<LoadedAtlas>>;
using FailedAtlases = utils::Shared<std::vector<std::pair<std::string, std::string>>>;  // (URL, error)

inline constexpr std::string_view kPluginLogTarget = "tarvel_plugin_svg::plugin";

// An atlas holds about twice its file's bytes (its model, then its stroke geometry on the device).
inline constexpr std::uint64_t kAtlasBytesPerFileByte = 2;

// Appends exactly one entry to exactly one list when it runs to its end; a failure is also
// logged as "[SVG] Atlas load failed: <url> - <error>". Dropped with the runtime, it appends nothing.
// The atlas holds a lease of the board's picture budget; past it the load fails with
// "Picture budget spent: …".
utils::tasks::Task<void> load_icon_atlas(utils::tasks::Runtime& runtime, std::string url, LoadedAtlases loaded,
                                         FailedAtlases failed, std::shared_ptr<picture::PictureBudget> budget);

}  // namespace tarvel::plugin_svg
