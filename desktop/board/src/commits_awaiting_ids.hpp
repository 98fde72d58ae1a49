#pragma once
// Local commits naming new elements that have no stable id yet: they wait, in order, for
// the connection's id ordinal. Kept as a resource of the board's world, so that they go
// with the world whose entities they name.

#include <vector>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop::board {

struct CommitsAwaitingIds {
  std::vector<nlohmann::json> commits;
};

}  // namespace tarvel::desktop::board
