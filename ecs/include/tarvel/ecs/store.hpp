#pragma once
// The entity–component store: an entity table with generations and a free
// list, one sparse-set pool per component type, typed queries and entity
// reservation from any thread that shares the store.

#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvel/ecs/component_id.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/ecs/pool.hpp"

namespace tarvel::ecs {

class Store;

// A query over one or more required component types, with optional "without"
// filters. A filter names a type, not a pool: the pools are looked up when the
// query runs, so a type whose pool appears after the filter was set still
// excludes. Iteration follows the dense order of the first required type, so it
// is deterministic and does not change while nothing structural happens.
// Optional extra components come with each_with_optional (or Store::get).
template <class First, class... Rest>
class View {
 public:
  template <class T>
  View& without();

  // Calls fn(Entity, First&, Rest&...) for every matching entity. Fields may
  // be written; structural changes are refused while it runs.
  template <class Fn>
  void each(Fn&& fn);

  // Calls fn(Entity, First&, Rest&..., Opt*...): the optional components are
  // null when the entity lacks them.
  template <class... Opt, class Fn>
  void each_with_optional(Fn&& fn);

  std::size_t count() {
    std::size_t n = 0;
    each([&n](Entity, First&, Rest&...) { ++n; });
    return n;
  }

 private:
  friend class Store;
  explicit View(Store* store) : store_(store) {}
  template <class Fn>
  void run(Pool<First>* first, Fn& fn, Pool<Rest>*... rest);
  bool is_excluded(std::uint32_t index) const;
  bool aligned(const Pool<First>* first, const Pool<Rest>*... rest);
  template <class Sparse, class Data, std::size_t... I, class Fn>
  static void visit_matching(std::uint32_t index, const Sparse& sparse, const Data& data,
                             std::index_sequence<I...>, Fn&& fn);

  Store* store_;
  std::vector<ComponentId> excluded_ids_;
  std::vector<const PoolBase*> excluded_;  // the pools of excluded_ids_ that exist, for one run
};

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Entity life. Every structural operation flushes reservations first.
  Entity spawn();
  // Makes exactly this entity live and empty; grows the table (skipped indices
  // become free) and removes any entity that holds the index.
  void spawn_at(Entity e);
  // False when the entity is not live.
  bool despawn(Entity e);
  bool alive(Entity e) const;
  // Reserves an entity without a structural change; safe from any thread that
  // shares the store. It becomes live and empty at the next flush.
  Entity reserve() const;
  void flush();

  // Number of slots in the entity table (live or free).
  std::uint32_t table_size() const { return static_cast<std::uint32_t>(generations_.size()); }
  // The highest index of a live entity, or none.
  std::optional<std::uint32_t> highest_live_index() const;
  // The live entity that holds this index, if any.
  std::optional<Entity> live_at(std::uint32_t index) const;

  // Components. insert on a dead entity does nothing and returns false.
  template <class V>
  bool insert(Entity e, V&& value) {
    using T = std::remove_cvref_t<V>;
    flush();
    if (!alive(e)) return false;
    auto& pool = pool_for<T>();
    if (!pool.contains(e.index())) assert_not_iterating();
    pool.put(e, std::forward<V>(value));
    return true;
  }

  template <class T>
  std::optional<T> remove(Entity e) {
    flush();
    auto* pool = const_cast<Pool<T>*>(pool_if_any<T>());
    if (pool == nullptr || !alive(e)) return std::nullopt;
    assert_not_iterating();
    return pool->take(e.index());
  }

  template <class T>
  const T* get(Entity e) const {
    const auto* pool = pool_if_any<T>();
    if (pool == nullptr || !alive(e)) return nullptr;
    return pool->find(e.index());
  }

  // A writable borrow; records no change by itself.
  template <class T>
  T* get_mut(Entity e) {
    return const_cast<T*>(std::as_const(*this).get<T>(e));
  }

  template <class T>
  bool has(Entity e) const {
    return get<T>(e) != nullptr;
  }

  // The entity's place in the iteration order of T's queries.
  template <class T>
  std::optional<std::uint32_t> position(Entity e) const {
    const auto* pool = pool_if_any<T>();
    if (pool == nullptr || !alive(e)) return std::nullopt;
    const auto at = pool->position(e.index());
    if (at == Pool<T>::npos) return std::nullopt;
    return at;
  }

  // Raised whenever an entity joins or leaves T's pool: a cached entity list
  // of a query stays valid while the versions of its types are unchanged.
  template <class T>
  std::uint64_t layout_version() const {
    const auto* pool = pool_if_any<T>();
    return pool == nullptr ? 0 : pool->layout_version();
  }

  template <class T>
  std::size_t count() const {
    const auto* pool = pool_if_any<T>();
    return pool == nullptr ? 0 : pool->size();
  }

  template <class First, class... Rest>
  View<First, Rest...> view() {
    return View<First, Rest...>(this);
  }

  bool iterating() const { return iterating_ != 0; }

 private:
  template <class First, class... Rest>
  friend class View;

  const PoolBase* pool_by_id(ComponentId id) const { return id < pools_.size() ? pools_[id].get() : nullptr; }

  template <class T>
  const Pool<T>* pool_if_any() const {
    return static_cast<const Pool<T>*>(pool_by_id(component_id<T>()));
  }

  template <class T>
  Pool<T>& pool_for() {
    const auto id = component_id<T>();
    if (id >= pools_.size()) pools_.resize(std::size_t{id} + 1);
    if (!pools_[id]) pools_[id] = std::make_unique<Pool<T>>();
    return static_cast<Pool<T>&>(*pools_[id]);
  }

  void assert_not_iterating() const { assert(iterating_ == 0 && "structural change while a query runs"); }
  void drop_components(std::uint32_t index);
  void sync_cursor() { free_cursor_.store(static_cast<std::int64_t>(free_.size()), std::memory_order_relaxed); }

  std::vector<std::uint32_t> generations_;
  std::vector<std::uint8_t> live_;
  std::vector<std::uint32_t> free_;
  // > 0: that many free indices remain for reservation; <= 0: -value fresh
  // indices past the table were reserved.
  mutable std::atomic<std::int64_t> free_cursor_{0};
  std::vector<std::unique_ptr<PoolBase>> pools_;
  int iterating_ = 0;

  // Whether the dense entity arrays of a query's pools start out identical,
  // so the scan can index all value arrays by one position. Keyed by the
  // packed type ids; valid while the pools' layout versions are unchanged.
  struct Alignment {
    std::uint64_t versions[4] = {};
    bool aligned = false;
  };
  std::unordered_map<std::uint64_t, Alignment> alignment_cache_;
};

template <class First, class... Rest>
template <class T>
View<First, Rest...>& View<First, Rest...>::without() {
  excluded_ids_.push_back(component_id<T>());
  return *this;
}

template <class First, class... Rest>
template <class Fn>
void View<First, Rest...>::each(Fn&& fn) {
  auto* first = const_cast<Pool<First>*>(store_->template pool_if_any<First>());
  if (first == nullptr) return;
  auto pools = std::make_tuple(const_cast<Pool<Rest>*>(store_->template pool_if_any<Rest>())...);
  const bool missing = std::apply([](auto*... p) { return ((p == nullptr) || ... || false); }, pools);
  if (missing) return;
  excluded_.clear();
  for (const auto id : excluded_ids_) {
    if (const auto* pool = store_->pool_by_id(id)) excluded_.push_back(pool);
  }
  struct Guard {
    int& n;
    explicit Guard(int& c) : n(c) { ++n; }
    ~Guard() { --n; }
  } guard(store_->iterating_);
  std::apply([&](auto*... rest) { run(first, fn, rest...); }, pools);
}

template <class First, class... Rest>
template <class... Opt, class Fn>
void View<First, Rest...>::each_with_optional(Fn&& fn) {
  auto optional = std::make_tuple(const_cast<Pool<Opt>*>(store_->template pool_if_any<Opt>())...);
  each([&](Entity e, First& first, Rest&... rest) {
    std::apply([&](auto*... pool) { fn(e, first, rest..., (pool ? pool->find(e.index()) : nullptr)...); },
               optional);
  });
}

template <class First, class... Rest>
template <class Fn>
void View<First, Rest...>::run(Pool<First>* first, Fn& fn, Pool<Rest>*... rest) {
  const Entity* entities = first->entities().data();
  First* values = first->values().data();
  const std::size_t n = first->entities().size();
  // Raw views of the other pools: sparse table with its size, and the values.
  const auto sparse = std::make_tuple(std::make_pair(rest->sparse().data(), rest->sparse().size())...);
  const auto data = std::make_tuple(rest->values().data()...);
  const bool filtered = !excluded_.empty();
  if constexpr (sizeof...(Rest) > 0 && sizeof...(Rest) <= 3) {
    if (aligned(first, rest...)) {
      // Separate loops with the pointers in locals, so the unfiltered scan
      // compiles to a plain loop over arrays.
      const auto columns = std::make_tuple(rest->values().data()...);
      std::apply(
          [&](auto*... column) {
            if (!filtered) {
              for (std::size_t i = 0; i < n; ++i) fn(entities[i], values[i], column[i]...);
            } else {
              for (std::size_t i = 0; i < n; ++i) {
                if (!is_excluded(entities[i].index())) fn(entities[i], values[i], column[i]...);
              }
            }
          },
          columns);
      return;
    }
  }
  const auto scan = [&](auto keep) {
    for (std::size_t i = 0; i < n; ++i) {
      const Entity e = entities[i];
      const auto index = e.index();
      if (!keep(index)) continue;
      if constexpr (sizeof...(Rest) == 0) {
        fn(e, values[i]);
      } else {
        visit_matching(index, sparse, data, std::index_sequence_for<Rest...>{},
                       [&](Rest&... others) { fn(e, values[i], others...); });
      }
    }
  };
  if (filtered) {
    scan([this](std::uint32_t index) { return !is_excluded(index); });
  } else {
    scan([](std::uint32_t) { return true; });
  }
}

template <class First, class... Rest>
bool View<First, Rest...>::aligned(const Pool<First>* first, const Pool<Rest>*... rest) {
  const std::uint64_t key =
      [] {
        std::uint64_t k = component_id<First>() & 0xFFFF;
        ((k = (k << 16) | (component_id<Rest>() & 0xFFFF)), ...);
        return k;
      }();
  const std::uint64_t versions[] = {first->layout_version(), rest->layout_version()...};
  auto& entry = store_->alignment_cache_[key];
  if (std::memcmp(entry.versions, versions, sizeof versions) == 0 && entry.versions[0] != 0) return entry.aligned;
  const auto n = first->entities().size();
  const auto same = [&](const auto* pool) {
    return pool->entities().size() >= n &&
           std::memcmp(pool->entities().data(), first->entities().data(), n * sizeof(Entity)) == 0;
  };
  std::memcpy(entry.versions, versions, sizeof versions);
  entry.aligned = (same(rest) && ...);
  return entry.aligned;
}

template <class First, class... Rest>
bool View<First, Rest...>::is_excluded(std::uint32_t index) const {
  for (const auto* pool : excluded_) {
    if (pool->contains(index)) return true;
  }
  return false;
}

template <class First, class... Rest>
template <class Sparse, class Data, std::size_t... I, class Fn>
void View<First, Rest...>::visit_matching(std::uint32_t index, const Sparse& sparse, const Data& data,
                                          std::index_sequence<I...>, Fn&& fn) {
  constexpr std::uint32_t npos = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t slots[] = {
      (index < std::get<I>(sparse).second ? std::get<I>(sparse).first[index] : npos)...};
  for (auto slot : slots) {
    if (slot == npos) return;
  }
  fn(std::get<I>(data)[slots[I]]...);
}

}  // namespace tarvel::ecs
