#pragma once
// Reading a Lottie file. The document, its assets, layers and layer transforms are read straight
// from the text in one pass; each shape item is first buffered as a JSON tree (its "ty" may come
// last) and its record read from that tree. Strict about value types, lenient about keys; the
// first fault fails the whole file with one message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/animation/lottie/model.hpp"

namespace tarvel::plugin_animation::lottie {

// Containers open at once, the document's own object included, must stay below this.
inline constexpr int kNestingBudget = 128;

// The error text is the cause followed by " at line {} column {}".
std::expected<LottieAnimation, std::string> parse_lottie_animation(std::string_view text);

// The tag number of a shape kind: "gr" 0 … "rd" 13, anything else 14.
std::size_t shape_tag_from_str(std::string_view tag);

// Records read from a buffered tree (the value is consumed). An item's own "ty" is taken out
// by read_shape_item; the record readers take what remains of it.
std::expected<AnimatedProperty, std::string> read_animated_property(nlohmann::json value);
std::expected<LottieShape, std::string> read_shape_item(nlohmann::json value);
std::expected<std::vector<LottieShape>, std::string> read_shape_items(nlohmann::json value);
std::expected<ShapeGroup, std::string> read_shape_group(nlohmann::json rest);
std::expected<ShapePath, std::string> read_shape_path(nlohmann::json rest);
std::expected<ShapeRect, std::string> read_shape_rect(nlohmann::json rest);
std::expected<ShapeEllipse, std::string> read_shape_ellipse(nlohmann::json rest);
std::expected<ShapePolystar, std::string> read_shape_polystar(nlohmann::json rest);
std::expected<ShapeFill, std::string> read_shape_fill(nlohmann::json rest);
std::expected<ShapeStroke, std::string> read_shape_stroke(nlohmann::json rest);
std::expected<ShapeGradientFill, std::string> read_shape_gradient_fill(nlohmann::json rest);
std::expected<ShapeGradientStroke, std::string> read_shape_gradient_stroke(nlohmann::json rest);
std::expected<ShapeTransform, std::string> read_shape_transform(nlohmann::json rest);
std::expected<ShapeTrim, std::string> read_shape_trim(nlohmann::json rest);
std::expected<ShapeRepeater, std::string> read_shape_repeater(nlohmann::json rest);
std::expected<ShapeMerge, std::string> read_shape_merge(nlohmann::json rest);
std::expected<ShapeRoundCorners, std::string> read_shape_round_corners(nlohmann::json rest);

}  // namespace tarvel::plugin_animation::lottie
