#pragma once
// The animation renderer's GLSL: one quad per element, and a fragment stage that composites the
// frame's paths from signed distances and winding numbers.

#include <string>
#include <string_view>

namespace tarvel::plugin_animation::renderer_sdf {

inline constexpr std::string_view kGeometryBindingsMarker = "//__ANIM_GEOM_BINDINGS__";

std::string vertex_shader();
// The fragment source with the marker replaced by the transport's geometry bindings.
std::string fragment_shader(bool data_textures);
// The same quad showing a frame drawn on the CPU from one texture.
std::string picture_vertex_shader();
std::string picture_fragment_shader();

}  // namespace tarvel::plugin_animation::renderer_sdf
