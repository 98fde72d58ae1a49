#pragma once
// The world rectangles of the bounded entities as the host's render pass last
// brought them up to date (a frame behind at most), kept in the world's
// resources so tools can ask for the entities near a point instead of
// scanning the world. Absent until the first rendered frame.

#include "tarvel/core/spatial/spatial_index.hpp"

namespace tarvel::core {

struct WorldBoundsIndex {
  SpatialIndex index = spatial_index_new();
};

}  // namespace tarvel::core
