#pragma once
// The stroke shader's GLSL: both stages, with the storage-buffer geometry block in place of
// its marker line.

#include <string>

namespace tarvel::plugin_svg {

std::string stroke_shader_source();

}  // namespace tarvel::plugin_svg
