#pragma once
// The web embed's render plugin: it draws nothing itself but keeps, for every embed, the
// child entities (shapes, images, text boxes) the other plugins draw as its card, and the
// embed's click action. The pass works only on the embeds the change tracker reports.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_iframe_element {

using OwnedKey = std::pair<scene::Entity, IframeSlot>;
struct OwnedKeyHash {
  std::size_t operator()(const OwnedKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.first.to_bits() * 16 + static_cast<std::uint64_t>(k.second));
  }
};
using OwnedChildren = std::unordered_map<OwnedKey, scene::Entity, OwnedKeyHash>;

class IframeRenderPlugin final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void update_world(core::World& world, std::span<const scene::Entity> entities) override;
  bool draws_entity(const core::World&, scene::Entity) const override { return false; }
  std::vector<ecs::ComponentId> watched_component_types() const override;

  // The child of a slot, made when there is none.
  scene::Entity owned_child(core::World& world, scene::Entity embed, IframeSlot slot);
  void remove_owned_child(core::World& world, scene::Entity embed, IframeSlot slot);
  const OwnedChildren& owned_children() const { return owned_; }
  const std::unordered_set<scene::Entity>& known_embeds() const { return known_; }

 private:
  void build_card(core::World& world, scene::Entity embed);
  void sync_label(core::World& world, scene::Entity embed, IframeSlot slot, float x, float y, float w, float h,
                  const std::string& text, float size, const std::array<float, 4>& colour, std::int32_t z, bool bold);
  void drop_children(core::World& world, scene::Entity embed);
  void refresh_action(core::World& world, scene::Entity embed);

  struct ActionInputs {
    IframeSource source;
    core::Transform placed;
    std::uint64_t id = 0;
    friend bool operator==(const ActionInputs&, const ActionInputs&) = default;
  };

  bool children_complete(const core::World& world, scene::Entity embed, const IframeSource& source) const;

  // What an embed's card was last built from: a build that finds them unchanged and every part
  // in place writes nothing, so it is skipped.
  struct BuildInputs {
    IframeSource source;
    std::int32_t z = 0;
    std::pair<float, float> badge{1.0f, 1.0f};
  };

  OwnedChildren owned_;
  std::unordered_map<scene::Entity, BuildInputs> built_;
  std::unordered_set<scene::Entity> known_;
  std::unordered_map<scene::Entity, ActionInputs> actions_;
};

// The embed's badge counter-scale: (s / sx, s / sy) with s the smaller world scale, so the
// badge stays round; (1, 1) for a scale near 0.
std::pair<float, float> badge_scale(const core::World& world, scene::Entity embed);

}  // namespace tarvel::plugin_iframe_element
