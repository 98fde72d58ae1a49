/*
 * Narrows a segment's range t_enter to t_exit against one clip edge, returning false when nothing
 * remains; with p near zero, the sign of q decides.
 */
#include <cmath>

#include "tarvel/plugins/line-element/path_operations.hpp"

namespace tarvel::plugin_line_element {

bool liang_barsky_clip_test(float& t_enter, float& t_exit, float p, float q) {
  if (std::fabs(p) < 1e-6f) return q >= 0.0f;
  const float r = q / p;
  if (p < 0.0f) {
    if (r > t_exit) return false;
    t_enter = std::fmax(t_enter, r);
    return true;
  }
  if (r < t_enter) return false;
  t_exit = std::fmin(t_exit, r);
  return true;
}

}  // namespace tarvel::plugin_line_element
