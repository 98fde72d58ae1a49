#pragma once
// Sparse-set storage of one component type: a sparse table indexed by entity
// index points into dense arrays of entities and values. Iteration walks the
// dense arrays in order; removal moves the last element into the hole.

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::ecs {

class PoolBase {
 public:
  virtual ~PoolBase() = default;
  virtual bool erase(std::uint32_t index) = 0;
  virtual bool contains(std::uint32_t index) const = 0;
  virtual std::size_t size() const = 0;
};

template <class T>
class Pool final : public PoolBase {
 public:
  static constexpr std::uint32_t npos = std::numeric_limits<std::uint32_t>::max();

  // Inserts or replaces; returns true when the entity had no value before.
  // Takes the value by reference: a large component is moved once, into place.
  template <class V>
  bool put(Entity e, V&& value) {
    const auto index = e.index();
    if (index >= sparse_.size()) sparse_.resize(std::size_t{index} + 1, npos);
    auto& slot = sparse_[index];
    if (slot != npos) {
      dense_[slot] = e;
      data_[slot] = std::forward<V>(value);
      return false;
    }
    slot = static_cast<std::uint32_t>(dense_.size());
    ++layout_version_;
    dense_.push_back(e);
    data_.push_back(std::forward<V>(value));
    return true;
  }

  T* find(std::uint32_t index) {
    const auto slot = slot_of(index);
    return slot == npos ? nullptr : &data_[slot];
  }
  const T* find(std::uint32_t index) const {
    const auto slot = slot_of(index);
    return slot == npos ? nullptr : &data_[slot];
  }

  // Removes and returns the value when present.
  std::optional<T> take(std::uint32_t index) {
    const auto slot = slot_of(index);
    if (slot == npos) return std::nullopt;
    std::optional<T> out(std::move(data_[slot]));
    erase_slot(index, slot);
    return out;
  }

  bool erase(std::uint32_t index) override {
    const auto slot = slot_of(index);
    if (slot == npos) return false;
    erase_slot(index, slot);
    return true;
  }
  bool contains(std::uint32_t index) const override { return slot_of(index) != npos; }
  std::size_t size() const override { return dense_.size(); }

  // Position in the dense arrays (the iteration order), or npos.
  std::uint32_t position(std::uint32_t index) const { return slot_of(index); }
  const std::vector<Entity>& entities() const { return dense_; }
  const std::vector<std::uint32_t>& sparse() const { return sparse_; }
  // Raised whenever an entity joins or leaves the dense arrays.
  std::uint64_t layout_version() const { return layout_version_; }
  std::vector<T>& values() { return data_; }
  const std::vector<T>& values() const { return data_; }

 private:
  std::uint32_t slot_of(std::uint32_t index) const { return index < sparse_.size() ? sparse_[index] : npos; }

  void erase_slot(std::uint32_t index, std::uint32_t slot) {
    ++layout_version_;
    const auto last = static_cast<std::uint32_t>(dense_.size() - 1);
    if (slot != last) {
      dense_[slot] = dense_[last];
      data_[slot] = std::move(data_[last]);
      sparse_[dense_[slot].index()] = slot;
    }
    dense_.pop_back();
    data_.pop_back();
    sparse_[index] = npos;
  }

  std::vector<std::uint32_t> sparse_;
  std::vector<Entity> dense_;
  std::vector<T> data_;
  std::uint64_t layout_version_ = 0;
};

}  // namespace tarvel::ecs
