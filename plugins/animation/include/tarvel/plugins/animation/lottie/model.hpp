/*
 * Plain value records for what the reader takes from a Lottie file, nested as the file is: an
 * animation holds assets and layers, a layer holds shapes, and a group holds further shapes. A
 * shape's kind is told by the alternative its variant holds, while a layer keeps its kind as the
 * number ty. Optional members can tell an absent value from a zero one; the others cannot. The
 * records compare by value down to their JSON trees. The functions of tracks.hpp and layers.hpp
 * turn them into the form that baking reads.
 */
#pragma once
// The Lottie document as read from its JSON: the records keep the format's short keys as their
// field names. Animatable values keep their "k" unread, as a JSON tree whose numbers keep their
// integer or floating kind; turning them into tracks is the conversion's business.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_animation::lottie {

// One record serves scalars, vectors, colours and paths. The type is chosen later by which
// read_*_track function is called on it.
struct AnimatedProperty {
  std::int32_t a = 0;
  utils::JsonBox k;
  std::optional<std::string> x;
  std::optional<std::int32_t> ix;
  friend bool operator==(const AnimatedProperty&, const AnimatedProperty&) = default;
};
using OptionalProperty = std::optional<AnimatedProperty>;

// All optional, so that the conversion can give an absent property its own default, such as 100
// for a scale, where a zero would shrink the layer to nothing.
struct LottieTransform {
  OptionalProperty a, p, s, r, o, sk, sa;
  friend bool operator==(const LottieTransform&, const LottieTransform&) = default;
};

// ShapeGroup holds LottieShape, whose variant holds ShapeGroup by value. The vector between them
// keeps the size finite.
struct LottieShape;

struct ShapeGroup {
  std::string nm;
  std::vector<LottieShape> it;
  std::int32_t bm = 0;
  // Only declared here: comparing the items needs LottieShape complete, so the body stands below
  // that type.
  friend bool operator==(const ShapeGroup&, const ShapeGroup&);
};
struct ShapePath {
  std::string nm;
  AnimatedProperty ks;
  std::int32_t d = 1;
  friend bool operator==(const ShapePath&, const ShapePath&) = default;
};
struct ShapeRect {
  std::string nm;
  AnimatedProperty p, s;
  OptionalProperty r;
  friend bool operator==(const ShapeRect&, const ShapeRect&) = default;
};
struct ShapeEllipse {
  std::string nm;
  AnimatedProperty p, s;
  friend bool operator==(const ShapeEllipse&, const ShapeEllipse&) = default;
};
struct ShapePolystar {
  std::string nm;
  std::int32_t sy = 1;
  AnimatedProperty p, pt;
  AnimatedProperty or_;  // "or": a keyword in C++
  OptionalProperty os, ir, is, r;
  friend bool operator==(const ShapePolystar&, const ShapePolystar&) = default;
};
struct ShapeFill {
  std::string nm;
  AnimatedProperty c, o;
  std::int32_t r = 1;
  friend bool operator==(const ShapeFill&, const ShapeFill&) = default;
};
struct DashItem {
  std::string n;
  AnimatedProperty v;
  friend bool operator==(const DashItem&, const DashItem&) = default;
};
struct ShapeStroke {
  std::string nm;
  AnimatedProperty c, o, w;
  std::int32_t lc = 1;
  std::int32_t lj = 1;
  float ml = 0.0f;
  // Optional so that a stroke without a dash list stays distinct from one with an empty list, as
  // in StrokeItem.
  std::optional<std::vector<DashItem>> d;
  friend bool operator==(const ShapeStroke&, const ShapeStroke&) = default;
};
struct GradientColors {
  std::int32_t p = 0;
  // A property with a tree of its own, so the colours' JSON is found at g.k.k.
  AnimatedProperty k;
  friend bool operator==(const GradientColors&, const GradientColors&) = default;
};
struct ShapeGradientFill {
  std::string nm;
  std::int32_t t = 1;
  AnimatedProperty s, e;
  GradientColors g;
  AnimatedProperty o;
  std::int32_t r = 1;
  friend bool operator==(const ShapeGradientFill&, const ShapeGradientFill&) = default;
};
struct ShapeGradientStroke {
  std::string nm;
  std::int32_t t = 1;
  AnimatedProperty s, e;
  GradientColors g;
  AnimatedProperty o, w;
  std::int32_t lc = 1;
  std::int32_t lj = 1;
  float ml = 0.0f;
  friend bool operator==(const ShapeGradientStroke&, const ShapeGradientStroke&) = default;
};
// The same seven properties as LottieTransform with a name added. It occurs both as an item in a
// shape list and inside a repeater.
struct ShapeTransform {
  std::string nm;
  OptionalProperty a, p, s, r, o, sk, sa;
  friend bool operator==(const ShapeTransform&, const ShapeTransform&) = default;
};
struct ShapeTrim {
  std::string nm;
  AnimatedProperty s, e, o;
  std::int32_t m = 1;
  friend bool operator==(const ShapeTrim&, const ShapeTrim&) = default;
};
struct ShapeRepeater {
  std::string nm;
  AnimatedProperty c, o;
  ShapeTransform tr;
  friend bool operator==(const ShapeRepeater&, const ShapeRepeater&) = default;
};
struct ShapeMerge {
  std::string nm;
  std::int32_t mm = 1;
  friend bool operator==(const ShapeMerge&, const ShapeMerge&) = default;
};
struct ShapeRoundCorners {
  std::string nm;
  AnimatedProperty r;
  friend bool operator==(const ShapeRoundCorners&, const ShapeRoundCorners&) = default;
};
// A shape item of a kind the reader does not know; it keeps its place in the list.
struct UnknownShape {
  // Nothing of the source item is kept, so two unknown shapes are equal whatever they were read
  // from.
  friend bool operator==(const UnknownShape&, const UnknownShape&) = default;
};

// The alternatives in the order of their tag numbers, 0 to 14.
using ShapeVariant = std::variant<ShapeGroup, ShapePath, ShapeRect, ShapeEllipse, ShapePolystar, ShapeFill,
                                  ShapeStroke, ShapeGradientFill, ShapeGradientStroke, ShapeTransform, ShapeTrim,
                                  ShapeRepeater, ShapeMerge, ShapeRoundCorners, UnknownShape>;

// A struct around the variant, because an alias could not be declared ahead for ShapeGroup to use.
struct LottieShape {
  ShapeVariant value;
  friend bool operator==(const LottieShape&, const LottieShape&) = default;
};

// Written out by hand, so a member added to ShapeGroup must be added here too or it goes
// uncompared. Comparing the items recurses through nested groups.
inline bool operator==(const ShapeGroup& a, const ShapeGroup& b) { return a.nm == b.nm && a.it == b.it && a.bm == b.bm; }

// The array seed in seeds.cpp writes a layer as 21 values in this member order, so moving or
// inserting a member puts that seed out of step.
struct LottieLayer {
  std::int32_t ddd = 0;
  std::uint32_t ind = 0;
  std::int32_t ty = 0;
  std::string nm;
  // Has three states: a present false is not the same as absent, so testing for presence alone
  // would take false for true.
  std::optional<bool> hd;
  std::optional<std::uint32_t> parent;
  float sr = 1.0f;
  LottieTransform ks;
  std::int32_t ao = 0;
  float ip = 0.0f;
  float op = 0.0f;
  float st = 0.0f;
  std::int32_t bm = 0;
  std::optional<std::int32_t> tt;
  std::optional<std::int32_t> td;
  std::optional<std::uint32_t> tp;
  std::vector<LottieShape> shapes;
  std::optional<std::string> refId;
  std::optional<std::string> sc;
  std::optional<float> sw;
  std::optional<float> sh;
  friend bool operator==(const LottieLayer&, const LottieLayer&) = default;
};

// Layers may be empty, as in the seed asset "a".
struct LottieAsset {
  std::string id;
  std::vector<LottieLayer> layers;
  friend bool operator==(const LottieAsset&, const LottieAsset&) = default;
};

// The numbers are held as read, with no range promised by the type. The bake target tests that
// width and height are finite and above 0 before it bakes.
struct LottieAnimation {
  std::string v;
  float fr = 0.0f;
  float ip = 0.0f;
  float op = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  std::string nm;
  std::int32_t ddd = 0;
  std::vector<LottieAsset> assets;
  std::vector<LottieLayer> layers;
  friend bool operator==(const LottieAnimation&, const LottieAnimation&) = default;
};

}  // namespace tarvel::plugin_animation::lottie
