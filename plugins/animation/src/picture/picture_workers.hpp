#pragma once
// The runtimes whose workers draw animation pictures: one worker a core the process may run
// on, shared by every board, started on first use. Frames drawn ahead of their time run on
// workers of their own, on half the cores at a lower priority.

#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_animation::picture {

utils::tasks::Runtime& picture_workers();
utils::tasks::Runtime& ahead_picture_workers();

}  // namespace tarvel::plugin_animation::picture
