/*
 * Finds the array in a parsed answer and builds the records through parse_board_item, keeping
 * their order.
 */
#include "tarvel/desktop/network/board_items.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/network/record_readers.hpp"

namespace tarvel::desktop {

std::vector<BoardListItem> board_items_from_answer(const nlohmann::json& answer) {
  // Points into the answer, so the list is not copied.
  const nlohmann::json* list = &answer;
  if (!answer.is_array()) {
    const auto boards = answer.is_object() ? answer.find("boards") : answer.end();
    // The iterator is dereferenced only after both earlier checks pass.
    if (!answer.is_object() || boards == answer.end() || !boards->is_array()) return {};
    list = &*boards;
  }
  std::vector<BoardListItem> items;
  items.reserve(list->size());
  for (const nlohmann::json& element : *list)
    if (auto item = network::parse_board_item(element)) items.push_back(std::move(*item));
  return items;
}

}  // namespace tarvel::desktop
