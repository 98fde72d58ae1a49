#pragma once
// The task card's record under the component key "task-card": what the card stores and what
// the desktop's task-card popups patch. Its layout, title text box and drawing come with the
// card's own element behaviour.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_task_card {

struct TaskCardTag {
  std::string id;
  std::string label;
  std::string color = "#64748B";
  friend bool operator==(const TaskCardTag&, const TaskCardTag&) = default;
};

// No optional text holds an empty string: empty reads as absent.
struct TaskCard {
  static constexpr const char* component_name = "tarvel_plugin_task_card::components::TaskCard";
  std::string title;
  std::string color = "#4C6FFF";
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
  std::optional<float> collapsed_height;
  float title_font_size = 17.0f;
  friend bool operator==(const TaskCard&, const TaskCard&) = default;
};

std::unique_ptr<core::ComponentFactory> make_task_card_factory();

// {"title", "color", the status and assignee keys, "tagIds", "tags", "startDate", "endDate"}.
std::optional<nlohmann::json> task_card_element_props(const core::World& world, core::Entity e);
// The popups' patch over every task card of the list; other entities are skipped.
void task_card_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);

}  // namespace tarvel::plugin_task_card
