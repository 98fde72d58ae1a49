/*
 * Runs the blocking board fetch on the pool with its own copy of the id. The constant true only
 * gives the task a result to map; it says nothing about success.
 */
#include "board_fetch.hpp"

#include <utility>

#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/utils/tasks/blocking.hpp"

namespace tarvel::desktop {

AppTask board_fetch_app_task(std::string board_id) {
  return AppTask::perform(utils::tasks::on_blocking_pool([id = std::move(board_id)] {
                            board::board_fetch_task(id);
                            return true;
                          }),
                          [](bool) -> Message { return Message::BoardFetchDone{}; });
}

}  // namespace tarvel::desktop
