#pragma once
// The outline of one glyph path for the glyph pass: its quadratic curves, or, where its
// subpaths overlap, their union as straight segments. Results are cached per thread by the
// exact path data text (1024 entries, first in, first out; an absent outline is cached too).

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "tarvel/plugins/pdf/document/records.hpp"

namespace tarvel::plugin_pdf {

std::optional<std::pair<std::shared_ptr<const GlyphOutline>, Bounds>> glyph_outline_from_path(std::string_view d);

inline constexpr std::size_t kGlyphOutlineCacheCapacity = 1024;
// Empties this thread's cache (benchmarks compare a cold build with a warm one).
void clear_glyph_outline_cache();

}  // namespace tarvel::plugin_pdf
