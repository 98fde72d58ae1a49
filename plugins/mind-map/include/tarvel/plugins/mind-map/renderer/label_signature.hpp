#pragma once
// Whether a node's label content changed since it was last looked at, and
// the Follower link that keeps a child node moving with its parent.

#include <cstdint>

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_mind_map {

struct MindMapLabelContentSignature {
  static constexpr const char* component_name = "tarvel_plugin_mind_map::renderer::MindMapLabelContentSignature";
  std::uint64_t digest = 0;
  friend bool operator==(const MindMapLabelContentSignature&, const MindMapLabelContentSignature&) = default;
};

// SipHash-1-3 of the label's HTML, font family and line height. True when a
// stored digest differed; the first digest answers false.
bool check_label_content_signature(core::World& world, core::Entity e);
// A child follows its parent; a root follows nothing.
void sync_mindmap_follower(core::World& world, core::Entity e);

}  // namespace tarvel::plugin_mind_map
