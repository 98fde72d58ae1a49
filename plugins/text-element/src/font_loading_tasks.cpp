/*
 * Loads the font config and the atlases in tasks, and tries again after failures with growing
 * delays. load_font_config replaces the config, marks the default family's variants as loading and
 * fetches their atlases, SDF first. font_family_load_task does the same for given key lists.
 * Results and failures go into the shared store, and each stored atlas sets the fonts-changed
 * flag. spawn_due_font_retries checks the noted retry times against the context's clock and starts
 * new tasks for what is due.
 */
#include "tarvel/plugins/text-element/font_loading_tasks.hpp"

#include <algorithm>
#include <string>

#include "tarvel/plugins/text-element/atlas_loading.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace net = utils::net;
using utils::tasks::Task;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tarvel_plugin_text_element::font_loader";

enum class AtlasKind { Sdf, Vector };

std::string seconds_text(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// The failure count survives a retry because the Loading status carries it. A key that failed
// twice is retried as Loading with 2, and its next failure becomes attempt 3. A key without a
// status starts at 0.
std::uint32_t failures_before(const std::unordered_map<FontKey, LoadStatus, FontKeyHash>& map, const FontKey& key) {
  auto it = map.find(key);
  if (it == map.end()) return 0;
  if (const auto* loading = std::get_if<LoadingStatus>(&it->second)) return loading->failures;
  return std::get<FailedStatus>(it->second).attempts;
}

void settle_failure(const FontLoadContext& context, const FontStore& store, const FontKey& key, AtlasKind kind,
                    std::string error) {
  auto s = store->borrow_mut();
  auto& map = kind == AtlasKind::Sdf ? s->sdf_status : s->vector_status;
  // The old count must be read before the new status below replaces the entry that holds it.
  const std::uint32_t attempts = failures_before(map, key) + 1;
  const auto delay = font_retry_delay(attempts);
  utils::log(utils::LogLevel::Warn, kLogTarget,
             std::string(kind == AtlasKind::Sdf ? "SDF" : "Vector") + " atlas of " + key.family + " " +
                 std::string(variant_word(key.variant)) + " failed: " + error + "; retrying in " +
                 seconds_text(delay));
  // The error text is moved only now, since the log line above still needs it.
  FailedStatus failed{std::move(error), attempts, context.now() + delay};
  if (kind == AtlasKind::Sdf)
    s->mark_sdf_status(key, std::move(failed));
  else
    s->mark_vector_status(key, std::move(failed));
}

// Loads each request in order; a failure settles that request and never stops the next.
Task<void> load_atlases(const FontLoadContext& context, const std::vector<FontKey>& requests, AtlasKind kind,
                        const FontStore& store, const FontsChangedFlag& fonts_changed) {
  for (const FontKey& key : requests) {
    // The folder comes back as an owned string, so no borrow of the store is held while the load
    // is awaited.
    const auto folder = kind == AtlasKind::Sdf ? sdf_atlas_base_path(store, key.family, key.variant)
                                               : vector_atlas_base_path(store, key.family, key.variant);
    if (!folder) {
      // No family has the id: nothing can load, so it must not stay Loading for ever.
      auto s = store->borrow_mut();
      (kind == AtlasKind::Sdf ? s->sdf_status : s->vector_status).erase(key);
      continue;
    }
    if (kind == AtlasKind::Sdf) {
      auto atlas = co_await load_sdf_atlas(*context.runtime, *folder);
      if (!atlas) {
        settle_failure(context, store, key, kind, std::move(atlas.error()));
        continue;
      }
      // The borrow lasts for this one statement, after the await. Storing the atlas also clears
      // the key's Loading status.
      store->borrow_mut()->store_font_atlas_record(key, std::move(*atlas));
    } else {
      auto atlas = co_await load_vector_atlas(*context.runtime, *folder);
      if (!atlas) {
        settle_failure(context, store, key, kind, std::move(atlas.error()));
        continue;
      }
      store->borrow_mut()->store_font_atlas_record_b(key, std::move(*atlas));
    }
    *fonts_changed->borrow_mut() = true;
  }
}

// By reference: a moved-in copy inside the coroutine frame reads to GCC 12 at -O2 as unset.
std::expected<FontConfig, std::string> fetched_config(const std::expected<net::Bytes, std::string>& body) {
  if (!body) return std::unexpected(body.error());
  // The view only borrows the body's bytes, so the body must outlive the parse.
  return decode_font_config(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
}

}  // namespace

// Doubles from 2 s: attempt 1 waits 2 s, attempt 3 waits 8 s and attempt 8 waits 256 s. Attempt 9
// would give 512 s and is cut to 5 minutes. Limiting the doublings to 16 keeps the shift in range
// for large counts, and attempts of 0 is treated like 1.
Clock::duration font_retry_delay(std::uint32_t attempts) {
  constexpr auto kFirst = std::chrono::seconds(2);
  constexpr auto kLongest = std::chrono::minutes(5);
  const std::uint32_t doublings = std::min<std::uint32_t>(attempts > 0 ? attempts - 1 : 0, 16);
  return std::min<Clock::duration>(kFirst * (1u << doublings), kLongest);
}

Task<void> load_font_config(FontLoadContext context, FontStore store, FontsChangedFlag fonts_changed) {
  // The path is copied out of the store, and as a local of the coroutine it stays alive for the
  // job that captures it by reference.
  const std::string path = store->borrow()->base_path + "/fonts.json";
  utils::log(utils::LogLevel::Info, kLogTarget, "Loading font config: " + path);
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = context.runtime->spawn_blocking([&path] { return net::fetch_bytes_uncached(path, net::kAssetIndexCap); });
  auto body = co_await std::move(job);
  auto config = fetched_config(body);
  if (!config) {
    // The store keeps what it had; only the failure and its retry time are noted.
    auto s = store->borrow_mut();
    // Counts on from the last noted failure, so repeated config failures also wait longer each
    // time.
    const std::uint32_t attempts = s->config_failure ? s->config_failure->attempts + 1 : 1;
    const auto delay = font_retry_delay(attempts);
    utils::log(utils::LogLevel::Warn, kLogTarget,
               "Font config " + path + " failed: " + config.error() + "; retrying in " + seconds_text(delay));
    s->config_failure = FailedStatus{std::move(config.error()), attempts, context.now() + delay};
    co_return;
  }

  std::vector<FontKey> keys;
  {
    // This scope ends the write borrow before load_atlases borrows the store again.
    auto s = store->borrow_mut();
    // Must come before the marking below, because it clears the status maps, and before the family
    // lookup, which reads the new config.
    s->replace_config(std::move(*config));
    const std::string family = s->config.default_font;
    // Regular goes first and needs no check; bold, italic and bold italic are added only if the
    // family declares them.
    keys.push_back({family, 0});
    for (std::uint8_t v = 1; v < 4; ++v)
      if (s->family_has_variant(family, v)) keys.push_back({family, v});
    // Both kinds are marked at once, so a vector atlas already counts as loading while the SDF
    // atlases are still being fetched.
    for (const auto& key : keys) {
      s->mark_sdf_status(key, LoadingStatus{});
      s->mark_vector_status(key, LoadingStatus{});
    }
  }
  co_await load_atlases(context, keys, AtlasKind::Sdf, store, fonts_changed);
  co_await load_atlases(context, keys, AtlasKind::Vector, store, fonts_changed);
}

// The parameters are taken by value because a spawned task outlives its caller. load_atlases takes
// references to them, which stay valid in this coroutine's frame until both awaits are done.
Task<void> font_family_load_task(FontLoadContext context, std::vector<FontKey> sdf_requests,
                                 std::vector<FontKey> vector_requests, FontStore store, FontsChangedFlag fonts_changed) {
  co_await load_atlases(context, sdf_requests, AtlasKind::Sdf, store, fonts_changed);
  co_await load_atlases(context, vector_requests, AtlasKind::Vector, store, fonts_changed);
}

// Returns true when at least one task was started. Calling it repeatedly is cheap in effect, since
// what it starts is no longer due on the next call.
bool spawn_due_font_retries(const FontLoadContext& context, const FontStore& store,
                            const FontsChangedFlag& fonts_changed) {
  const auto now = context.now();
  bool config_due = false;
  std::vector<FontKey> sdf, vector;
  {
    // Due keys are collected under a read borrow that ends with this scope, before the write
    // borrows below change the statuses.
    auto s = store->borrow();
    config_due = !s->config_loaded && s->config_failure && s->config_failure->retry_at <= now;
    auto due = [now](const auto& map, std::vector<FontKey>& out) {
      for (const auto& [key, status] : map)
        if (const auto* failed = std::get_if<FailedStatus>(&status); failed && failed->retry_at <= now)
          out.push_back(key);
    };
    due(s->sdf_status, sdf);
    due(s->vector_status, vector);
  }
  if (config_due) {
    // Not due again until this attempt has failed.
    store->borrow_mut()->config_failure->retry_at = Clock::time_point::max();
    // The task gets its own copies of the context and handles, so it does not depend on this
    // call's arguments.
    utils::tasks::spawn_local(load_font_config(context, store, fonts_changed));
  }
  if (sdf.empty() && vector.empty()) return config_due;
  {
    // Marking the keys as Loading before the task is spawned keeps the next call from starting
    // them again. The attempt count is read from the Failed status before it is replaced, so the
    // delay goes on growing.
    auto s = store->borrow_mut();
    for (const auto& key : sdf)
      s->mark_sdf_status(key, LoadingStatus{std::get<FailedStatus>(s->sdf_status.at(key)).attempts});
    for (const auto& key : vector)
      s->mark_vector_status(key, LoadingStatus{std::get<FailedStatus>(s->vector_status.at(key)).attempts});
  }
  // All due atlases share one task, which loads them one after another.
  utils::tasks::spawn_local(font_family_load_task(context, std::move(sdf), std::move(vector), store, fonts_changed));
  return true;
}

}  // namespace tarvel::plugin_text_element
