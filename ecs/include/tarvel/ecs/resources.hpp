#pragma once
// Typed resources: at most one owned value per type.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/ecs/component_id.hpp"

namespace tarvel::ecs {

class Resources {
 public:
  // Sets the value of its type, dropping the previous one.
  template <class T>
  T& insert(T value) {
    auto& slot = slot_for<T>();
    slot = std::make_unique<Holder<T>>(std::move(value));
    return static_cast<Holder<T>&>(*slot).value;
  }

  // The value of its type, made with `make()` when there is none.
  template <class T, class Make>
  T& get_or_insert_with(Make&& make) {
    auto& slot = slot_for<T>();
    if (!slot) slot = std::make_unique<Holder<T>>(make());
    return static_cast<Holder<T>&>(*slot).value;
  }

  template <class T>
  T* get() {
    return const_cast<T*>(std::as_const(*this).get<T>());
  }
  template <class T>
  const T* get() const {
    const auto id = component_id<T>();
    if (id >= slots_.size() || !slots_[id]) return nullptr;
    return &static_cast<const Holder<T>&>(*slots_[id]).value;
  }

  template <class T>
  bool contains() const {
    return get<T>() != nullptr;
  }

  // Moves the value out and leaves no value of that type.
  template <class T>
  std::optional<T> take() {
    const auto id = component_id<T>();
    if (id >= slots_.size() || !slots_[id]) return std::nullopt;
    auto holder = std::move(slots_[id]);
    return std::optional<T>(std::move(static_cast<Holder<T>&>(*holder).value));
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder final : HolderBase {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };

  template <class T>
  std::unique_ptr<HolderBase>& slot_for() {
    const auto id = component_id<T>();
    if (id >= slots_.size()) slots_.resize(std::size_t{id} + 1);
    return slots_[id];
  }

  std::vector<std::unique_ptr<HolderBase>> slots_;
};

}  // namespace tarvel::ecs
