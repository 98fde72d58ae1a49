#pragma once
// The vector text program (GLSL 4.50 bodies for the gpu layer): each glyph instance is a quad
// whose fragments compute the exact coverage of the glyph's quadratic outline, looking only at
// the curves its grid cell lists. Two marker lines take the backend's binding texts.

#include <string>
#include <string_view>

namespace tarvel::plugin_text_element {

inline constexpr std::string_view kVectorGeomMarker = "//__TEXTV_GEOM_BINDINGS__";
inline constexpr std::string_view kVectorTransformMarker = "//__TEXTV_TRANSFORM_BINDING__";

// The program with both marker lines in place.
std::string_view vector_program_template();
// Group 1 bindings 1..3 with load_glyph, load_curve and load_grid_info: storage arrays, or
// (texture_mode) the data-texture prelude and three data textures.
std::string vector_geometry_binding(bool texture_mode);
// Group 2 with load_element_transform; the texture form adds no second prelude.
std::string_view vector_transform_binding(bool texture_mode);
// Every marker occurrence replaced, the geometry one first.
std::string assemble_vector_program(bool texture_mode);

}  // namespace tarvel::plugin_text_element
