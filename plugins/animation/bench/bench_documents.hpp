/*
 * Builds two synthetic Lottie animations in memory and hands them out as JSON text, so the
 * benchmarks need no asset files. One document is a grid of layers whose transforms move while
 * their shapes stay fixed; the other keeps its layers still and animates the path points instead.
 * Small lambdas produce the repeated JSON fragments, which are nested into groups, layers and
 * finally a composition. Each document is serialised on the first call, and later calls return a
 * reference to the same string.
 */
#pragma once
// The benchmarks' documents, written as JSON with keys in writing order: rlottie's reader needs
// a shape's "ty" before its other keys.

#include "tarvel/utils/json.hpp"

#include <cmath>
#include <string>

namespace tarvel::plugin_animation::bench {

using ordered = nlohmann::ordered_json;

inline ordered shape_layer_doc(int index) {
  // Integer division gives the row, eight layers to a row: index 9 lands at (100, 130), and index
  // 39, the last one used, at (460, 400).
  const double x = 40 + (index % 8) * 60, y = 40 + (index / 8) * 90;
  ordered shapes = ordered::array();
  auto transform = [](double px, double py) {
    // In these nested braces a list made only of pairs that start with a string becomes an object,
    // while any other list, such as the two coordinates, becomes an array.
    return ordered{{"ty", "tr"}, {"p", {{"a", 0}, {"k", {px, py}}}}, {"a", {{"a", 0}, {"k", {0, 0}}}},
                {"s", {{"a", 0}, {"k", {100, 100}}}}, {"r", {{"a", 0}, {"k", 0}}}, {"o", {{"a", 0}, {"k", 100}}}};
  };
  // Colour channels run from 0 to 1, while opacity is a percentage.
  auto fill = [](double r, double g, double b) {
    return ordered{{"ty", "fl"}, {"c", {{"a", 0}, {"k", {r, g, b, 1}}}}, {"o", {{"a", 0}, {"k", 100}}}, {"r", 1}};
  };
  auto stroke = [](double w, bool dashed) {
    ordered s{{"ty", "st"}, {"c", {{"a", 0}, {"k", {0.1, 0.1, 0.1, 1}}}}, {"o", {{"a", 0}, {"k", 100}}},
           {"w", {{"a", 0}, {"k", w}}}, {"lc", 2}, {"lj", 2}};
    // A dash of 6 followed by a gap of 4. The key is appended last, so "ty" stays first.
    if (dashed) s["d"] = {{{"n", "d"}, {"v", {{"a", 0}, {"k", 6}}}}, {{"n", "g"}, {"v", {{"a", 0}, {"k", 4}}}}};
    return s;
  };
  // The stroke is listed before the fill because earlier items in a Lottie group paint on top. The
  // group's own transform closes the list.
  shapes.push_back({{"ty", "gr"},
                    {"it", {{{"ty", "rc"}, {"p", {{"a", 0}, {"k", {0, 0}}}}, {"s", {{"a", 0}, {"k", {40, 30}}}}, {"r", {{"a", 0}, {"k", 6}}}},
                            stroke(2, index % 4 == 0), fill(0.9, 0.3, 0.2), transform(0, 0)}}});
  shapes.push_back({{"ty", "gr"},
                    {"it", {{{"ty", "el"}, {"p", {{"a", 0}, {"k", {0, 0}}}}, {"s", {{"a", 0}, {"k", {24, 24}}}}}, fill(0.2, 0.5, 0.9),
                            transform(14, -14)}}});
  shapes.push_back({{"ty", "gr"},
                    {"it", {{{"ty", "sr"}, {"sy", 1}, {"pt", {{"a", 0}, {"k", 5}}}, {"p", {{"a", 0}, {"k", {0, 0}}}},
                             {"r", {{"a", 0}, {"k", 0}}}, {"or", {{"a", 0}, {"k", 14}}}, {"os", {{"a", 0}, {"k", 0}}},
                             {"ir", {{"a", 0}, {"k", 6}}}, {"is", {{"a", 0}, {"k", 0}}}},
                            stroke(1.5, false), fill(1, 0.8, 0.1), transform(-14, 14)}}});
  // Two keyframes spanning the layer's whole life. The easing handles sit on the first and shape
  // the way to the second, which needs none. Values arrive as arrays, so a lone rotation is passed
  // as {0}.
  auto eased = [](ordered from, ordered to) {
    return ordered{{"a", 1},
                {"k", {{{"t", 0}, {"s", from}, {"o", {{"x", {0.42}}, {"y", {0}}}}, {"i", {{"x", {0.58}}, {"y", {1}}}}},
                       {{"t", 60}, {"s", to}}}}};
  };
  // Neighbouring layers turn in opposite directions: index 9 goes from (100, 130) to (110, 150)
  // while rotating to 90 degrees, index 8 rotates to -90.
  return {{"ddd", 0}, {"ind", index + 1}, {"ty", 4}, {"ip", 0}, {"op", 60}, {"st", 0},
          {"ks", {{"p", eased({x, y, 0}, {x + 10, y + 20, 0})}, {"a", {{"a", 0}, {"k", {0, 0, 0}}}},
                  {"r", eased({0}, {index % 2 ? 90 : -90})}, {"s", eased({100, 100, 100}, {80, 120, 100})},
                  {"o", {{"a", 0}, {"k", 100}}}}},
          {"shapes", shapes}};
}

// 40 shape layers (rectangles, ellipses and stars with fills and strokes, keyframed transforms,
// a dashed outline), 512 × 512, 60 frames at 30 a second.
inline const std::string& shape_layers_document() {
  static const std::string text = [] {
    ordered layers = ordered::array();
    for (int i = 0; i < 40; ++i) layers.push_back(shape_layer_doc(i));
    // An explicit empty array is written as [], where a default-constructed value would be written
    // as null.
    return ordered{{"v", "5.7.4"}, {"fr", 30}, {"ip", 0}, {"op", 60}, {"w", 512}, {"h", 512}, {"ddd", 0},
                {"assets", ordered::array()}, {"layers", layers}}
        .dump();
  }();
  return text;
}

// 12 layers, each one path of eight points that morphs between a star and a rounded blob,
// filled and stroked, 300 × 300, 60 frames at 30 a second.
inline const std::string& morphing_paths_document() {
  static const std::string text = [] {
    constexpr int paths = 12;
    ordered layers = ordered::array();
    for (int i = 0; i < paths; ++i) {
      // Four columns by three rows; the last centre is (251, 240), so an outer radius of 30 stays
      // inside the 300 canvas.
      const double cx = 50 + (i % 4) * 67, cy = 60 + (i / 4) * 90;
      auto shape = [&](double outer, double inner, double tangent) {
        ordered v = ordered::array(), in = ordered::array(), out = ordered::array();
        for (int k = 0; k < 8; ++k) {
          // Points are 45 degrees apart and alternate between the two radii, and each layer is
          // turned 0.3 radians further than the one before. For layer 0 with radii 30 and 12,
          // point 0 is (80, 60) and point 1 about (58.5, 68.5).
          const double a = k * 3.14159265 / 4 + i * 0.3, r = k % 2 ? inner : outer;
          v.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
          // Handles are offsets from their vertex, perpendicular to the radius: "in" points back
          // along the outline and "out" forward. A tangent of 0 gives straight edges.
          in.push_back({tangent * std::sin(a), -tangent * std::cos(a)});
          out.push_back({-tangent * std::sin(a), tangent * std::cos(a)});
        }
        return ordered{{"i", in}, {"o", out}, {"v", v}, {"c", true}};
      };
      ordered keys = ordered::array();
      // Every key holds eight points in the same order, so they can be interpolated one to one.
      // The explicit array keeps the single shape wrapped in a list.
      keys.push_back({{"t", 0}, {"s", ordered::array({shape(30, 12, 0)})}, {"o", {{"x", {0.42}}, {"y", {0}}}}, {"i", {{"x", {0.58}}, {"y", {1}}}}});
      keys.push_back({{"t", 30}, {"s", ordered::array({shape(26, 24, 9)})}, {"o", {{"x", {0.42}}, {"y", {0}}}}, {"i", {{"x", {0.58}}, {"y", {1}}}}});
      // Repeats the first shape, so the animation loops without a jump.
      keys.push_back({{"t", 60}, {"s", ordered::array({shape(30, 12, 0)})}});
      ordered items = ordered::array();
      items.push_back({{"ty", "sh"}, {"ks", {{"a", 1}, {"k", keys}}}});
      items.push_back({{"ty", "st"}, {"c", {{"a", 0}, {"k", {0.1, 0.1, 0.2, 1}}}}, {"o", {{"a", 0}, {"k", 100}}},
                       {"w", {{"a", 0}, {"k", 3}}}, {"lc", 2}, {"lj", 2}});
      items.push_back({{"ty", "fl"}, {"c", {{"a", 0}, {"k", {0.2 + 0.05 * i, 0.6, 0.9 - 0.05 * i, 1}}}},
                       {"o", {{"a", 0}, {"k", 100}}}, {"r", 1}});
      items.push_back({{"ty", "tr"}, {"p", {{"a", 0}, {"k", {0, 0}}}}, {"a", {{"a", 0}, {"k", {0, 0}}}},
                       {"s", {{"a", 0}, {"k", {100, 100}}}}, {"r", {{"a", 0}, {"k", 0}}}, {"o", {{"a", 0}, {"k", 100}}}});
      // The layer transform leaves the path where it is, since the points already include the grid
      // position.
      layers.push_back({{"ddd", 0}, {"ind", i + 1}, {"ty", 4}, {"ip", 0}, {"op", 60}, {"st", 0},
                        {"ks", {{"p", {{"a", 0}, {"k", {0, 0, 0}}}}, {"a", {{"a", 0}, {"k", {0, 0, 0}}}},
                                {"s", {{"a", 0}, {"k", {100, 100, 100}}}}, {"r", {{"a", 0}, {"k", 0}}},
                                {"o", {{"a", 0}, {"k", 100}}}}},
                        {"shapes", {{{"ty", "gr"}, {"it", items}}}}});
    }
    return ordered{{"v", "5.7.4"}, {"fr", 30}, {"ip", 0}, {"op", 60}, {"w", 300}, {"h", 300}, {"ddd", 0},
                   {"assets", ordered::array()}, {"layers", layers}}
        .dump();
  }();
  return text;
}

}  // namespace tarvel::plugin_animation::bench
