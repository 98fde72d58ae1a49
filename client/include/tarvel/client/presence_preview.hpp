#pragma once
// A peer's presence preview as the board may apply it on every frame: read where the "preview"
// and "cursors" messages are read, before anything of it reaches the board.
#include <cstddef>

#include "tarvel/utils/json.hpp"

namespace tarvel::client {

// What one preview asks of a frame at most: entries of "transforms", and a side of a previewed
// size or a scale factor.
inline constexpr std::size_t kMaxPreviewTransforms = 1000;
inline constexpr float kMaxPreviewSide = 100000.0f;

// The payload with its element previews bounded: of "transforms" (no list: removed) the first
// kMaxPreviewTransforms entries that are objects whose "position" is a pair of finite f32, whose
// "scale" a pair within ±kMaxPreviewSide, whose "rotation" a finite f32, and whose "width" and
// "height", when both are numbers, are within (0, kMaxPreviewSide] (missing members are the
// board's defaults); a "handle_edit" whose "position" is no such pair, and a "cursor" or "laser"
// whose "x" or "y" is a number but no finite f32, are removed. The rest of the payload is as it
// came. The first preview of the process that loses anything says so in one warning.
nlohmann::json bounded_presence_preview(nlohmann::json payload);

}  // namespace tarvel::client
