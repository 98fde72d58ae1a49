/*
 * Flattens an animation at one time value into two arrays: quadratic curve points divided by the
 * target size, and path records that point at runs of those curves. bake_frame starts a recursion
 * in which layers lead to shape groups or to nested precompositions, and transforms and opacity
 * are multiplied in on the way down. Each shape group gathers its outlines and paint first, then
 * appends curves and records together. One Outputs object is shared by the whole recursion, and
 * its budget works as a stop signal: once a limit is passed, the callers unwind and leave partial
 * output behind. Matte sources are baked before the layers that refer to their record ranges.
 */
#include "tarvel/plugins/animation/renderer_sdf/bake_frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace tarvel::plugin_animation::renderer_sdf {
namespace {

using namespace lottie;

constexpr float kKappa = 0.5522848f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;

Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 scale(Vec2 a, float s) { return {a.x * s, a.y * s}; }
float length(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
Vec2 lerp(Vec2 a, Vec2 b, float s) { return add(a, scale(sub(b, a), s)); }
// Tangent lists may be shorter than the vertex list; a missing entry counts as a zero handle,
// which means a straight end.
Vec2 entry(const std::vector<Vec2>& list, std::size_t i) { return i < list.size() ? list[i] : Vec2{}; }

// State handed by reference through the whole recursion. The vectors belong to the caller of
// bake_frame and are only appended to here, apart from the matte fields and flags that bake_layers
// rewrites afterwards.
struct Outputs {
  // Three points per quadratic, so size() / 3 is the index of the next curve. Path records store
  // such curve indexes, so appending anything but whole triples would shift every later record.
  std::vector<Vec2>& curves;
  std::vector<PathGpu>& paths;
  float w, h;
  BakeBudget& budget;
  std::vector<const std::string*> assets_in_bake;  // precomposition ids being baked further up

  bool over() const { return budget.exceeded.has_value(); }
  // Checks the limits after an append; false once the bake must stop.
  bool within_limits() {
    // The first reason stays: once exceeded is set, later checks return early and do not overwrite
    // the message.
    if (over()) return false;
    if (budget.points_before + curves.size() > budget.max_points) {
      budget.exceeded = "more than " + std::to_string(budget.max_points) + " curve points";
    } else if (budget.paths_before + paths.size() > budget.max_paths) {
      budget.exceeded = "more than " + std::to_string(budget.max_paths) + " path records";
    }
    return !over();
  }
};

// The colour is premultiplied by alpha. Alpha is kept beside it so that finish_group can skip
// paint that is practically invisible.
struct Paint {
  std::array<float, 4> color{};
  float alpha = 0.0f;
};
// Width, dashes, gap and offset are in the group's own units here; finish_group scales them by the
// group transform.
struct StrokePaint {
  Paint paint;
  float width = 0.0f;
  std::uint32_t line_cap = 0;
  std::vector<float> dashes;
  float gap = 0.0f;
  float offset = 0.0f;
};
struct FillPaint {
  Paint paint;
  std::uint32_t fill_rule = 0;
};

// Opacity is a percentage and inherited is a factor. Opacity 50 under an inherited 0.5 gives a =
// 0.25, and pure red becomes {0.25, 0, 0, 0.25}.
Paint paint_of(const Vec3Track& color, const ScalarTrack& opacity, float t, float inherited) {
  const Vec3 rgb = eval_color3(color, t);
  const float a = eval_scalar(opacity, t) / 100.0f * inherited;
  return {{rgb.x * a, rgb.y * a, rgb.z * a, a}, a};
}

// One cubic of the outline with the transform already applied, so its length is in the same space
// as the scaled dash pattern.
struct Segment {
  Vec2 p0, c1, c2, p3;
  float length;
};

// Pieces of the outline under g that the dash pattern turns on, as open paths.
std::vector<BezierPath> dash_paths(const BezierPath& path, const Affine& g, const std::vector<float>& pattern,
                                   float offset) {
  std::vector<BezierPath> out;
  const std::size_t n = path.vertices.size();
  std::vector<Segment> segments;
  const std::size_t count = n == 0 ? 0 : (path.closed ? n : n - 1);
  float total = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t j = (i + 1) % n;
    Segment s;
    s.p0 = affine_apply(g, path.vertices[i]);
    s.p3 = affine_apply(g, path.vertices[j]);
    s.c1 = affine_apply(g, add(path.vertices[i], entry(path.out_tangents, i)));
    s.c2 = affine_apply(g, add(path.vertices[j], entry(path.in_tangents, j)));
    // Estimates the arc length as the mean of the control polygon, which is never shorter than the
    // curve, and the chord, which is never longer. For a straight segment with evenly placed
    // handles both are equal and the estimate is exact.
    s.length = (length(sub(s.p3, s.c2)) + length(sub(s.c2, s.c1)) + length(sub(s.c1, s.p0)) + length(sub(s.p3, s.p0))) / 2.0f;
    total += s.length;
    segments.push_back(s);
  }
  const float sum = std::accumulate(pattern.begin(), pattern.end(), 0.0f);
  // Written as negated comparisons so that NaN also ends here. A pattern sum near zero must not
  // reach fmod or the division further down.
  if (!(total >= 0.001f) || !(sum >= 0.001f)) return out;
  // Brings the offset into one pattern period. With a sum of 15, an offset of 32 gives 2 and an
  // offset of -4 gives 11.
  const float phase = offset >= 0.0f ? std::fmod(offset, sum) : sum - std::fmod(-offset, sum);
  const std::size_t m = pattern.size();
  float acc = 0.0f;
  std::size_t j = 0;
  bool on = true;
  // Finds the pattern entry in which the outline starts. For {10, 5} and phase 12 the walk passes
  // the 10, so j is 1, on is false and first_len is 15 - 12 = 3: the outline begins with the last
  // 3 units of a gap.
  while (phase > acc + pattern[j % m]) {
    acc += pattern[j % m];
    ++j;
    on = !on;
  }
  const float first_len = acc + pattern[j % m] - phase;
  // Cuts the stretch between distances a and b out of the outline. A stretch that crosses several
  // segments stays one open path, so corners inside a dash are kept as joints.
  auto make_dash = [&](float a, float b) {
    BezierPath dash;
    float at = 0.0f;
    for (const auto& s : segments) {
      if (at < b && a < at + s.length) {
        // Distance within a segment is used directly as the curve parameter, which is an
        // approximation on bent curves. A zero-length segment never reaches either division,
        // because the conditions can then not be true inside it.
        const float s0 = a > at ? std::clamp((a - at) / s.length, 0.0f, 1.0f) : 0.0f;
        const float s1 = b < at + s.length ? std::clamp((b - at) / s.length, 0.0f, 1.0f) : 1.0f;
        std::array<Vec2, 4> piece = split_cubic(s.p0, s.c1, s.c2, s.p3, s1).left;
        // The left half has been reparametrised to 0..1, so the start must be rescaled. Keeping
        // 0.25 to 0.5 means cutting at 0.5 first and then cutting that half at 0.25 / 0.5 = 0.5.
        if (s0 > 0.001f && s1 > 0.001f) piece = split_cubic(piece[0], piece[1], piece[2], piece[3], s0 / s1).right;
        if (dash.vertices.empty()) {
          dash.vertices.push_back(piece[0]);
          dash.in_tangents.push_back({});
          dash.out_tangents.push_back(sub(piece[1], piece[0]));
        } else {
          // The last vertex got an empty out tangent as a placeholder when it was added; the piece
          // that now leaves it supplies the real one.
          dash.out_tangents.back() = sub(piece[1], piece[0]);
        }
        dash.vertices.push_back(piece[3]);
        dash.in_tangents.push_back(sub(piece[2], piece[3]));
        dash.out_tangents.push_back({});
      }
      at += s.length;
    }
    if (dash.vertices.size() >= 2) out.push_back(std::move(dash));
  };
  float k = 0.0f;
  bool first = true;
  // Each round moves k on by at least the pattern's smallest positive entry or ends the walk;
  // zero entries toggle without progress, so the count of rounds is bounded separately.
  const std::size_t max_rounds = static_cast<std::size_t>(std::min(1.0e6f, total / sum * static_cast<float>(m) + 2.0f * static_cast<float>(m) + 2.0f));
  for (std::size_t round = 0; k < total && round < max_rounds; ++round) {
    // Only the first entry is shortened by the phase; from then on whole pattern entries are used.
    const float len = first ? first_len : pattern[j % m];
    first = false;
    const float e = k + len;
    // The last dash is cut off at the end of the outline. Entries too short to draw still flip on
    // below, which keeps dashes and gaps in step.
    if (on && len > 0.001f) make_dash(k, std::min(e, total));
    ++j;
    on = !on;
    k = e;
  }
  return out;
}

void bake_shape_group(const ShapeNode& group, float t, const Affine& parent, Outputs& out, float inherited);

// Appends the fill record of a group first and its stroke records after it. It can return early
// when a limit is hit, in which case curves may have been added without a record that uses them.
void finish_group(const std::vector<BezierPath>& collected, const Affine& g, const std::optional<FillPaint>& fill,
                  const std::optional<StrokePaint>& stroke, Outputs& out) {
  const bool has_fill = fill && fill->paint.alpha > 0.001f;
  // A stroke has a single width, so a non-uniform scale is averaged: axes scaled by 2 and 4 give k
  // = 3. Dashes and offset use the same factor to stay in proportion to the width.
  const float k = (std::sqrt(g.m0 * g.m0 + g.m1 * g.m1) + std::sqrt(g.m2 * g.m2 + g.m3 * g.m3)) / 2.0f;
  const bool has_stroke = stroke && stroke->width > 0.0f && stroke->paint.alpha > 0.001f;
  const float stroke_uv = has_stroke ? stroke->width * k / out.w : 0.0f;
  std::vector<float> pattern;
  // Each dash length is followed by the same gap, so the pattern has an even number of entries.
  // dash_paths relies on this, since it flips on and off at every entry and wraps around with a
  // modulo.
  if (has_stroke && !stroke->dashes.empty() && stroke->gap > 0.0f) {
    for (float d : stroke->dashes) {
      pattern.push_back(d * k);
      pattern.push_back(stroke->gap * k);
    }
  }
  // The fill covers the group's outlines as one compound path, so that the fill rule sees every
  // contour at once: a Lottie path holds one contour, and a hole is a second path in the group.
  std::vector<std::pair<std::int32_t, std::int32_t>> closed_runs(collected.size(), {0, 0});
  if (has_fill) {
    // The record covers one contiguous run, so nothing else may append curves between this line
    // and the push of the fill record.
    const auto a = static_cast<std::int32_t>(out.curves.size() / 3);
    std::int32_t total = 0;
    for (std::size_t i = 0; i < collected.size(); ++i) {
      // Checked before each outline, so an overrun is limited to what one outline can add.
      if (!out.within_limits()) return;
      const auto start = static_cast<std::int32_t>(out.curves.size() / 3);
      std::int32_t n = 0;
      if (collected[i].closed) {
        n = static_cast<std::int32_t>(emit_path_curves(collected[i], g, out.curves, out.w, out.h));
      } else {
        // Filling needs a closed contour, so an open path is closed on a copy. The original stays
        // open for the stroke.
        BezierPath copy = collected[i];
        copy.closed = true;
        n = static_cast<std::int32_t>(emit_path_curves(copy, g, out.curves, out.w, out.h));
      }
      closed_runs[i] = {start, n};
      total += n;
    }
    if (total > 0) out.paths.push_back({a, total, 0.0f, 0, fill->fill_rule, -1, 0, kPathFlagVisible, fill->paint.color});
  }
  if (!has_stroke) return;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (!out.within_limits()) return;
    const BezierPath& path = collected[i];
    if (pattern.empty()) {
      auto [a, n] = closed_runs[i];
      // A closed outline already emitted for the fill is reused, so the stroke record points at
      // the same curves. An open path needs its own run, because the one made for the fill
      // contains the extra closing segment.
      if (!has_fill || !path.closed) {
        a = static_cast<std::int32_t>(out.curves.size() / 3);
        n = static_cast<std::int32_t>(emit_path_curves(path, g, out.curves, out.w, out.h));
      }
      if (n > 0) out.paths.push_back({a, n, stroke_uv, stroke->line_cap, 0, -1, 0, kPathFlagVisible, stroke->paint.color});
      continue;
    }
    for (const auto& dash : dash_paths(path, g, pattern, stroke->offset * k)) {
      if (!out.within_limits()) return;
      const auto b = static_cast<std::int32_t>(out.curves.size() / 3);
      // dash_paths has already applied g, so the points go through a default Affine; passing g
      // again would transform them twice.
      const auto e = static_cast<std::int32_t>(emit_path_curves(dash, Affine{}, out.curves, out.w, out.h));
      if (e > 0) out.paths.push_back({b, e, stroke_uv, stroke->line_cap, 0, -1, 0, kPathFlagVisible, stroke->paint.color});
    }
  }
}

// Walks the items from last to first, collecting outlines and paint, and paints the outlines only
// at the end. Nested groups are baked during the walk, so their records come before those of this
// group, and their outlines are not part of this group's fill.
void bake_shape_group(const ShapeNode& group, float t, const Affine& parent, Outputs& out, float inherited) {
  if (out.over()) return;
  const Affine g = group.transform ? affine_mul(parent, lottie_transform_matrix(*group.transform, t)) : parent;
  std::vector<BezierPath> collected;
  std::optional<FillPaint> fill;
  std::optional<StrokePaint> stroke;
  // Each fill or stroke met replaces the previous one. Because the walk is reversed, the one
  // nearest the front of the list is used, and it applies to all outlines of the group wherever
  // they stand.
  for (auto it = group.items.rbegin(); it != group.items.rend(); ++it) {
    if (out.over()) return;
    std::visit(
        [&](const auto& item) {
          using T = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<T, PathItem>) {
            collected.push_back(eval_path_property(item.path, t));
          } else if constexpr (std::is_same_v<T, RectItem>) {
            collected.push_back(rect_path(eval_vec2(item.position, t), eval_vec2(item.size, t), eval_scalar(item.roundness, t)));
          } else if constexpr (std::is_same_v<T, EllipseItem>) {
            collected.push_back(ellipse_path(eval_vec2(item.position, t), eval_vec2(item.size, t)));
          } else if constexpr (std::is_same_v<T, PolystarItem>) {
            bool capped = false;
            collected.push_back(star_path(item, t, &capped));
            // Set but not cleared here, so one capped star anywhere in the bake leaves the mark.
            // Unlike exceeded, it does not stop the bake.
            if (capped) out.budget.star_capped = true;
          } else if constexpr (std::is_same_v<T, FillItem>) {
            fill = FillPaint{paint_of(item.color, item.opacity, t, inherited), item.fill_rule == 2 ? 1u : 0u};
          } else if constexpr (std::is_same_v<T, StrokeItem>) {
            StrokePaint s;
            s.paint = paint_of(item.color, item.opacity, t, inherited);
            s.width = eval_scalar(item.width, t);
            s.line_cap = item.line_cap == 2 ? 1u : (item.line_cap == 3 ? 2u : 0u);
            if (item.dashes) {
              // Entries named "d" add up to a list in order, while for "g" and "o" the last value
              // counts.
              for (const auto& d : *item.dashes) {
                const float v = eval_scalar(d.length, t);
                if (d.name == "d") {
                  s.dashes.push_back(v);
                } else if (d.name == "g") {
                  s.gap = v;
                } else if (d.name == "o") {
                  s.offset = v;
                }
              }
            }
            stroke = std::move(s);
          } else if constexpr (std::is_same_v<T, GroupItem>) {
            bake_shape_group(item.node, t, g, out, inherited);
          }
        },
        it->value);
  }
  finish_group(collected, g, fill, stroke, out);
}

// Declared ahead because bake_layer_content and bake_layers call each other for nested
// precompositions.
void bake_layers(std::span<const ParsedLayer> layers, const PreparedAnimation& doc, float t, const Affine& base,
                 float opacity, Outputs& out);

// Handles shape layers and precompositions; a layer with other content adds nothing, and neither
// does a reference to an unknown asset id.
void bake_layer_content(const ParsedLayer& layer, const PreparedAnimation& doc, float t, const Affine& world,
                        float opacity, Outputs& out) {
  if (const auto* shapes = std::get_if<ShapesContent>(&layer.content)) {
    for (auto it = shapes->nodes.rbegin(); it != shapes->nodes.rend() && !out.over(); ++it) {
      bake_shape_group(*it, t, world, out, opacity);
    }
    return;
  }
  const auto* precomp = std::get_if<PrecompContent>(&layer.content);
  if (precomp == nullptr) return;
  const auto asset = std::find_if(doc.assets.begin(), doc.assets.end(),
                                  [&](const PreparedAsset& a) { return a.id == precomp->asset_id; });
  if (asset == doc.assets.end()) return;
  // An asset that is being baked further up would recurse without end.
  for (const std::string* id : out.assets_in_bake) {
    if (*id == asset->id) return;
  }
  // Comes after the cycle check, so a composition that contains itself is skipped quietly, while
  // real nesting beyond the limit ends the whole bake with a reason.
  if (out.assets_in_bake.size() >= out.budget.max_depth) {
    out.budget.exceeded = "precompositions nested deeper than " + std::to_string(out.budget.max_depth) + "";
    return;
  }
  out.assets_in_bake.push_back(&asset->id);
  // The nested layers run on their own clock: at t = 30 a precomposition with start_time 10 is
  // baked at 20. The push and pop around the call must stay paired, or later uses of the asset
  // would be taken for recursion.
  bake_layers(asset->layers, doc, t - layer.start_time, world, opacity, out);
  out.assets_in_bake.pop_back();
}

using TransformMap = std::unordered_map<std::uint32_t, Affine>;

// Multiplies the matrices of the parent chain onto the layer's own, each parent on the left. The
// layer must be in the map, as at() throws otherwise; a parent index without a layer ends the
// chain.
Affine layer_world_transform(const ParsedLayer& layer, std::span<const ParsedLayer> layers, const TransformMap& map) {
  Affine m = map.at(layer.index);
  std::vector<std::uint32_t> visited;
  std::optional<std::uint32_t> p = layer.parent;
  while (p) {
    // Parent links may form a loop; stopping at the first repeated index keeps the walk finite.
    if (std::find(visited.begin(), visited.end(), *p) != visited.end()) break;
    visited.push_back(*p);
    const auto parent = std::find_if(layers.begin(), layers.end(), [&](const ParsedLayer& l) { return l.index == *p; });
    if (parent == layers.end()) break;
    const auto found = map.find(*p);
    m = affine_mul(found == map.end() ? Affine{} : found->second, m);
    p = parent->parent;
  }
  return m;
}

// Bakes one list of layers in two passes, matte sources first and ordinary layers second. The
// second pass can then look up the finished record ranges of the first.
void bake_layers(std::span<const ParsedLayer> layers, const PreparedAnimation& doc, float t, const Affine& base,
                 float opacity, Outputs& out) {
  if (out.over()) return;
  // Counts the whole list on every call, so an asset used twice is counted twice. This bounds
  // documents whose nested references multiply the work even when few curves come out.
  out.budget.layer_visits += layers.size();
  if (out.budget.layer_visits > out.budget.max_layer_visits) {
    out.budget.exceeded = "more than " + std::to_string(out.budget.max_layer_visits) + " layer visits";
    return;
  }
  TransformMap map;
  // Built for every layer, including those outside their time window, because a layer that is not
  // shown can still be the parent of one that is.
  for (const auto& layer : layers) map[layer.index] = lottie_transform_matrix(layer, t);
  std::vector<const ParsedLayer*> order;
  order.reserve(layers.size());
  for (const auto& layer : layers) order.push_back(&layer);
  // Higher indexes are baked first, and layers with equal indexes keep their list order. The matte
  // pairing below uses the original list order instead.
  std::stable_sort(order.begin(), order.end(), [](const ParsedLayer* a, const ParsedLayer* b) { return a->index > b->index; });

  std::unordered_map<std::uint32_t, std::uint32_t> matte_links;
  // The source just before a layer, as a pointer: GCC's -O2 takes an optional index here for
  // one that may be read uninitialised.
  const ParsedLayer* last_source = nullptr;
  // Pairs a source with the next ordinary layer only. Of several sources in a row the last one
  // counts, and any ordinary layer uses up the source even if it has no matte mode.
  for (const auto& layer : layers) {
    if (layer.is_matte_source) {
      last_source = &layer;
      continue;
    }
    if (layer.matte_mode && last_source != nullptr) matte_links[layer.index] = last_source->index;
    last_source = nullptr;
  }

  std::unordered_map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> matte_ranges;
  // Returns the half-open range of records the layer added, including those of nested groups and
  // precompositions, so the matte code can patch them as a block.
  auto bake_one = [&](const ParsedLayer& layer) -> std::pair<std::size_t, std::size_t> {
    const Affine world = affine_mul(base, layer_world_transform(layer, layers, map));
    // Clamped before the inherited factor is applied: 150 percent inside a parent at 0.5 gives
    // 0.5, not 0.75.
    const float layer_opacity = std::clamp(eval_scalar(layer.opacity, t) / 100.0f, 0.0f, 1.0f) * opacity;
    const std::size_t before = out.paths.size();
    bake_layer_content(layer, doc, t, world, layer_opacity, out);
    return {before, out.paths.size()};
  };
  // The end is exclusive, so of two layers that meet at t only the later one is baked.
  auto in_window = [t](const ParsedLayer& l) { return l.in_point <= t && t < l.out_point; };

  for (const ParsedLayer* layer : order) {
    if (!layer->is_matte_source || !in_window(*layer) || out.over()) continue;
    const auto [before, after] = bake_one(*layer);
    for (std::size_t i = before; i < after; ++i) {
      // The records of a source stay in the array, since matted layers refer to them by index, but
      // they lose the visible flag.
      out.paths[i].flags &= ~kPathFlagVisible;
      out.paths[i].matte_path_start = -1;
      out.paths[i].matte_path_count = 0;
    }
    if (after > before) {
      matte_ranges[layer->index] = {static_cast<std::int32_t>(before), static_cast<std::int32_t>(after - before)};
    }
  }
  for (const ParsedLayer* layer : order) {
    if (layer->is_matte_source || !in_window(*layer) || out.over()) continue;
    const auto [before, after] = bake_one(*layer);
    if (!layer->matte_mode) continue;
    // An explicit matte parent takes precedence over the pairing by list position.
    std::optional<std::uint32_t> source = layer->matte_parent;
    if (!source) {
      if (const auto link = matte_links.find(layer->index); link != matte_links.end()) source = link->second;
    }
    if (!source) continue;
    const auto range = matte_ranges.find(*source);
    if (range == matte_ranges.end() || after <= before || range->second.second <= 0) continue;
    const int m = *layer->matte_mode;
    for (std::size_t i = before; i < after; ++i) {
      out.paths[i].matte_path_start = range->second.first;
      out.paths[i].matte_path_count = range->second.second;
      if (m == 2 || m == 4) out.paths[i].flags |= kPathFlagMatteInverted;
    }
  }
}

}  // namespace

// Half the maximum leaves headroom, so adding the earlier counts to the current sizes does not
// come near wrapping around. max_depth is not touched and keeps its default, so nesting depth is
// still limited.
BakeBudget unlimited_budget() {
  BakeBudget b;
  b.max_points = std::numeric_limits<std::size_t>::max() / 2;
  b.max_paths = std::numeric_limits<std::size_t>::max() / 2;
  b.max_layer_visits = std::numeric_limits<std::size_t>::max() / 2;
  return b;
}

// Appends to curves and paths without clearing them, and record indexes count from the start of
// these vectors. Callers must look at budget.exceeded afterwards, because the output is incomplete
// when it is set.
void bake_frame(std::span<const ParsedLayer> layers, const PreparedAnimation& document, float t, const Affine& base,
                float opacity, std::vector<Vec2>& curves, std::vector<PathGpu>& paths, float w, float h,
                BakeBudget& budget) {
  Outputs out{curves, paths, w, h, budget, {}};
  bake_layers(layers, document, t, base, opacity, out);
  // The other checks run before an append, so this one catches an overrun caused by the very last
  // outline or record.
  out.within_limits();
}

Vec2 cubic_point(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float s) {
  const float r = 1.0f - s;
  const float a = r * r * r, b = 3.0f * r * r * s, c = 3.0f * r * s * s, d = s * s * s;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// De Casteljau subdivision. Both halves contain the same point m, so they join without a gap, and
// together they trace the original curve exactly.
CubicHalves split_cubic(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float s) {
  const Vec2 q0 = lerp(p0, p1, s), q1 = lerp(p1, p2, s), q2 = lerp(p2, p3, s);
  const Vec2 r0 = lerp(q0, q1, s), r1 = lerp(q1, q2, s);
  const Vec2 m = lerp(r0, r1, s);
  return {{p0, q0, r0, m}, {m, r1, q2, p3}};
}

// Converts each cubic segment to quadratics and returns the number of curves, not points. An empty
// path or an open path with one vertex gives 0, which callers use to avoid empty records.
std::size_t emit_path_curves(const BezierPath& path, const Affine& m, std::vector<Vec2>& curves, float w, float h) {
  const std::size_t n = path.vertices.size();
  if (n == 0) return 0;
  const std::size_t segments = path.closed ? n : n - 1;
  std::size_t emitted = 0;
  auto push = [&](Vec2 p) { curves.push_back({p.x / w, p.y / h}); };
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t j = (i + 1) % n;
    const Vec2 p0 = affine_apply(m, path.vertices[i]);
    const Vec2 p3 = affine_apply(m, path.vertices[j]);
    const Vec2 o = entry(path.out_tangents, i);
    const Vec2 q = entry(path.in_tangents, j);
    // Handles shorter than about 0.001 before the transform count as none. The segment becomes one
    // quadratic with its control point at the middle, which is a straight line.
    if (o.x * o.x + o.y * o.y < 1e-6f && q.x * q.x + q.y * q.y < 1e-6f) {
      push(p0);
      push(scale(add(p0, p3), 0.5f));
      push(p3);
      ++emitted;
      continue;
    }
    const Vec2 c1 = affine_apply(m, add(path.vertices[i], o));
    const Vec2 c2 = affine_apply(m, add(path.vertices[j], q));
    const float chord = length(sub(p3, p0));
    const float polygon = length(sub(c1, p0)) + length(sub(c2, c1)) + length(sub(p3, c2));
    int pieces = 2;
    if (chord > 0.001f) {
      // Strongly bent segments get more pieces. For a quarter circle the polygon is about 1.23
      // times the chord, so ceil(2.46) gives 3 pieces; a ratio of 5 would give 10 and is held at
      // 8.
      const float want = std::ceil(polygon / chord * 2.0f);
      // NaN passes through clamp unchanged, and converting it to int is undefined, so it is caught
      // first.
      pieces = std::isnan(want) ? 2 : static_cast<int>(std::clamp(want, 2.0f, 8.0f));
    }
    Vec2 prev = p0;
    for (int k = 0; k < pieces; ++k) {
      const float s1 = static_cast<float>(k + 1) / static_cast<float>(pieces);
      const float sm = (static_cast<float>(k) / static_cast<float>(pieces) + s1) / 2.0f;
      const Vec2 p2 = cubic_point(p0, c1, c2, p3, s1);
      const Vec2 mid = cubic_point(p0, c1, c2, p3, sm);
      // Solves for the control point that makes the quadratic pass through mid at its half: mid =
      // (prev + 2c + p2) / 4, so c = 2 mid - (prev + p2) / 2.
      const Vec2 c = sub(scale(mid, 2.0f), scale(add(prev, p2), 0.5f));
      push(prev);
      push(c);
      push(p2);
      prev = p2;
      ++emitted;
    }
  }
  return emitted;
}

BezierPath rect_path(Vec2 c, Vec2 s, float r) {
  const float hw = s.x / 2.0f, hh = s.y / 2.0f;
  const float x0 = c.x - hw, x1 = c.x + hw, y0 = c.y - hh, y1 = c.y + hh;
  // The radius cannot exceed half the shorter side: a 100 by 40 rectangle with r = 30 gets 20.
  const float radius = std::fmin(r, std::fmin(hw, hh));
  BezierPath p;
  p.closed = true;
  // Tiny, negative and NaN radii all take this branch and give four plain corners.
  if (!(radius >= 0.01f)) {
    p.vertices = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    p.in_tangents.assign(4, Vec2{});
    p.out_tangents.assign(4, Vec2{});
    return p;
  }
  const float k = radius * kKappa;
  const float R = radius;
  // Two vertices per corner, where the rounding begins and ends. Handles of kKappa times the
  // radius make a cubic follow a quarter circle closely. The three lists are matched by position
  // and must be changed together.
  p.vertices = {{x0, y0 + R}, {x0 + R, y0}, {x1 - R, y0}, {x1, y0 + R}, {x1, y1 - R}, {x1 - R, y1}, {x0 + R, y1}, {x0, y1 - R}};
  p.in_tangents = {{0, k}, {-k, 0}, {0, 0}, {0, -k}, {0, -k}, {k, 0}, {0, 0}, {0, k}};
  p.out_tangents = {{0, -k}, {0, 0}, {k, 0}, {0, k}, {0, k}, {0, 0}, {-k, 0}, {0, -k}};
  return p;
}

// Four quarter arcs starting at the point with the smallest y. The handles are scaled per axis, so
// unequal radii work the same way as a circle.
BezierPath ellipse_path(Vec2 c, Vec2 s) {
  const float rx = s.x / 2.0f, ry = s.y / 2.0f, kx = rx * kKappa, ky = ry * kKappa;
  BezierPath p;
  p.closed = true;
  p.vertices = {{c.x, c.y - ry}, {c.x + rx, c.y}, {c.x, c.y + ry}, {c.x - rx, c.y}};
  p.in_tangents = {{-kx, 0}, {0, -ky}, {kx, 0}, {0, ky}};
  p.out_tangents = {{kx, 0}, {0, ky}, {-kx, 0}, {0, -ky}};
  return p;
}

// Places the vertices at equal angles around the centre. With star_type 1 outer and inner radius
// alternate, which doubles the vertex count; otherwise only the outer values are used.
BezierPath star_path(const PolystarItem& star, float t, bool* capped) {
  const float points = eval_scalar(star.points, t);
  std::uint32_t n = 3;
  // Values of 3 or less, and NaN, keep n at 3, and 5.7 points become 5. The upper limit is tested
  // before the conversion, since a float too large for the integer type must not be cast.
  if (points > 3.0f) {
    if (points > static_cast<float>(kMaxStarPoints)) {
      n = kMaxStarPoints;
      if (capped != nullptr) *capped = true;
    } else {
      n = static_cast<std::uint32_t>(std::floor(points));
    }
  }
  const Vec2 pos = eval_vec2(star.position, t);
  // Degrees to radians, turned back by a quarter so that rotation 0 puts the first vertex at the
  // smallest y.
  const float a0 = eval_scalar(star.rotation, t) * 0.017453292f - kHalfPi;
  const float outer_r = eval_scalar(star.outer_radius, t), outer_round = eval_scalar(star.outer_roundness, t);
  const float inner_r = eval_scalar(star.inner_radius, t), inner_round = eval_scalar(star.inner_roundness, t);
  const bool is_star = star.star_type == 1;
  const std::uint32_t count = is_star ? 2 * n : n;
  BezierPath p;
  p.closed = true;
  p.vertices.reserve(count);
  p.in_tangents.reserve(count);
  p.out_tangents.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool outer = !is_star || i % 2 == 0;
    const float radius = outer ? outer_r : inner_r;
    const float roundness = outer ? outer_round : inner_round;
    const float a = static_cast<float>(i) * kTwoPi / static_cast<float>(count) + a0;
    p.vertices.push_back({std::cos(a) * radius + pos.x, std::sin(a) * radius + pos.y});
    if (std::fabs(roundness) > 0.001f) {
      // The handles lie at right angles to the radius, with equal length on both sides, so the
      // vertex is smooth. Radius 100 with roundness 50 gives a handle of 25; a negative roundness
      // reverses the direction.
      const float hl = radius * roundness / 100.0f * 0.5f;
      const Vec2 d{std::cos(a + kHalfPi), std::sin(a + kHalfPi)};
      p.in_tangents.push_back({-d.x * hl, -d.y * hl});
      p.out_tangents.push_back({d.x * hl, d.y * hl});
    } else {
      p.in_tangents.push_back({});
      p.out_tangents.push_back({});
    }
  }
  return p;
}

}  // namespace tarvel::plugin_animation::renderer_sdf
