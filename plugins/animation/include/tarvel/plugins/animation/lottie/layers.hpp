/*
 * Holds the converted document that baking reads in place of the raw records. prepare_animation
 * takes a LottieAnimation to a PreparedAnimation, whose own layers and whose assets' layers are
 * both lists of ParsedLayer. Each layer carries one kind of content: shapes, a solid colour, the
 * id of an asset, or nothing. Shapes form a tree, as a ShapeNode holds items and a GroupItem holds
 * a node again. The converted records own their data, so the source document need not outlive
 * them.
 */
#pragma once
// The runtime form of a Lottie document: visible layers only, every property a track with its
// default filled in, shape items reduced to what baking reads, group transforms lifted out.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvel/plugins/animation/lottie/model.hpp"
#include "tarvel/plugins/animation/lottie/tracks.hpp"

namespace tarvel::plugin_animation::lottie {

// The defaults change nothing: no offset, turn or skew, and a scale of 100 percent. There is no
// opacity here, unlike in a layer.
struct GroupTransform {
  Vec2Track anchor{Static<Vec2>{}};
  Vec2Track position{Static<Vec2>{}};
  Vec2Track scale{Static<Vec2>{{100.0f, 100.0f}}};
  ScalarTrack rotation{Static<float>{}};
  ScalarTrack skew{Static<float>{}};
  ScalarTrack skew_axis{Static<float>{}};
};

// Declared ahead because ShapeNode and ShapeItem contain each other; a vector may name a type that
// is completed later.
struct ShapeItem;

struct ShapeNode {
  std::string name;
  std::vector<ShapeItem> items;
  // Held beside the items, as ShapeItem has no alternative for a transform.
  std::optional<GroupTransform> transform;
};

struct PathItem {
  PathTrack path;
  std::int32_t direction = 1;
};
// Tracks without an initialiser start as the variant's first alternative, a Static zero.
struct RectItem {
  Vec2Track position, size;
  ScalarTrack roundness;
};
struct EllipseItem {
  Vec2Track position, size;
};
struct PolystarItem {
  Vec2Track position;
  ScalarTrack points, outer_radius, outer_roundness, inner_radius, inner_roundness, rotation;
  std::int32_t star_type = 1;
};
struct FillItem {
  Vec3Track color;
  ScalarTrack opacity;
  std::int32_t fill_rule = 1;
};
struct DashEntry {
  std::string name;
  ScalarTrack length;
};
struct StrokeItem {
  Vec3Track color;
  ScalarTrack opacity, width;
  std::optional<std::vector<DashEntry>> dashes;  // absent differs from empty
  std::int32_t line_cap = 1;
  std::int32_t line_join = 1;
  float miter_limit = 0.0f;
};
// Stops are not read: baking draws no gradients.
struct GradientStop {
  float offset = 0.0f;
  std::array<float, 4> color{};
};
struct GradientFillItem {
  Vec2Track start, end;
  std::vector<GradientStop> color_stops, opacity_stops;
  ScalarTrack opacity;
  std::int32_t fill_rule = 1;
  std::int32_t gradient_kind = 1;
};
struct GradientStrokeItem {
  Vec2Track start, end;
  std::vector<GradientStop> color_stops, opacity_stops;
  ScalarTrack opacity, width;
  std::int32_t line_cap = 1;
  std::int32_t line_join = 1;
  float miter_limit = 0.0f;
  std::int32_t gradient_kind = 1;
};
struct TrimItem {
  ScalarTrack start, end, offset;
  std::int32_t mode = 1;
};
struct RepeaterItem {
  ScalarTrack copies, offset;
  GroupTransform transform;
  // Set to 100 by hand, since a plain default track would be 0 and hide the copies.
  ScalarTrack start_opacity{Static<float>{100.0f}};
  ScalarTrack end_opacity{Static<float>{100.0f}};
};
struct GroupItem {
  ShapeNode node;
};

struct ShapeItem {
  std::variant<PathItem, RectItem, EllipseItem, PolystarItem, FillItem, StrokeItem, GradientFillItem,
               GradientStrokeItem, TrimItem, RepeaterItem, GroupItem>
      value;
};

struct ShapesContent {
  std::vector<ShapeNode> nodes;
};
struct SolidContent {
  std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
};
struct PrecompContent {
  std::string asset_id;
};
// Any other layer type; named so because X11 headers define `None` as a macro.
struct NoContent {};
using LayerContent = std::variant<ShapesContent, SolidContent, PrecompContent, NoContent>;

struct ParsedLayer {
  std::string name;
  Vec2Track anchor{Static<Vec2>{}};
  Vec2Track position{Static<Vec2>{}};
  Vec2Track scale{Static<Vec2>{{100.0f, 100.0f}}};
  ScalarTrack rotation{Static<float>{}};
  ScalarTrack skew{Static<float>{}};
  ScalarTrack skew_axis{Static<float>{}};
  ScalarTrack opacity{Static<float>{100.0f}};
  // In Lottie a parent is named by the other layer's index number, not by its place in the list;
  // with hidden layers left out the two can differ.
  std::optional<std::uint32_t> parent;
  std::optional<std::int32_t> matte_mode;
  std::optional<std::uint32_t> matte_parent;
  // Named outright, because a default LayerContent would be its first alternative, an empty
  // ShapesContent.
  LayerContent content{NoContent{}};
  std::uint32_t index = 0;
  float in_point = 0.0f;
  float out_point = 0.0f;
  float start_time = 0.0f;
  bool is_matte_source = false;
};

struct PreparedAsset {
  std::string id;
  std::vector<ParsedLayer> layers;
};

// The evaluation form of one document, kept per file path.
struct PreparedAnimation {
  std::string name;
  std::vector<ParsedLayer> layers;
  std::vector<PreparedAsset> assets;
  float frame_rate = 0.0f;
  float in_point = 0.0f;
  float out_point = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// Has no way to return an error, so a layer that convert_layer refuses cannot fail the whole
// document.
std::vector<ParsedLayer> convert_layers(const std::vector<LottieLayer>& layers);
std::expected<ParsedLayer, std::string> convert_layer(const LottieLayer& layer);
std::optional<ShapeNode> convert_shape_node(const LottieShape& shape);
// Of the 15 kinds in ShapeVariant, transforms, merges, round corners and unknown shapes have no
// counterpart among the 11 alternatives of ShapeItem.
std::optional<ShapeItem> convert_shape_item(const LottieShape& shape);
GroupTransform convert_group_transform(const ShapeTransform& transform);
// The colour of a solid layer's "sc"; white when absent or short.
std::array<float, 4> solid_color(const std::optional<std::string>& sc);
PreparedAnimation prepare_animation(const LottieAnimation& document);

}  // namespace tarvel::plugin_animation::lottie
