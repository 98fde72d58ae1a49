#include "tarvel/renderer/host/draw_order.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/renderer/host/overdraw_cut.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::renderer {

namespace {

using scene::DrawBatch;
using scene::DrawBounds;
using scene::DrawItem;

// The walks up a chain stop where placement does.
constexpr int kMaxAncestors = static_cast<int>(core::kMaxParentDepth);

bool is_zero(const DrawBounds& b) { return b.min_x == 0.0f && b.min_y == 0.0f && b.max_x == 0.0f && b.max_y == 0.0f; }

DrawBounds plain_union(const DrawBounds& a, const DrawBounds& b) {
  return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
          std::max(a.max_y, b.max_y)};
}

// The accumulation rule of batch bounds.
DrawBounds accumulate(const DrawBounds& acc, const DrawBounds& b) { return is_zero(acc) ? b : plain_union(acc, b); }

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

std::uint64_t step(std::uint64_t h, std::uint64_t word) { return mix(h ^ (word + 0x9e3779b97f4a7c15ull)); }

std::uint64_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

std::uint64_t text_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

// The 128-bit product folded to 64 bits; pairs of words are mixed in
// independent multiplies, so an item costs a few cycles, not a serial chain.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

std::uint64_t item_hash(const DrawItem& item, std::uint64_t plugin_hash) {
  const std::uint64_t a = fold_multiply(item.entity.to_bits() ^ 0xa0761d6478bd642full, plugin_hash ^ 0xe7037ed1a0b428dbull);
  const std::uint64_t b =
      fold_multiply(((std::uint64_t{item.layer} << 32) | item.order) ^ 0x8ebc6af09c88c6e3ull,
                    ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(item.z)) << 32) |
                     (item.sub_order ^ (static_cast<std::uint32_t>(item.local_z) * 0x9e3779b9u) ^
                      (static_cast<std::uint32_t>(item.branch_z) * 0x85ebca6bu) ^ static_cast<std::uint32_t>(item.branch))) ^
                        0x589965cc75374cc3ull);
  const std::uint64_t c = fold_multiply(item.batch_key[0] ^ 0x1d8e4e27c47d124full, item.batch_key[1] ^ 0x9e3779b97f4a7c15ull);
  const std::uint64_t d = fold_multiply(((bits(item.bounds.min_x) << 32) | bits(item.bounds.min_y)) ^ 0xbf58476d1ce4e5b9ull,
                                        ((bits(item.bounds.max_x) << 32) | bits(item.bounds.max_y)) ^ 0x94d049bb133111ebull);
  return mix(a ^ step(b, c) ^ (d + 0x2545f4914f6cdd1dull));
}

// Items of one plugin share its id's storage, so its hash is kept between them.
struct PluginHashMemo {
  const char* data = nullptr;
  std::size_t size = 0;
  std::uint64_t hash = 0;
  std::uint64_t operator()(std::string_view id) {
    if (id.data() != data || id.size() != size) {
      data = id.data();
      size = id.size();
      hash = text_hash(id);
    }
    return hash;
  }
};

bool sorts_before(const DrawItem& a, const DrawItem& b) {
  if (a.layer != b.layer) return a.layer < b.layer;
  if (a.z != b.z) return a.z < b.z;
  if (a.order != b.order) return a.order < b.order;
  if (a.sub_order != b.sub_order) return a.sub_order < b.sub_order;
  if (a.tie != b.tie) return a.tie < b.tie;
  if (a.branch_z != b.branch_z) return a.branch_z < b.branch_z;
  if (a.branch != b.branch) return a.branch < b.branch;
  if (a.local_z != b.local_z) return a.local_z < b.local_z;
  return a.entity.to_bits() < b.entity.to_bits();
}

bool lifted(const core::World& world, Entity e, const core::ToolState& state) {
  if (state.flagged_entities.empty()) return false;
  Entity at = e;
  for (int depth = 0; depth <= kMaxAncestors; ++depth) {
    if (state.flagged_entities.contains(at)) return true;
    const auto* parent = world.get<core::Parent>(at);
    if (!parent) return false;
    at = parent->entity;
  }
  return false;
}

struct BatchIdentity {
  std::string_view plugin_id;
  std::array<std::uint64_t, 2> key;
  std::uint8_t layer;
  friend bool operator==(const BatchIdentity&, const BatchIdentity&) = default;
};
struct BatchIdentityHash {
  std::size_t operator()(const BatchIdentity& id) const {
    return step(step(step(text_hash(id.plugin_id), id.key[0]), id.key[1]), id.layer);
  }
};

// A batch of the first stage with the rectangles of its items.
struct OpenBatch {
  DrawBatch batch;
  DrawBounds bounds;
  std::vector<DrawBounds> rects;
};

std::vector<DrawBatch> first_stage(const std::vector<DrawItem>& sorted) {
  std::vector<OpenBatch> open;
  std::unordered_map<BatchIdentity, std::size_t, BatchIdentityHash> latest;
  // Runs of one identity are common: the batch the last item went to is then
  // the latest of its identity, found without the map.
  std::optional<BatchIdentity> last_id;
  std::size_t last_batch = 0;
  for (const DrawItem& item : sorted) {
    const BatchIdentity id{item.plugin_id, item.batch_key, item.layer};
    std::optional<std::size_t> found;
    if (last_id && *last_id == id) {
      found = last_batch;
    } else if (auto it = latest.find(id); it != latest.end()) {
      found = it->second;
    }
    std::optional<std::size_t> target = found;
    if (found) {
      for (std::size_t k = *found + 1; k < open.size() && target; ++k) {
        const OpenBatch& between = open[k];
        if (between.batch.layer != item.layer) break;
        if (!draw_bounds_touch(between.bounds, item.bounds)) continue;
        for (const DrawBounds& r : between.rects) {
          if (draw_bounds_touch(r, item.bounds)) {
            target.reset();
            break;
          }
        }
      }
    }
    if (target) {
      OpenBatch& b = open[*target];
      b.batch.items.push_back(item);
      b.rects.push_back(item.bounds);
      b.bounds = plain_union(b.bounds, item.bounds);
      last_batch = *target;
    } else {
      open.push_back({scene::single_item_batch(item), item.bounds, {item.bounds}});
      latest[id] = open.size() - 1;
      last_batch = open.size() - 1;
    }
    last_id = id;
  }
  std::vector<DrawBatch> out;
  out.reserve(open.size());
  for (auto& b : open) out.push_back(std::move(b.batch));
  return out;
}

void second_stage(std::vector<DrawBatch>& batches) {
  std::vector<DrawBounds> bounds = batch_bounds(batches);
  // Plain unions of every item, for merging bounds without a refold.
  std::vector<DrawBounds> unions;
  unions.reserve(batches.size());
  for (const DrawBatch& b : batches) {
    DrawBounds u = b.items.front().bounds;
    for (const DrawItem& item : b.items) u = plain_union(u, item.bounds);
    unions.push_back(u);
  }
  std::size_t i = 0;
  while (i < batches.size()) {
    std::optional<std::size_t> j;
    for (std::size_t k = i + 1; k < batches.size(); ++k) {
      if (batches[k].layer != batches[i].layer) break;
      if (batches[k].plugin_id == batches[i].plugin_id && batches[k].batch_key == batches[i].batch_key) {
        j = k;
        break;
      }
    }
    bool blocked = !j;
    for (std::size_t k = i + 1; j && k < *j && !blocked; ++k) blocked = draw_bounds_touch(bounds[k], bounds[i]);
    if (blocked) {
      ++i;
      continue;
    }
    DrawBatch& into = batches[*j];
    into.items.insert(into.items.begin(), batches[i].items.begin(), batches[i].items.end());
    // Folding i's items then j's: once non-empty the fold is a plain union.
    bounds[*j] = is_zero(bounds[i]) ? bounds[*j] : plain_union(bounds[i], unions[*j]);
    unions[*j] = plain_union(unions[i], unions[*j]);
    batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(i));
    bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(i));
    unions.erase(unions.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

bool is_chrome_item(const DrawItem& item) { return item.layer == core::kOverlayLayer && is_zero(item.bounds); }

bool is_held_item(const DrawItem& item) { return is_chrome_item(item) || !is_zero(item.bounds); }

void choose_shown_chrome(WorldRenderCaches& caches, const core::Rect& view) {
  // In plugin-id order, so a hash map's order decides nothing.
  std::vector<std::string_view> ids;
  for (const auto& [id, items] : caches.chrome)
    if (!items.empty()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  const DrawBounds v{view.min_x, view.min_y, view.max_x, view.max_y};
  std::vector<DrawItem> shown;
  for (const std::string_view id : ids) {
    for (const DrawItem& item : caches.chrome.at(id))
      if (is_chrome_item(item) || draw_bounds_touch(item.bounds, v)) shown.push_back(item);
  }
  if (shown != caches.chrome_shown) {
    caches.chrome_shown = std::move(shown);
    caches.chrome_changed = true;
  }
}

bool draw_bounds_touch(const DrawBounds& a, const DrawBounds& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

DrawOrderKey draw_order_key(const core::World& world, Entity e, const core::ToolState& state) {
  DrawOrderKey key;
  key.tie = world.entity_stable_id(e).value_or(0);
  if (const auto* z = world.get<core::ZIndex>(e)) {
    key.layer = z->layer;
    key.z = z->z;
  }
  if (const auto* parent = world.get<core::Parent>(e)) {
    // A child stacks in its element's slot: it takes the element's tie, so that against the element
    // (and its other parts) its entity decides as it did before, and a clipped text run is never
    // drawn before the shape whose stencil clips it.
    Entity root = parent->entity;
    Entity branch = e;  // the root's child this part lies under
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
      const auto* up = world.get<core::Parent>(root);
      if (!up) break;
      branch = root;
      root = up->entity;
    }
    key.tie = world.entity_stable_id(root).value_or(0);
    // Among the element's parts their LocalZ decides (a card's panel over its body), level by level:
    // the branch's among the element's children, then the part's own within the branch.
    const auto local_of = [&](Entity x) {
      const auto* local = world.get<core::LocalZ>(x);
      return local ? local->value : 0;
    };
    key.branch_z = local_of(branch);
    key.branch = branch.to_bits();
    if (branch != e) key.local_z = local_of(e);
    std::uint8_t parent_layer = core::kNormalLayer;
    std::int32_t parent_z = 0;
    if (const auto* pz = world.get<core::ZIndex>(parent->entity)) {
      parent_layer = pz->layer;
      parent_z = pz->z;
    }
    Entity at = parent->entity;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
      if (const auto* order = world.get<core::ZOrder>(at)) {
        key.order = order->value;
        break;
      }
      const auto* up = world.get<core::Parent>(at);
      if (!up) break;
      at = up->entity;
    }
    if (!world.has<core::OverlayLayer>(e) && !world.has<core::BackLayer>(e)) {
      key.layer = parent_layer;
      key.z = parent_z;
    }
  } else if (const auto* order = world.get<core::ZOrder>(e)) {
    key.order = order->value;
  }
  if (lifted(world, e, state)) {
    key.z = key.z > std::numeric_limits<std::int32_t>::max() - kLiftZ ? std::numeric_limits<std::int32_t>::max()
                                                                      : key.z + kLiftZ;
    key.order = std::numeric_limits<std::uint32_t>::max();
  }
  return key;
}

void apply_order_key(DrawItem& item, const DrawOrderKey& key) {
  item.layer = key.layer;
  item.order = key.order;
  item.z = key.z;
  item.tie = key.tie;
  item.branch_z = key.branch_z;
  item.branch = key.branch;
  item.local_z = key.local_z;
  item.host_keyed = true;
}

bool keeps_plugin_keys(const DrawItem& item) { return item.layer == core::kOverlayLayer && !item.host_keyed; }

std::vector<DrawBounds> batch_bounds(std::span<const DrawBatch> batches) {
  std::vector<DrawBounds> out;
  out.reserve(batches.size());
  for (const DrawBatch& b : batches) {
    DrawBounds acc;
    for (const DrawItem& item : b.items) acc = accumulate(acc, item.bounds);
    out.push_back(acc);
  }
  return out;
}

BatchFingerprint draw_list_fingerprint(std::span<const DrawItem> list) {
  BatchFingerprint f;
  PluginHashMemo plugin_hash;
  for (const DrawItem& item : list) {
    const std::uint64_t h = item_hash(item, plugin_hash(item.plugin_id));
    f.sum += h;
    f.xor_ ^= h;
  }
  f.count = list.size();
  return f;
}

std::vector<DrawBatch> sort_and_batch(std::vector<DrawItem>& list, std::size_t sorted_prefix, std::size_t cover_depth,
                                      std::size_t* cut) {
  sorted_prefix = std::min(sorted_prefix, list.size());
  const auto mid = list.begin() + static_cast<std::ptrdiff_t>(sorted_prefix);
  // A stable merge keeps the prefix's items ahead of equal ones after it, as
  // a stable sort of the whole list would.
  if (sorted_prefix > 1 && std::is_sorted(list.begin(), mid, sorts_before)) {
    std::stable_sort(mid, list.end(), sorts_before);
    std::inplace_merge(list.begin(), mid, list.end(), sorts_before);
  } else {
    std::stable_sort(list.begin(), list.end(), sorts_before);
  }
  // The list stays whole: the next frame's list is patched from it.
  std::vector<DrawItem> drawn;
  const std::size_t left_out = cut_covered_items(list, cover_depth, drawn);
  if (cut) *cut = left_out;
  std::vector<DrawBatch> batches = first_stage(left_out ? drawn : list);
  second_stage(batches);
  return batches;
}

std::pair<DrawBatchList, std::size_t> build_draw_batches(WorldRenderCaches& caches, const core::World& world,
                                                         const core::ToolState& state,
                                                         std::shared_ptr<const EntitySet> extended,
                                                         bool full_pass) {
  DrawListCache& cache = caches.draw_list;
  if (!extended) extended = std::make_shared<const EntitySet>();
  const EntitySet& extended_visible = *extended;
  const bool rebuild = std::exchange(cache.rebuild, false);
  EntitySet changed = std::exchange(caches.changed_entities, {});
  std::vector<DrawItem> list;
  auto append_cached = [&](Entity e) {
    auto it = caches.item_cache.find(e);
    if (it == caches.item_cache.end()) return;
    for (const PluginItems& entry : it->second) list.insert(list.end(), entry.items.begin(), entry.items.end());
  };
  const bool incremental = cache.built && !full_pass && !rebuild;
  const bool chrome_changed = std::exchange(caches.chrome_changed, false);
  auto held_chrome = [&](const DrawItem& item) { return is_held_item(item) && caches.chrome.contains(item.plugin_id); };
  // A still frame: same view, nothing re-prepared. The list stands as it is.
  // The sets are never changed once made, so the same set is the same view.
  const bool same_view =
      incremental && !chrome_changed && changed.empty() && cache.drawn &&
      (cache.drawn == extended ||
       (extended_visible.size() == cache.drawn->size() &&
        std::ranges::all_of(extended_visible, [&](Entity e) { return cache.drawn->contains(e); })));
  // A new list is built in the storage of the one before the last.
  list = same_view ? std::move(cache.list) : std::move(cache.spare);
  if (!same_view) list.clear();
  // Items taken over from the last list, in its order: sorted when it was.
  std::size_t kept = same_view ? list.size() : 0;
  if (incremental && !same_view) {
    // The view of the last list: every item it has (held ones aside) is of a
    // visible entity, and what comes again is what changed in view.
    const bool drawn_view = cache.drawn == extended;
    EntitySet again;
    if (drawn_view) {
      for (const Entity e : changed)
        if (extended_visible.contains(e)) again.insert(e);
    } else {
      for (const Entity e : extended_visible) {
        if (!cache.drawn || !cache.drawn->contains(e) || changed.contains(e)) again.insert(e);
      }
    }
    list.reserve(cache.list.size() + again.size());
    for (const DrawItem& item : cache.list) {
      if (held_chrome(item)) continue;  // appended afresh below
      if ((drawn_view || extended_visible.contains(item.entity)) && !again.contains(item.entity)) list.push_back(item);
    }
    kept = list.size();
    std::vector<Entity> entering(again.begin(), again.end());
    std::sort(entering.begin(), entering.end());  // a set's order must not decide equal keys
    for (const Entity e : entering) append_cached(e);
  } else if (!same_view) {
    std::vector<Entity> all(extended_visible.begin(), extended_visible.end());
    std::sort(all.begin(), all.end());
    for (const Entity e : all) append_cached(e);
  }
  // Held items are drawn whatever their entity, as the frame's view chose them.
  if (!same_view) list.insert(list.end(), caches.chrome_shown.begin(), caches.chrome_shown.end());
  cache.built = true;

  const auto& by_type = world.tracker().changed_by_type;
  EntitySet rekey;
  for (const auto type : {ecs::component_id<core::ZIndex>(), ecs::component_id<core::ZOrder>(),
                           ecs::component_id<core::LocalZ>()}) {
    if (auto it = by_type.find(type); it != by_type.end()) rekey.insert(it->second.begin(), it->second.end());
  }
  // The cached items of a re-keyed entity take the new keys too: they are
  // what the list takes again when the entity comes back into view. Items
  // prepared this frame (all of them on a full pass) were keyed then.
  if (!full_pass) {
    for (const Entity e : rekey) {
      if (changed.contains(e)) continue;
      auto it = caches.item_cache.find(e);
      if (it == caches.item_cache.end()) continue;
      const DrawOrderKey key = draw_order_key(world, e, state);
      for (PluginItems& entry : it->second) {
        for (DrawItem& item : entry.items)
          if (!keeps_plugin_keys(item)) apply_order_key(item, key);
      }
    }
  }
  if (full_pass || !rekey.empty()) {
    for (DrawItem& item : list) {
      // Held items keep the keys their plugin gave them; their entity only names them.
      if (keeps_plugin_keys(item) || held_chrome(item) || (!full_pass && !rekey.contains(item.entity)))
        continue;
      apply_order_key(item, draw_order_key(world, item.entity, state));
    }
  }

  // The stored fingerprint is always the stored list's: a list taken as it
  // stands, with no item re-keyed, still has it. A match hands on the stored
  // batches: shared, never copied.
  const bool unchanged = same_view && rekey.empty() && cache.fingerprint;
  if (!unchanged) {
    const BatchFingerprint fingerprint = draw_list_fingerprint(list);
    if (!cache.fingerprint || *cache.fingerprint != fingerprint) {
      std::size_t cut = 0;
      cache.batches = DrawBatchList(sort_and_batch(list, kept, kCoverDepth, &cut));
      if (cut > 0 && !std::exchange(cache.warned_overdraw, true)) {
        utils::log(utils::LogLevel::Warn, "tarvel_renderer::host::draw_order",
                   "board stacks more items than are drawn: " + std::to_string(cut) + " of " +
                       std::to_string(list.size()) + " lie under " + std::to_string(kCoverDepth) +
                       " covering items each and are left out");
      }
      cache.fingerprint = fingerprint;
    }
  }
  const std::size_t count = list.size();
  if (!same_view) cache.spare = std::move(cache.list);
  cache.list = std::move(list);
  if (!same_view) cache.drawn = std::move(extended);
  return {cache.batches, count};
}

}  // namespace tarvel::renderer
