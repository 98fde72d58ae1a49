#pragma once
// Loading a poster: its key, and the task that fetches it through the asset cache, decodes it
// into RGBA8 and builds its mip levels on the board runtime's blocking pool; the outcome is
// appended on the main thread to one of two lists the renderer drains.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/picture/budget.hpp"
#include "tarvel/picture/rgba.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_video_element {

struct VideoSource;

// A poster larger than this on a side is refused from its header, before decoding.
inline constexpr std::uint32_t kMaxPosterSide = 8192;

// The presigned URL of the poster's object key when the world's map holds a non-empty one,
// else its poster_url; used untrimmed.
std::string poster_key(const core::World& world, const VideoSource& source);
// Empty or white space only: the card has no poster.
bool poster_key_blank(std::string_view key);

struct LoadedPoster {
  std::string key;
  std::vector<picture::Rgba8> levels;  // level 0 the picture, at most 3
  picture::PictureBudget::Lease lease = nullptr;  // the board's pixels and bytes the texture holds
  picture::PictureBudget::Lease staging = nullptr;  // the levels' bytes here, until uploaded
  bool reduced = false;                             // held smaller than its file
};
struct FailedPoster {
  std::string key;
  std::string message;
  bool over_budget = false;  // no room in the board's picture budget
};
using LoadedPosters = utils::Shared<std::vector<LoadedPoster>>;
using FailedPosters = utils::Shared<std::vector<FailedPoster>>;

// The blocking part: fetch (cap utils::net::kPosterCap), check the header against
// min(kMaxPosterSide, max_side), decode into what the board's `budget` has room for, mip
// levels. "Decode error: …" for bytes that are no picture or one too large; such a cached copy
// is evicted, so the next session downloads again. "Picture budget spent: …" past the budget.
std::expected<LoadedPoster, FailedPoster> load_poster_now(const std::string& key, std::uint32_t max_side,
                                                          picture::PictureBudget& budget);

// Runs load_poster_now on the runtime's blocking pool and appends the outcome. When the
// runtime's local set is dropped first the task appends nothing.
utils::tasks::Task<void> video_poster_loader(utils::tasks::Runtime* runtime, std::string key, LoadedPosters loaded,
                                             FailedPosters failed, std::uint32_t max_side,
                                             std::shared_ptr<picture::PictureBudget> budget);

}  // namespace tarvel::plugin_video_element
