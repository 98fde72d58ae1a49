#pragma once
// The pen's distance and coverage fragment program.

namespace tarvel::plugin_pen_element {

extern const char* const kPenFragmentBody;

}  // namespace tarvel::plugin_pen_element
