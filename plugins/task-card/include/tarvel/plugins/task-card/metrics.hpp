#pragma once
// The card's layout quantities, derived from its record and its title text box: the title
// size t, the unit u, the two row heights, the content height and the smallest sizes.

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/task-card/components.hpp"

namespace tarvel::plugin_task_card {

float card_title_size(const TaskCard& card);  // t
float card_unit(const TaskCard& card);        // u = max(t, 1)
bool task_card_has_meta_row(const TaskCard& card);
float card_meta_row_height(const TaskCard& card);  // M
float card_tag_row_height(const TaskCard& card);   // T

// What the title text box tells the layout: padding p, laid-out text height h (0 without a
// layout), whether it is being edited. Padding 8 and height 0 without a box.
struct TitleMetrics {
  float padding = 8.0f;
  float text_height = 0.0f;
  bool editing = false;
  bool has_box = false;
};
TitleMetrics card_title_metrics(const core::World& world, core::Entity e);

// max(h, u) + 2p + 1.4t + M + T.
float task_card_content_height(const TaskCard& card, float padding, float text_height);
float task_card_smallest_width(const TaskCard& card);  // 13.6u
// 2p + 2.4t + M + T.
float task_card_smallest_collapsed_height(const TaskCard& card, float padding);

}  // namespace tarvel::plugin_task_card
