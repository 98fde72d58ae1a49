/*
 * Lets tests register made-up component kinds without defining a C++ type for each. All kinds
 * share one real component, TestComponents, and a factory touches only the entry under its own
 * key, so several factories can serve one entity side by side. Inserting creates that holder on
 * first use, stores the JSON and marks the entity changed; reading finds the entry again, and
 * replacing is a removal followed by an insert.
 */
#pragma once
// A configurable stand-in for an element plugin's factory: stores the
// component JSON as given and answers the registry's questions as told.

#include "tarvel/utils/json.hpp"

#include <map>
#include <string>
#include <vector>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core::testing {

// The stored JSON of every TestFactory component, keyed by component key.
struct TestComponents {
  std::map<std::string, nlohmann::json> by_key;
};

struct TestFactoryOptions {
  std::string key = {};
  std::optional<std::string> element_type = {};
  // These views, like those in `refs` and `linked`, do not own their text, so the strings behind
  // them must outlive the factory; literals do.
  std::optional<std::vector<std::string_view>> element_keys = {};
  bool has_z = true;
  std::uint16_t order = 10;
  std::vector<std::string_view> refs = {};
  std::vector<std::string_view> linked = {};
  // Not owned: a counter in the test that must outlive the factory's last notification. Null means
  // that notifications are not counted.
  int* on_changed_calls = nullptr;
  const char* reject_with = nullptr;  // insert fails with this message
};

class TestFactory final : public ComponentFactory {
 public:
  explicit TestFactory(TestFactoryOptions o) : o_(std::move(o)) {}
  std::string_view component_key() const override { return o_.key; }
  bool has_z_index() const override { return o_.has_z; }
  std::uint16_t apply_order() const override { return o_.order; }
  std::span<const std::string_view> linked_components() const override { return o_.linked; }
  std::span<const std::string_view> entity_ref_fields() const override { return o_.refs; }
  std::optional<std::string_view> element_type() const override {
    if (!o_.element_type) return std::nullopt;
    return std::string_view(*o_.element_type);
  }
  std::optional<std::vector<std::string_view>> element_component_keys() const override { return o_.element_keys; }
  void on_changed(World&, Entity) const override {
    if (o_.on_changed_calls) ++*o_.on_changed_calls;
  }

  ApplyResult insert_from_json(World& world, Entity e, const nlohmann::json& json) const override {
    // Refusal comes before the world is touched, so a rejected insert leaves no empty holder
    // behind.
    if (o_.reject_with) return std::unexpected(ApplyError::parse_error(o_.reject_with));
    if (!world.alive(e)) return std::unexpected(ApplyError::parse_error(WorldError{e}.debug_string()));
    auto* stored = world.get_mut<TestComponents>(e);
    if (stored == nullptr) {
      (void)world.insert(e, TestComponents{});
      // The holder has to be looked up again, because the earlier lookup gave null and the pointer
      // is needed for the write below.
      stored = world.get_mut<TestComponents>(e);
    }
    stored->by_key[o_.key] = json;
    // The JSON is written through a pointer after the holder was inserted, so the change is
    // recorded here explicitly. The mark is per holder type, the same for every test key.
    world.tracker().mark_changed<TestComponents>(e);
    return {};
  }
  // Removing an absent key succeeds too. The holder stays on the entity even when its map becomes
  // empty.
  ApplyResult remove(World& world, Entity e) const override {
    if (auto* stored = world.get_mut<TestComponents>(e)) stored->by_key.erase(o_.key);
    return {};
  }
  ApplyResult set_from_json(World& world, Entity e, const nlohmann::json& json) const override {
    (void)remove(world, e);
    return insert_from_json(world, e, json);
  }
  std::optional<nlohmann::json> to_json(const World& world, Entity e) const override {
    const auto* stored = world.get<TestComponents>(e);
    if (stored == nullptr) return std::nullopt;
    const auto it = stored->by_key.find(o_.key);
    // A stored JSON null is still an entry and is returned as a value; only a missing key gives
    // nullopt.
    if (it == stored->by_key.end()) return std::nullopt;
    return it->second;
  }
  std::optional<nlohmann::json> to_element_json(const World& world, Entity e) const override {
    return to_json(world, e);
  }

 private:
  TestFactoryOptions o_;
};

inline std::unique_ptr<ComponentFactory> make_test_factory(TestFactoryOptions o) {
  return std::make_unique<TestFactory>(std::move(o));
}

}  // namespace tarvel::core::testing
