#pragma once
// The board session's log targets, one per module.

#include <string_view>

namespace tarvel::desktop::board {

inline constexpr std::string_view kActorLogTarget = "tarvel::board::actor";
inline constexpr std::string_view kLoadingLogTarget = "tarvel::board::loading";

}  // namespace tarvel::desktop::board
