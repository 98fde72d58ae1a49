#pragma once
// The task type every handler returns and every service task is: what the GUI toolkit runs
// next, its results coming back to `update` as messages.

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/runtime/task.hpp"

namespace tarvel::desktop {

using AppTask = ui::Task<Message>;

}  // namespace tarvel::desktop
