#pragma once
// Assembling shader sources from parts.

#include <expected>
#include <string>
#include <string_view>

#include "tarvel/gpu/error.hpp"

namespace tarvel::gpu {

// Replaces the line that consists of `marker` (surrounding blanks allowed)
// with `replacement`. Exactly one such line must exist: a missing or repeated
// marker is an error naming the marker, since it means the source and the
// code that fills it in have drifted apart.
std::expected<std::string, Error> replace_marker_line(std::string_view source, std::string_view marker,
                                                      std::string_view replacement);

} // namespace tarvel::gpu
