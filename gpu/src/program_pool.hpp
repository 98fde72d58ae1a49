#pragma once
// Released linked programs kept for reuse. A program depends only on the text
// of its two stages (the layer sets no program state after linking), so a
// pipeline made again from the same sources, as every board session makes its
// plugins' pipelines, gets the earlier program back instead of a compile and a
// link, which take milliseconds each on a software rasteriser.

#include <optional>
#include <string>

#include "released_names.hpp"

namespace tarvel::gpu::detail {

struct ProgramKey {
  std::string vertex;
  std::string fragment; // empty: no fragment stage
  bool operator==(const ProgramKey&) const = default;
};

class ProgramPool : public ReleasedNames<ProgramKey, 64> {
public:
  // A released program linked from exactly these stage texts, leaving the pool.
  std::optional<GLuint> take(const ProgramKey& key) {
    return take_oldest([&](const ProgramKey& kept) { return kept == key; }, 0);
  }
};

} // namespace tarvel::gpu::detail
