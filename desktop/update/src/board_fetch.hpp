#pragma once
// The board fetch task as the application runs it: off the main thread, answering
// `BoardFetchDone` whatever the outcome (the loaded board travels through the loaded-boards map).

#include <string>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

AppTask board_fetch_app_task(std::string board_id);

}  // namespace tarvel::desktop
