#include "tarvel/plugins/svg/loader.hpp"

#include <expected>

#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::plugin_svg {
namespace {

// Runs on a blocking thread: the download may wait on the network and the parse of a big emoji
// set takes a while, neither may hold the frame.
struct HeldAtlas {
  IconAtlas atlas;
  picture::PictureBudget::Lease lease;
};

std::expected<HeldAtlas, std::string> fetch_and_parse(const std::string& url, picture::PictureBudget& budget) {
  auto body = utils::net::fetch_bytes(url, utils::net::kIconAtlasCap);
  if (!body) return std::unexpected(std::move(body.error()));
  auto lease = budget.take({0, std::uint64_t(body->size()) * kAtlasBytesPerFileByte});
  if (!lease) {
    budget.note_cut();
    return std::unexpected("Picture budget spent: the board's pictures hold their most");
  }
  auto atlas = parse_icon_atlas(std::span<const std::uint8_t>(body->data(), body->size()));
  if (!atlas) return std::unexpected(std::move(atlas.error()));
  return HeldAtlas{std::move(*atlas), std::move(lease)};
}

}  // namespace

utils::tasks::Task<void> load_icon_atlas(utils::tasks::Runtime& runtime, std::string url, LoadedAtlases loaded,
                                         FailedAtlases failed, std::shared_ptr<picture::PictureBudget> budget) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime.spawn_blocking([&url, &budget] { return fetch_and_parse(url, *budget); });
  auto atlas = co_await std::move(job);
  if (atlas) {
    loaded->borrow_mut()->push_back(LoadedAtlas{std::move(url), std::move(atlas->atlas), std::move(atlas->lease)});
    co_return;
  }
  utils::log(utils::LogLevel::Error, kPluginLogTarget, "[SVG] Atlas load failed: " + url + " - " + atlas.error());
  failed->borrow_mut()->emplace_back(std::move(url), std::move(atlas.error()));
}

}  // namespace tarvel::plugin_svg
