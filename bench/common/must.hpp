#pragma once
// A bench's set-up step that must succeed: the value, or a message and exit.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <utility>

namespace tarvel::bench {

template <typename T, typename E>
T must(std::expected<T, E> value) {
  if (!value) {
    std::fprintf(stderr, "bench set-up failed\n");
    std::exit(1);
  }
  return std::move(*value);
}

}  // namespace tarvel::bench
