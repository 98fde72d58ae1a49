/*
 * Fetches a Lottie file's text as a blocking job and appends the outcome to the shared results
 * queue. The job goes through the given runtime if there is one and through on_blocking_pool
 * otherwise, and the coroutine waits for it without blocking its own thread.
 */
#include "load_task.hpp"

#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/tasks/blocking.hpp"

namespace tarvel::plugin_animation {

utils::tasks::Task<void> load_animation_task(std::string url, std::string path, SharedLoadedQueue results,
                                             utils::tasks::Runtime* runtime) {
  constexpr std::string_view kTarget = "tarvel_plugin_animation::plugin";
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto fetch = [url] { return utils::net::fetch_text(url, utils::net::kLottieCap); };
  std::expected<std::string, std::string> text;
  if (runtime != nullptr) {
    auto job = runtime->spawn_blocking(fetch);
    text = co_await std::move(job);
  } else {
    auto job = utils::tasks::on_blocking_pool(fetch);
    text = co_await std::move(job);
  }
  if (!text) {
    // The message copies path, so it has to be built before the push below moves path away.
    utils::log(utils::LogLevel::Error, kTarget, "Failed to load animation " + path + ": " + text.error());
    results->borrow_mut()->push_back({std::move(path), std::nullopt});
    co_return;
  }
  utils::log(utils::LogLevel::Info, kTarget, "Loaded Lottie JSON: " + path);
  results->borrow_mut()->push_back({std::move(path), std::move(*text)});
}

}  // namespace tarvel::plugin_animation
