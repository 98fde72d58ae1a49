#pragma once
// The tasks that fill the font store: the configuration task reads "/fonts.json" and loads
// the default family, the family task loads the atlases it is handed. Both run on the canvas
// thread's local task set, await one atlas at a time and never hold a borrow of the store
// across an await.
//
// A failed load is logged and settles as Failed with a time to try again (doubling back-off);
// spawn_due_font_retries, called by the frame, starts the retries that are due, so a short
// network blip does not lose a font for the session and nothing polls while it waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_text_element {

using FontClock = std::function<std::chrono::steady_clock::time_point()>;

struct FontLoadContext {
  utils::tasks::Runtime* runtime = nullptr;  // runs the transfers; outlives the tasks
  FontClock now = [] { return std::chrono::steady_clock::now(); };
};

// The wait after `attempts` failures in a row: 2 s, doubling, at most 5 minutes.
std::chrono::steady_clock::duration font_retry_delay(std::uint32_t attempts);

utils::tasks::Task<void> load_font_config(FontLoadContext context, FontStore store, FontsChangedFlag fonts_changed);

// The spawner has marked every request Loading.
utils::tasks::Task<void> font_family_load_task(FontLoadContext context, std::vector<FontKey> sdf_requests,
                                               std::vector<FontKey> vector_requests, FontStore store,
                                               FontsChangedFlag fonts_changed);

// Spawns on the current local set the configuration task when its retry is due, and one
// family task for every failed atlas whose retry is due (marked Loading first). Returns
// whether anything was spawned.
bool spawn_due_font_retries(const FontLoadContext& context, const FontStore& store,
                            const FontsChangedFlag& fonts_changed);

}  // namespace tarvel::plugin_text_element
