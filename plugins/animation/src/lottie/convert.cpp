/*
 * Turns the parsed Lottie records into the layer, node and track structures of a prepared
 * animation. prepare_animation converts the document's layers and those of each asset; a shape
 * layer's items become nodes, and groups recurse through their own items. Optional properties get
 * a constant fallback track, while required ones go straight to the track readers. Hidden layers
 * and shape kinds without a counterpart are left out, so output lists can be shorter than their
 * input.
 */
#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/animation/lottie/layers.hpp"

namespace tarvel::plugin_animation::lottie {
namespace {

// Calls `read` only when the property is present, so the track readers are never handed an empty
// optional from here.
template <class T>
std::optional<PropertyTrack<T>> converted(const OptionalProperty& p, PropertyTrack<T> (*read)(const AnimatedProperty&)) {
  if (!p) return std::nullopt;
  return read(*p);
}

// The fallback is wrapped as a Static track so that it has the same type as one read from the
// file.
ScalarTrack scalar_or(const OptionalProperty& p, float fallback) {
  return track_or_default(converted<float>(p, read_scalar_track), ScalarTrack{Static<float>{fallback}});
}
Vec2Track vec2_or(const OptionalProperty& p, Vec2 fallback) {
  return track_or_default(converted<Vec2>(p, read_vec2_track), Vec2Track{Static<Vec2>{fallback}});
}

// Gives 0 to 15, or -1 for a character that is not a hex digit; callers must test for that before
// doing arithmetic.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned hexadecimal pair with an optional leading '+'; 0 when it does not parse.
float hex_channel(char a, char b) {
  int value = 0;
  // A sign leaves room for one digit only: "+f" is 15, while "80" is 8 * 16 + 0 = 128, or about
  // 0.502 after the division.
  if (a == '+') {
    const int d = hex_digit(b);
    if (d < 0) return 0.0f;
    value = d;
  } else {
    const int hi = hex_digit(a);
    const int lo = hex_digit(b);
    if (hi < 0 || lo < 0) return 0.0f;
    value = hi * 16 + lo;
  }
  return static_cast<float>(value) / 255.0f;
}

// Keeps the source order but skips shapes that convert_shape_item declines, so positions here need
// not match those in `shapes`.
std::vector<ShapeItem> convert_items(const std::vector<LottieShape>& shapes) {
  std::vector<ShapeItem> items;
  for (const auto& s : shapes) {
    if (auto item = convert_shape_item(s)) {
      if (items.empty()) items.reserve(4);
      items.push_back(std::move(*item));
    }
  }
  return items;
}

// Recurses through convert_items for nested groups, so call depth follows the nesting in the file.
ShapeNode group_node(const ShapeGroup& group) {
  ShapeNode node;
  node.name = group.nm;
  node.items = convert_items(group.it);
  // The transform is looked up in the source list because convert_items has dropped it from
  // node.items. The first one wins; a group without any keeps the node's initial transform.
  for (const auto& s : group.it) {
    if (const auto* tr = std::get_if<ShapeTransform>(&s.value)) {
      node.transform = convert_group_transform(*tr);
      break;
    }
  }
  return node;
}

// Merges the lambdas into one visitor. A lambda naming the exact type is preferred over the
// generic one, which only takes what is left.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Falls back to white when the colour is absent or has fewer than six characters after the leading
// '#' signs. Characters past the sixth are ignored and alpha is fixed at 1, so "#ff800040" gives
// 1, 0.502, 0, 1. A malformed pair zeroes its own channel only.
std::array<float, 4> solid_color(const std::optional<std::string>& sc) {
  const std::array<float, 4> white{1.0f, 1.0f, 1.0f, 1.0f};
  if (!sc) return white;
  std::string_view text = *sc;
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return white;
  return {hex_channel(text[0], text[1]), hex_channel(text[2], text[3]), hex_channel(text[4], text[5]), 1.0f};
}

// Scale falls back to 100 because Lottie scales are percentages; a zero would collapse the group.
// The opacity in `tr` is not part of the result, so a caller that needs it must read tr.o itself.
GroupTransform convert_group_transform(const ShapeTransform& tr) {
  GroupTransform g;
  g.anchor = vec2_or(tr.a, {});
  g.position = vec2_or(tr.p, {});
  g.scale = vec2_or(tr.s, {100.0f, 100.0f});
  g.rotation = scalar_or(tr.r, 0.0f);
  g.skew = scalar_or(tr.sk, 0.0f);
  g.skew_axis = scalar_or(tr.sa, 0.0f);
  return g;
}

// Returns nothing for transforms, merges, round corners and unknown shapes, which reach the
// catch-all at the end. A new variant alternative without its own lambda would also land there and
// vanish without a compile error.
std::optional<ShapeItem> convert_shape_item(const LottieShape& shape) {
  return std::visit(
      Overloaded{
          [](const ShapeGroup& g) -> std::optional<ShapeItem> { return ShapeItem{GroupItem{group_node(g)}}; },
          [](const ShapePath& p) -> std::optional<ShapeItem> {
            return ShapeItem{PathItem{read_path_track(p.ks), p.d}};
          },
          [](const ShapeRect& r) -> std::optional<ShapeItem> {
            return ShapeItem{RectItem{read_vec2_track(r.p), read_vec2_track(r.s), scalar_or(r.r, 0.0f)}};
          },
          [](const ShapeEllipse& e) -> std::optional<ShapeItem> {
            return ShapeItem{EllipseItem{read_vec2_track(e.p), read_vec2_track(e.s)}};
          },
          [](const ShapePolystar& s) -> std::optional<ShapeItem> {
            return ShapeItem{PolystarItem{read_vec2_track(s.p), read_scalar_track(s.pt), read_scalar_track(s.or_),
                                          scalar_or(s.os, 0.0f), scalar_or(s.ir, 0.0f), scalar_or(s.is, 0.0f),
                                          scalar_or(s.r, 0.0f), s.sy}};
          },
          [](const ShapeFill& f) -> std::optional<ShapeItem> {
            return ShapeItem{FillItem{read_vec3_track(f.c), read_scalar_track(f.o), f.r}};
          },
          [](const ShapeStroke& s) -> std::optional<ShapeItem> {
            StrokeItem item{read_vec3_track(s.c), read_scalar_track(s.o), read_scalar_track(s.w), std::nullopt,
                            s.lc, s.lj, s.ml};
            // No dash list leaves `dashes` empty as an optional, while an empty list gives an
            // engaged, empty vector.
            if (s.d) {
              item.dashes.emplace();
              for (const auto& dash : *s.d) item.dashes->push_back({dash.n, read_scalar_track(dash.v)});
            }
            return ShapeItem{std::move(item)};
          },
          [](const ShapeGradientFill& g) -> std::optional<ShapeItem> {
            // The gradient type is narrowed to two values: 2 stays 2, and anything else, such as 0
            // or 7, becomes 1. The gradient stroke does the same.
            return ShapeItem{GradientFillItem{read_vec2_track(g.s), read_vec2_track(g.e), {}, {},
                                              read_scalar_track(g.o), g.r, g.t == 2 ? 2 : 1}};
          },
          [](const ShapeGradientStroke& g) -> std::optional<ShapeItem> {
            return ShapeItem{GradientStrokeItem{read_vec2_track(g.s), read_vec2_track(g.e), {}, {},
                                                read_scalar_track(g.o), read_scalar_track(g.w), g.lc, g.lj, g.ml,
                                                g.t == 2 ? 2 : 1}};
          },
          [](const ShapeTrim& t) -> std::optional<ShapeItem> {
            return ShapeItem{TrimItem{read_scalar_track(t.s), read_scalar_track(t.e), read_scalar_track(t.o), t.m}};
          },
          [](const ShapeRepeater& r) -> std::optional<ShapeItem> {
            // The transform's opacity is passed separately, as convert_group_transform leaves it
            // out.
            RepeaterItem item{read_scalar_track(r.c), read_scalar_track(r.o), convert_group_transform(r.tr),
                              scalar_or(r.tr.o, 100.0f), Static<float>{100.0f}};
            return ShapeItem{std::move(item)};
          },
          [](const auto&) -> std::optional<ShapeItem> { return std::nullopt; },
      },
      shape.value);
}

// A top-level group becomes the node itself, not a node holding a group item. A loose shape gets a
// node of its own with no name or transform set, so both kinds end up in one list.
std::optional<ShapeNode> convert_shape_node(const LottieShape& shape) {
  if (const auto* g = std::get_if<ShapeGroup>(&shape.value)) return group_node(*g);
  auto item = convert_shape_item(shape);
  if (!item) return std::nullopt;
  ShapeNode node;
  node.items.push_back(std::move(*item));
  return node;
}

// The error marks a layer to skip, not a broken document. Only an explicit true in `hd` hides a
// layer; an absent flag means visible.
std::expected<ParsedLayer, std::string> convert_layer(const LottieLayer& layer) {
  if (layer.hd.value_or(false)) return std::unexpected(std::string("hidden layer"));
  ParsedLayer out;
  out.name = layer.nm;
  out.anchor = vec2_or(layer.ks.a, {});
  out.position = vec2_or(layer.ks.p, {});
  out.scale = vec2_or(layer.ks.s, {100.0f, 100.0f});
  out.rotation = scalar_or(layer.ks.r, 0.0f);
  out.skew = scalar_or(layer.ks.sk, 0.0f);
  out.skew_axis = scalar_or(layer.ks.sa, 0.0f);
  out.opacity = scalar_or(layer.ks.o, 100.0f);
  out.parent = layer.parent;
  out.matte_mode = layer.tt;
  out.matte_parent = layer.tp;
  // The Lottie layer type selects the content: 4 is shapes, 1 a solid and 0 a precomposition.
  // Other types still yield a layer, with its transform and timing but no content, so layers that
  // name it as parent can still find it.
  switch (layer.ty) {
    case 4: {
      ShapesContent shapes;
      for (const auto& s : layer.shapes) {
        if (auto node = convert_shape_node(s)) {
          if (shapes.nodes.empty()) shapes.nodes.reserve(4);
          shapes.nodes.push_back(std::move(*node));
        }
      }
      out.content = std::move(shapes);
      break;
    }
    case 1: out.content = SolidContent{solid_color(layer.sc)}; break;
    // A missing reference becomes an empty id and not an error.
    case 0: out.content = PrecompContent{layer.refId.value_or(std::string())}; break;
    default: out.content = NoContent{}; break;
  }
  out.index = layer.ind;
  out.in_point = layer.ip;
  out.out_point = layer.op;
  out.start_time = layer.st;
  // An explicit 0 counts the same as an absent flag.
  out.is_matte_source = layer.td.has_value() && *layer.td != 0;
  return out;
}

// Discards the error text of skipped layers. Since skipping shifts positions, match a layer by its
// `index` field and not by its place in the result.
std::vector<ParsedLayer> convert_layers(const std::vector<LottieLayer>& layers) {
  std::vector<ParsedLayer> out;
  for (const auto& layer : layers) {
    if (auto converted_layer = convert_layer(layer)) {
      if (out.empty()) out.reserve(4);
      out.push_back(std::move(*converted_layer));
    }
  }
  return out;
}

PreparedAnimation prepare_animation(const LottieAnimation& document) {
  PreparedAnimation out;
  out.name = document.nm;
  out.layers = convert_layers(document.layers);
  out.assets.reserve(document.assets.size());
  // Each asset yields one entry even if it has no layers, so asset positions match the document's.
  for (const auto& asset : document.assets) out.assets.push_back({asset.id, convert_layers(asset.layers)});
  out.frame_rate = document.fr;
  out.in_point = document.ip;
  out.out_point = document.op;
  out.width = document.w;
  out.height = document.h;
  return out;
}

}  // namespace tarvel::plugin_animation::lottie
