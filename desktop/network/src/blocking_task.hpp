#pragma once
// A service task whose work is blocking (the REST client waits on its transfers): the work
// runs on the runtime's blocking pool, its result becomes the message.

#include <utility>

#include "tarvel/desktop/network/app_task.hpp"
#include "tarvel/utils/tasks/blocking.hpp"

namespace tarvel::desktop {

template <class Work, class ToMessage>
AppTask blocking_task(Work work, ToMessage to_message) {
  return AppTask::perform(utils::tasks::on_blocking_pool(std::move(work)), std::move(to_message));
}

}  // namespace tarvel::desktop
