#pragma once
// GLSL sources of the three page passes. The glyph shader carries a marker line that is
// replaced by storage-buffer or data-texture bindings of the page geometry.

#include <string>
#include <string_view>

namespace tarvel::plugin_pdf {

inline constexpr std::string_view kPdfGeomMarker = "//__PDF_GEOM_BINDINGS__";

std::string pdf_vector_shader(bool uses_data_textures);
std::string pdf_mesh_shader();
std::string pdf_image_shader();

}  // namespace tarvel::plugin_pdf
