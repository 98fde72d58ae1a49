#pragma once
// The SDF text program (GLSL 4.50 bodies for the gpu layer): a fixed head, the element-
// transform binding text of the backend, and the two stages. Assembled by concatenation.

#include <string>
#include <string_view>

namespace tarvel::plugin_text_element {

// Declarations: camera, SdfUniforms, ElementTransform, the group 0 and 1 bindings.
std::string_view sdf_program_head();
// Group 2: the storage array `element_transforms`, or (texture_mode) the data-texture prelude
// and `element_transforms_tex`; both with `load_element_transform`.
std::string_view sdf_transform_binding(bool texture_mode);
// vs_main, fs_main and what they call.
std::string_view sdf_program_tail();
std::string assemble_sdf_program(bool texture_mode);

// The data-texture prelude: the host's DATA_TEX_WIDTH and data_coord. Shared by both text programs.
std::string_view text_data_texture_prelude();
// The ElementTransform struct both text programs read.
std::string_view text_element_transform_glsl();
// The storage array `element_transforms`, or (texture_mode) `element_transforms_tex` read
// through data_coord (the prelude not included), with `load_element_transform`; group 2.
std::string_view text_transform_binding_body(bool texture_mode);

}  // namespace tarvel::plugin_text_element
