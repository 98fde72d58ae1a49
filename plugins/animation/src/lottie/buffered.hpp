#pragma once
// What the text stage hands the buffered stage: a shape item's remaining tree and its tag.
//
// A JSON tree object cannot hold a key twice, yet a repeated record key must fail. The text
// stage keeps the last repeat of a key under the key prefixed with a byte that no JSON text can
// hold in a key (0xFF is never valid UTF-8); record readers treat such a key as the repeat.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/animation/lottie/model.hpp"

namespace tarvel::plugin_animation::lottie::detail {

inline constexpr std::string_view kRepeatMark = "\xFF";

// Puts each repeat back in place of the first occurrence (the last one wins), at every depth.
void settle_repeats(nlohmann::json& value);

// `repeats` tells whether the tree holds repeat keys.
std::expected<LottieShape, std::string> read_buffered_shape(std::size_t tag, nlohmann::json& rest, bool repeats);

}  // namespace tarvel::plugin_animation::lottie::detail
