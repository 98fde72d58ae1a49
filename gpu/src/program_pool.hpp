#pragma once
// Released linked programs kept for reuse. A program depends only on the text
// of its two stages (the layer sets no program state after linking), so a
// pipeline made again from the same sources, as every board session makes its
// plugins' pipelines, gets the earlier program back instead of a compile and a
// link, which take milliseconds each on a software rasteriser.

#include <epoxy/gl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::gpu::detail {

struct ProgramKey {
  std::string vertex;
  std::string fragment; // empty: no fragment stage
  bool operator==(const ProgramKey&) const = default;
};

class ProgramPool {
public:
  static constexpr std::size_t kCapacity = 64;

  // A released program linked from exactly these stage texts, leaving the pool.
  std::optional<GLuint> take(const ProgramKey& key);
  // Keeps a released program; when the pool is full the oldest one leaves it
  // and is returned for the caller to delete.
  std::optional<GLuint> give(ProgramKey key, GLuint program);
  // Empties the pool, returning every program it held.
  std::vector<GLuint> drain();
  std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    ProgramKey key;
    GLuint program;
  };
  std::vector<Entry> entries_; // oldest first
};

} // namespace tarvel::gpu::detail
