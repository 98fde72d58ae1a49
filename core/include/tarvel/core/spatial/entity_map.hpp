#pragma once
// Flat map from entity to a small value, open addressing with linear probing:
// no allocation per entry, so filling it with every entity of a board and
// clearing it again costs little, as the stacking pass does every time it
// starts over. Keys are the full entity bits.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

template <class V>
class EntityMap {
 public:
  std::size_t size() const { return size_ + (zero_ ? 1 : 0); }
  bool empty() const { return size() == 0; }

  // Forgets every entry; keeps the storage.
  void clear() {
    if (size_ != 0) std::fill(keys_.begin(), keys_.end(), kEmpty);
    size_ = 0;
    zero_.reset();
  }

  void reserve(std::size_t n) {
    if (2 * n > keys_.size()) rehash(std::bit_ceil(std::max<std::size_t>(2 * n, 16)));
  }

  V* find(ecs::Entity e) {
    const std::uint64_t key = e.to_bits();
    if (key == kEmpty) return zero_ ? &*zero_ : nullptr;
    if (keys_.empty()) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      if (keys_[i] == key) return &values_[i];
      if (keys_[i] == kEmpty) return nullptr;
    }
  }
  const V* find(ecs::Entity e) const { return const_cast<EntityMap*>(this)->find(e); }
  bool contains(ecs::Entity e) const { return find(e) != nullptr; }

  // Adds the entry unless the entity has one; answers the entity's value and
  // whether it was added.
  std::pair<V*, bool> try_emplace(ecs::Entity e, V value) {
    const std::uint64_t key = e.to_bits();
    if (key == kEmpty) {
      if (zero_) return {&*zero_, false};
      zero_.emplace(std::move(value));
      return {&*zero_, true};
    }
    if (2 * (size_ + 1) > keys_.size()) rehash(std::max<std::size_t>(16, 2 * keys_.size()));
    std::size_t i = home(key);
    for (; keys_[i] != kEmpty; i = next(i)) {
      if (keys_[i] == key) return {&values_[i], false};
    }
    keys_[i] = key;
    values_[i] = std::move(value);
    ++size_;
    return {&values_[i], true};
  }

  void insert_or_assign(ecs::Entity e, V value) {
    auto [slot, added] = try_emplace(e, value);
    if (!added) *slot = std::move(value);
  }

  // False when the entity has no entry.
  bool erase(ecs::Entity e) {
    const std::uint64_t key = e.to_bits();
    if (key == kEmpty) return std::exchange(zero_, std::nullopt).has_value();
    if (keys_.empty()) return false;
    std::size_t hole = home(key);
    while (keys_[hole] != key) {
      if (keys_[hole] == kEmpty) return false;
      hole = next(hole);
    }
    // Shift later entries of the run back so every probe still finds them.
    for (std::size_t j = next(hole); keys_[j] != kEmpty; j = next(j)) {
      const std::size_t want = home(keys_[j]);
      const bool reachable = hole <= j ? (want > hole && want <= j) : (want > hole || want <= j);
      if (reachable) continue;
      keys_[hole] = keys_[j];
      values_[hole] = std::move(values_[j]);
      hole = j;
    }
    keys_[hole] = kEmpty;
    --size_;
    return true;
  }

 private:
  static constexpr std::uint64_t kEmpty = 0;  // the bits of no entity

  std::size_t home(std::uint64_t key) const {
    key ^= key >> 33;  // a murmur-style finaliser: indices and generations both spread
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & (keys_.size() - 1);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (keys_.size() - 1); }

  void rehash(std::size_t capacity) {
    std::vector<std::uint64_t> keys(capacity, kEmpty);
    std::vector<V> values(capacity);
    std::swap(keys, keys_);
    std::swap(values, values_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kEmpty) continue;
      std::size_t at = home(keys[i]);
      while (keys_[at] != kEmpty) at = next(at);
      keys_[at] = keys[i];
      values_[at] = std::move(values[i]);
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<V> values_;
  std::size_t size_ = 0;  // not counting zero_
  std::optional<V> zero_;
};

}  // namespace tarvel::core
