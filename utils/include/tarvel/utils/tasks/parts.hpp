#pragma once
// One piece of CPU work on the caller's path split into parts, which the caller and the
// workers of a runtime take as each of them comes free. The caller takes parts too, so the
// work ends even when every worker is busy with something else.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <vector>

namespace tarvel::utils::tasks {

class Runtime;

// Runs part(0) … part(parts - 1), each once, and returns when every one has run. Without a
// runtime (or with one part) the caller runs them in order. Parts run at the same time, so
// each writes only what is its own. An exception from a part is rethrown here once every
// part has ended.
void run_parts(Runtime* runtime, std::size_t parts, const std::function<void(std::size_t)>& part);

// The items [first, last) of part `part` when `count` items are split into `parts` runs of
// nearly one size, in order.
struct PartRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
inline PartRange part_range(std::size_t count, std::size_t part, std::size_t parts) {
  return {count * part / parts, count * (part + 1) / parts};
}

// What the parts made, each part's list in turn, in one list; the parts' lists are used up.
template <class T>
std::vector<T> join_parts(std::vector<std::vector<T>>& made) {
  if (made.size() == 1) return std::move(made.front());
  std::size_t count = 0;
  for (const auto& part : made) count += part.size();
  std::vector<T> out;
  out.reserve(count);
  for (auto& part : made) std::ranges::move(part, std::back_inserter(out));
  return out;
}

}  // namespace tarvel::utils::tasks
