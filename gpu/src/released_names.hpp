#pragma once
// Released GL objects kept for reuse, oldest first, under the key they were made for. The
// pools of render attachments and of linked programs differ only in their key and in how
// many matching objects they keep back.

#include <epoxy/gl.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tarvel::gpu::detail {

template <class Key, std::size_t Capacity>
class ReleasedNames {
public:
  static constexpr std::size_t kCapacity = Capacity;

  // Keeps a released object; when the pool is full the oldest one leaves it and is returned
  // for the caller to delete.
  std::optional<GLuint> give(Key key, GLuint name) {
    std::optional<GLuint> evicted;
    if (entries_.size() >= kCapacity) {
      evicted = entries_.front().name;
      entries_.erase(entries_.begin());
    }
    entries_.push_back(Entry{std::move(key), name});
    return evicted;
  }
  // Empties the pool, returning every name it held.
  std::vector<GLuint> drain() {
    std::vector<GLuint> names;
    names.reserve(entries_.size());
    for (const Entry& entry : entries_) names.push_back(entry.name);
    entries_.clear();
    return names;
  }
  std::size_t size() const { return entries_.size(); }

protected:
  // The oldest object whose key matches, leaving the pool; none unless more than `kept_back`
  // match.
  template <class Matches>
  std::optional<GLuint> take_oldest(Matches matches, std::size_t kept_back) {
    const auto entry_matches = [&](const Entry& entry) { return matches(entry.key); };
    if (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), entry_matches)) <= kept_back) {
      return std::nullopt;
    }
    const auto found = std::find_if(entries_.begin(), entries_.end(), entry_matches);
    const GLuint name = found->name;
    entries_.erase(found);
    return name;
  }

private:
  struct Entry {
    Key key;
    GLuint name;
  };
  std::vector<Entry> entries_; // oldest first
};

} // namespace tarvel::gpu::detail
