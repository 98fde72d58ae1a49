/*
 * Exercises the lookups over a set of plugin descriptors and the iterators that pick draw items by
 * entity. The lookup tests register small descriptors that claim entities through owns_entity,
 * then ask for an entity's owner, type name and capabilities. Registering under an id already
 * present replaces the earlier descriptor, so the set is checked after a replacement as well. The
 * draw item test runs three selections over one list and compares entity indices and layers.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::scene {
namespace {

// Descriptors that own entities by a component value, for the lookups.
class TypeOwner : public PluginDescriptor {
 public:
  TypeOwner(std::string_view id, std::string owned, std::vector<std::string> caps = {})
      : id_(id), owned_(std::move(owned)), caps_(std::move(caps)) {}
  std::string_view id() const override { return id_; }
  bool owns_entity(const core::World& w, Entity e) const override {
    const auto* t = w.get<core::EntityType>(e);
    // An entity without the type component is not claimed; the null test has to come before the
    // name is read.
    return t && t->name == owned_;
  }
  std::vector<std::string> capabilities(const core::World& w, Entity e) const override {
    // The condition groups as (owns or "*"), so the "*" descriptor offers its capabilities for
    // every entity without owning the ones spawned below. This lets the test tell capabilities
    // apart from ownership.
    return owns_entity(w, e) || owned_ == "*" ? caps_ : std::vector<std::string>{};
  }

 private:
  // Only a view is kept, so the text passed as id must outlive the descriptor. The tests pass
  // string literals, which last for the whole program.
  std::string_view id_;
  std::string owned_;
  std::vector<std::string> caps_;
};

TEST(PluginLookups, FindCapabilitiesAndTypeNames) {
  PluginSet set = plugin_set_new();
  // "sticker" is registered but owns "note" entities only.
  register_plugin(set, std::make_unique<TypeOwner>("sticker", "note", std::vector<std::string>{"text", "color"}));
  register_plugin(set, std::make_unique<TypeOwner>("shape", "box", std::vector<std::string>{"fill"}));
  register_plugin(set, std::make_unique<TypeOwner>("every", "*", std::vector<std::string>{"color", "align"}));
  core::World world;
  auto spawn = [&](std::optional<std::string> type) {
    Entity e = world.spawn_empty_entity();
    if (type) (void)world.insert(e, core::EntityType{*type});
    return e;
  };
  Entity note = spawn("note");
  Entity box = spawn("box");
  Entity claimed_sticker = spawn("sticker");  // type names a plugin that does not own it
  Entity stray = spawn(std::nullopt);

  // Ownership comes from owns_entity, not from an id that equals the type name: "sticker" owns the
  // note, and nothing owns the entity typed "sticker".
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, note)->id(), "sticker");
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, box)->id(), "shape");
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, claimed_sticker), nullptr);
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, stray), nullptr);

  // The type component supplies the name even when no plugin owns the entity. With neither a
  // component nor an owner there is no name.
  EXPECT_EQ(entity_type_name(world, set.plugins, claimed_sticker), "sticker");
  EXPECT_EQ(entity_type_name(world, set.plugins, stray), std::nullopt);

  // The owner's list and that of "*" are merged, sorted and freed of repeats: text, color plus
  // color, align gives align, color, text.
  EXPECT_EQ(entity_capabilities(set.plugins, world, note), (std::vector<std::string>{"align", "color", "text"}));
  EXPECT_EQ(entity_capabilities(set.plugins, world, box), (std::vector<std::string>{"align", "color", "fill"}));

  // A newer descriptor replaces the older under its id.
  register_plugin(set, std::make_unique<TypeOwner>("shape", "circle"));
  EXPECT_EQ(set.plugins.size(), 3u);
  // The new "shape" claims only "circle", so the box has lost its owner.
  EXPECT_EQ(find_plugin_for_entity(set.plugins, world, box), nullptr);
}

TEST(PluginLookups, EntityWithoutTypeTakesTheOwnersId) {
  PluginSet set = plugin_set_new();
  class OwnsAll : public PluginDescriptor {
   public:
    std::string_view id() const override { return "shape"; }
    // Claims even an entity with no type component, so the name expected below can only come from
    // the descriptor's id.
    bool owns_entity(const core::World&, Entity) const override { return true; }
  };
  register_plugin(set, std::make_unique<OwnsAll>());
  core::World world;
  EXPECT_EQ(entity_type_name(world, set.plugins, world.spawn_empty_entity()), "shape");
}

TEST(PluginLookups, ReplacedDescriptorLeavesNoKeyBehind) {
  // An id held by the descriptor itself dies with it.
  class OwnId : public PluginDescriptor {
   public:
    explicit OwnId(int n) : id_("shape"), n_(n) {}
    std::string_view id() const override { return id_; }
    int n() const { return n_; }

   private:
    std::string id_;
    int n_;
  };
  PluginSet set = plugin_set_new();
  register_plugin(set, std::make_unique<OwnId>(1));
  register_plugin(set, std::make_unique<OwnId>(2));
  ASSERT_EQ(set.plugins.size(), 1u);
  const auto* found = plugin_by_id(set.plugins, std::string("shape"));
  ASSERT_NE(found, nullptr);
  // Both descriptors share the id, so the number tells them apart; 2 means the later one was kept.
  EXPECT_EQ(dynamic_cast<const OwnId*>(found)->n(), 2);
  // Compares addresses, not text: the key must view the string inside the live descriptor. A key
  // kept from the first one would point into storage destroyed with it.
  EXPECT_EQ(set.plugins.by_id.begin()->first.data(), found->id().data());
}

TEST(DrawItems, SelectionByMembership) {
  const Entity a(1, 1), b(2, 1), c(3, 1);
  auto item = [](Entity e, std::uint8_t layer) {
    DrawItem out;
    out.entity = e;
    out.layer = layer;
    return out;
  };
  // Each pair of entity index and layer occurs once, so a result identifies its item even though a
  // and c appear twice.
  const std::vector<DrawItem> items{item(a, 1), item(b, 2), item(c, 0), item(a, 2), item(c, 1)};
  const std::unordered_set<Entity> set{a};
  auto collect = [](auto step) {
    std::vector<std::pair<std::uint32_t, int>> out;
    while (auto item = step.next()) out.emplace_back(item->entity.index(), item->layer);
    return out;
  };
  using V = std::vector<std::pair<std::uint32_t, int>>;
  // The layer 2 item of b is expected among the members although b is not in the set. The lists
  // for true and false together cover all five items once, each in input order.
  EXPECT_EQ(collect(NextDrawItemByMembership(items, set, true)), (V{{1, 1}, {2, 2}, {1, 2}}));
  EXPECT_EQ(collect(NextDrawItemByMembership(items, set, false)), (V{{3, 0}, {3, 1}}));
  // Narrower than the selection above: the layer 2 item of a is left out although a is in the set.
  EXPECT_EQ(collect(NextDrawItemInSet(items, set)), (V{{1, 1}}));
}

}  // namespace
}  // namespace tarvel::scene
