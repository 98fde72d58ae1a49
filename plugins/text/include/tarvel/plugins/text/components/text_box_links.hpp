#pragma once
// The child entities that draw a text box, kept so the next layout can reuse
// or remove them, and the marker of boxes whose height their element sets.

#include <optional>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_text {

struct TextBoxLinks {
  static constexpr const char* component_name = "TextBoxLinks";
  std::vector<ecs::Entity> runs;  // text runs and, while the content is hidden, placeholder bars
  // Runs emptied while the box is edited: a line that a key wraps and the next unwraps comes
  // and goes without a spawn or despawn, which would have the whole board looked at again.
  std::vector<ecs::Entity> spare_runs;
  std::vector<ecs::Entity> decorations;
  std::vector<ecs::Entity> emoji;
  std::vector<ecs::Entity> selection;
  std::vector<ecs::Entity> highlights;
  std::optional<ecs::Entity> caret;
  std::optional<ecs::Entity> background;
  friend bool operator==(const TextBoxLinks&, const TextBoxLinks&) = default;
};

// The layout keeps the box height its element sets instead of growing it to the text.
struct OwnerManagedTextBoxHeight {
  static constexpr const char* component_name = "tarvel_plugin_text::components::OwnerManagedTextBoxHeight";
};

}  // namespace tarvel::plugin_text
