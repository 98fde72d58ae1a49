#pragma once
// The JSON readers the codec and the descriptor's patch share.

#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/task-card/components.hpp"

namespace tarvel::plugin_task_card::detail {

const nlohmann::json* card_member(const nlohmann::json& j, const char* key);
// A non-empty string; anything else is absent.
std::optional<std::string> non_empty_text(const nlohmann::json* v);
std::vector<TaskCardTag> read_tags(const nlohmann::json* v);
std::vector<std::string> read_tag_ids(const nlohmann::json* v);
nlohmann::json tags_json(const std::vector<TaskCardTag>& tags);
nlohmann::json optional_text_json(const std::optional<std::string>& v);

// The six status and assignee texts and the two dates, in their JSON order.
struct OptionalText {
  const char* key;
  std::optional<std::string> TaskCard::*field;
};
inline constexpr OptionalText kOptionalTexts[] = {
    {"status", &TaskCard::status},           {"statusLabel", &TaskCard::status_label},
    {"statusColor", &TaskCard::status_color}, {"assignee", &TaskCard::assignee},
    {"assigneeName", &TaskCard::assignee_name}, {"assigneeColor", &TaskCard::assignee_color},
    {"startDate", &TaskCard::start_date},     {"endDate", &TaskCard::end_date}};

// The card's fields as the codec reads them (the blank-title height rule included).
TaskCard task_card_from_fields(const nlohmann::json& j);

}  // namespace tarvel::plugin_task_card::detail
