#pragma once
// The board's stacking order and the frame's draw batches: the cached items
// of the visible entities, keyed, sorted and grouped into runs one plugin can
// draw in one call, reused whole while their fingerprint stays the same.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/overdraw_cut.hpp"
#include "tarvel/renderer/host/render_caches.hpp"

namespace tarvel::renderer {

struct DrawOrderKey {
  std::uint8_t layer = 1;
  std::uint32_t order = 0;
  std::int32_t z = 0;
  std::uint64_t tie = 0;  // the stable id, 0 without one
  // Where a part stacks in its element (DrawItem's fields of the same names).
  std::int32_t branch_z = 0;
  std::uint64_t branch = 0;
  std::int32_t local_z = 0;
  friend bool operator==(const DrawOrderKey&, const DrawOrderKey&) = default;
};

// The largest z an entity lifted by the ToolState's entity set can reach.
inline constexpr std::int32_t kLiftZ = 1000000;

DrawOrderKey draw_order_key(const core::World& world, Entity e, const core::ToolState& state);
// Gives the item the key's layer, order, z and tie, and marks it keyed by the host.
void apply_order_key(scene::DrawItem& item, const DrawOrderKey& key);
// Whether a restack leaves the item's keys alone: an overlay item its plugin keyed itself (a
// line's handles, the link badges). One the host keyed takes its element's new keys, also when
// the element stands in the overlay layer (a raised reaction badge).
bool keeps_plugin_keys(const scene::DrawItem& item);

// Per batch the union of its items' bounds; an accumulated (0, 0, 0, 0) is
// empty, so the next item's bounds replace it.
std::vector<scene::DrawBounds> batch_bounds(std::span<const scene::DrawBatch> batches);

// A layer-2 item without bounds: screen-wide chrome when its plugin keys its
// own items (see `WorldRenderCaches::chrome`).
bool is_chrome_item(const scene::DrawItem& item);

// What a plugin that keys its own items has held per plugin instead of under
// its entity: screen-wide chrome, and any item with bounds of its own (the
// overlay's drop markers), shown while those bounds are in view.
bool is_held_item(const scene::DrawItem& item);

// The held items of this frame in plugin-id order: the chrome, and the
// bounded ones that touch `view`. Flags the draw list when the choice changed.
void choose_shown_chrome(WorldRenderCaches& caches, const core::Rect& view);

// Touching edges overlap.
bool draw_bounds_touch(const scene::DrawBounds& a, const scene::DrawBounds& b);

// Assembles (or patches) the draw list from the item cache, re-keys it, and
// sorts and batches it unless its fingerprint matches the stored one.
// Answers the batches (the stored ones on a fingerprint match) and the number
// of items in the draw list. The extended visible set is kept as the drawn
// set, shared: it must not change afterwards.
std::pair<DrawBatchList, std::size_t> build_draw_batches(WorldRenderCaches& caches, const core::World& world,
                                                         const core::ToolState& state,
                                                         std::shared_ptr<const EntitySet> extended_visible,
                                                         bool full_pass);

// Sorting and both batching stages over a draw list, without caches. When
// the first `sorted_prefix` items are in order (a patched list), only the
// rest is sorted and merged in: the same order a stable sort gives. Items
// under `cover_depth` covering ones are not batched (the list keeps them; 0
// batches all); `cut`, when given, takes their number.
std::vector<scene::DrawBatch> sort_and_batch(std::vector<scene::DrawItem>& list, std::size_t sorted_prefix = 0,
                                             std::size_t cover_depth = kCoverDepth, std::size_t* cut = nullptr);

BatchFingerprint draw_list_fingerprint(std::span<const scene::DrawItem> list);

}  // namespace tarvel::renderer
