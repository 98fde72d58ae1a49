#pragma once
// The board session's log targets, one per module.

#include <string_view>

namespace tarvel::desktop::board {

inline constexpr std::string_view kActorLogTarget = "tarvel::board::actor";
inline constexpr std::string_view kLoadingLogTarget = "tarvel::board::loading";
inline constexpr std::string_view kControlsLogTarget = "tarvel::board::controls";
inline constexpr std::string_view kUploadLogTarget = "tarvel::board::upload";

}  // namespace tarvel::desktop::board
