#pragma once
// The task card's record under the component key "task-card", the marker of the local
// children that draw it, and the codec registered for the key.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_task_card {

inline constexpr const char* kDefaultCardColor = "#4C6FFF";
inline constexpr const char* kDefaultTagColor = "#64748B";

// What one card read from outside takes at most (the title has the text bound of every text
// element): tags and tag ids, bytes of each other text (a longer one is absent), a side, and a
// title font size; the rest is left out with one warning.
inline constexpr std::size_t kMaxCardTags = 10000;
inline constexpr std::size_t kMaxCardFieldBytes = 256;
inline constexpr float kMaxCardSide = 100000.0f;
inline constexpr float kMaxCardTitleFontSize = 4096.0f;

struct TaskCardTag {
  std::string id;
  std::string label;
  std::string color = kDefaultTagColor;
  friend bool operator==(const TaskCardTag&, const TaskCardTag&) = default;
};

// No optional text holds an empty string: empty reads as absent.
struct TaskCard {
  static constexpr const char* component_name = "tarvel_plugin_task_card::components::TaskCard";
  std::string title;
  std::string color = kDefaultCardColor;
  float width = 340.0f;
  float height = 168.0f;
  std::optional<std::string> status;
  std::optional<std::string> status_label;
  std::optional<std::string> status_color;
  std::optional<std::string> assignee;
  std::optional<std::string> assignee_name;
  std::optional<std::string> assignee_color;
  std::vector<std::string> tag_ids;
  std::vector<TaskCardTag> tags;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<float> collapsed_height;  // present while the card is collapsed
  float title_font_size = 17.0f;          // 0.5 or less: 5 % of the width
  friend bool operator==(const TaskCard&, const TaskCard&) = default;
};

// On every local child the card's world update spawns; never written to the document.
struct TaskCardOwned {
  static constexpr const char* component_name = "tarvel_plugin_task_card::components::TaskCardOwned";
  core::Entity owner;
  std::uint8_t slot = 0;
  friend bool operator==(const TaskCardOwned&, const TaskCardOwned&) = default;
};

std::unique_ptr<core::ComponentFactory> make_task_card_factory();

}  // namespace tarvel::plugin_task_card
