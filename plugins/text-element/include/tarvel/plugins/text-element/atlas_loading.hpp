#pragma once
// Fetching and building the atlases of one family variant. The transfers and the parsing of
// one atlas run as one job on the runtime's blocking pool, so the frame loop keeps running
// while bytes arrive and the awaiting task (on the canvas thread's local set) resumes once,
// with the built atlas.

#include <expected>
#include <string>

#include "tarvel/plugins/text-element/sdf_atlas.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_text_element {

// folder: an SDF folder from sdf_atlas_base_path; fetches "<stem>.js", then "<stem>.png".
utils::tasks::Task<std::expected<SdfAtlas, std::string>> load_sdf_atlas(utils::tasks::Runtime& runtime,
                                                                       std::string folder);

// folder: a vector folder from vector_atlas_base_path; fetches the metadata and the four
// binary files one after the other, stopping at the first failure, and parses only once all
// five arrived.
utils::tasks::Task<std::expected<VectorAtlas, std::string>> load_vector_atlas(utils::tasks::Runtime& runtime,
                                                                             std::string folder);

}  // namespace tarvel::plugin_text_element
