// The pool of released linked programs.
#include "program_pool.hpp"

#include <algorithm>

namespace tarvel::gpu::detail {

// Keys compare both stage texts in full, and the search runs from the oldest entry, so among equal
// entries the oldest leaves first.
std::optional<GLuint> ProgramPool::take(const ProgramKey& key) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (found == entries_.end()) return std::nullopt;
  const GLuint program = found->program;
  entries_.erase(found);
  return program;
}

std::optional<GLuint> ProgramPool::give(ProgramKey key, GLuint program) {
  std::optional<GLuint> evicted;
  // With 64 entries held, the next give pushes out the front one, so the size never passes
  // kCapacity.
  if (entries_.size() >= kCapacity) {
    evicted = entries_.front().program;
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{std::move(key), program});
  return evicted;
}

// Makes no GL call: the names returned are the caller's to delete.
std::vector<GLuint> ProgramPool::drain() {
  std::vector<GLuint> programs;
  programs.reserve(entries_.size());
  for (const Entry& entry : entries_) programs.push_back(entry.program);
  entries_.clear();
  return programs;
}

} // namespace tarvel::gpu::detail
