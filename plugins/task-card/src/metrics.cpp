/*
 * Derives a card's heights and smallest width from its title size, its optional rows and the
 * padding. The title size sets the scale for the rest.
 */
#include "tarvel/plugins/task-card/metrics.hpp"

#include <algorithm>

#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_task_card {

float card_title_size(const TaskCard& card) {
  return card.title_font_size > 0.5f ? card.title_font_size : 0.05f * card.width;
}

// Kept at 1 or more, so a row that is shown has some height even on a tiny card.
float card_unit(const TaskCard& card) { return std::max(card_title_size(card), 1.0f); }

bool task_card_has_meta_row(const TaskCard& card) {
  return card.status || card.assignee || card.start_date || card.end_date;
}

float card_meta_row_height(const TaskCard& card) { return task_card_has_meta_row(card) ? 1.4f * card_unit(card) : 0.0f; }

float card_tag_row_height(const TaskCard& card) { return card.tags.empty() ? 0.0f : 1.3f * card_unit(card); }

TitleMetrics card_title_metrics(const core::World& world, core::Entity e) {
  const auto* box = world.get<plugin_text::TextBoxContent>(e);
  if (!box) return {};
  // A box not yet laid out reports a text height of 0, which task_card_content_height raises to
  // one unit.
  return {box->padding, box->layout ? box->layout->content_height : 0.0f, box->is_editing, true};
}

float task_card_content_height(const TaskCard& card, float padding, float text_height) {
  const float t = card_title_size(card);
  return std::max(text_height, card_unit(card)) + 2.0f * padding + 1.4f * t + card_meta_row_height(card) +
         card_tag_row_height(card);
}

float task_card_smallest_width(const TaskCard& card) { return 13.6f * card_unit(card); }

float task_card_smallest_collapsed_height(const TaskCard& card, float padding) {
  // The 2.4 is one title line plus the 1.4 in task_card_content_height, so both agree on a
  // one-line title of size 1 or more.
  return 2.0f * padding + 2.4f * card_title_size(card) + card_meta_row_height(card) + card_tag_row_height(card);
}

}  // namespace tarvel::plugin_task_card
