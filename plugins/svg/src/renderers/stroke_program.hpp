#pragma once
// The stroke shader's GLSL: both stages, with the geometry block of the storage mode (storage
// buffers or data textures) in place of its marker line.

#include <string>

namespace tarvel::plugin_svg {

std::string stroke_shader_source(bool data_textures);

}  // namespace tarvel::plugin_svg
