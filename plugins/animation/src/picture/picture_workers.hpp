#pragma once
// The runtime whose workers draw animation pictures: one a core the process may run on, shared
// by every board, started on first use.

#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_animation::picture {

utils::tasks::Runtime& picture_workers();

}  // namespace tarvel::plugin_animation::picture
