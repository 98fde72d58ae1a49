/*
 * Lets the user draw a shape by dragging. Options set up a ShapeTool; press and move store the two
 * drag corners and publish a preview in the tool state, and release clears it, answers with a
 * spawn command for a large enough drag and asks for the select tool. Preview points are computed
 * here from the drag box, while the spawned shape is described by kind, size and colours. The
 * numeric kind ties the parts together, as it indexes the name table and selects the point
 * builder.
 */
#include "tarvel/plugins/shape/tool.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_shape {

namespace {

using nlohmann::json;
using plugin_line_element::LinePoint;
using core::PolylinePreview;
using Points = std::vector<LinePoint>;

constexpr float kPi = std::numbers::pi_v<float>;

// The name is what a spawned shape carries; the spellings are what tool options may use for it.
struct ToolKind {
  std::string_view name;
  std::initializer_list<std::string_view> spellings;
};

const ToolKind kToolKinds[kShapeToolKindCount] = {
    {"rect", {"rect", "rectangle"}},
    {"roundedRect", {"roundedRect", "rounded-rect", "roundedRectangle"}},
    {"circle", {"circle"}},
    {"triangle", {"triangle"}},
    {"diamond", {"diamond", "rhombus"}},
    {"pentagon", {"pentagon"}},
    {"hexagon", {"hexagon"}},
    {"star", {"star"}},
    {"octagon", {"octagon"}},
    {"arrowRight", {"arrowRight", "arrow_right", "arrow-right"}},
    {"arrowLeft", {"arrowLeft", "arrow_left", "arrow-left"}},
    {"arrowBoth", {"arrowBoth", "arrow_both", "arrow-both", "doubleArrow", "double-arrow"}},
    {"speechBubble", {"speechBubble", "speech_bubble", "speech-bubble", "callout"}},
    {"cloud", {"cloud"}},
    {"db", {"db", "database"}},
    {"cross", {"cross", "plus"}},
};

// Values index kToolKinds, so both lists must keep the same order; a new kind goes at the same
// position in each and needs a case in shape_tool_preview_points.
enum Kind : std::uint8_t {
  kRect, kRoundedRect, kCircle, kTriangle, kDiamond, kPentagon, kHexagon, kStar, kOctagon,
  kArrowRight, kArrowLeft, kArrowBoth, kSpeechBubble, kCloud, kDb, kCross,
};

// The drag box in 32-bit floats.
struct DragBox {
  float x0, y0, x1, y1, w, h, cx, cy, hx, hy;
};
DragBox drag_box(const ShapeTool& t) {
  DragBox b{};
  // Sorting the corners makes the drag direction irrelevant: from (50, 80) to (10, 20) gives x0
  // 10, x1 50, w 40, cx 30 and hx 20.
  b.x0 = std::fmin(t.drag_start[0], t.drag_current[0]);
  b.x1 = std::fmax(t.drag_start[0], t.drag_current[0]);
  b.y0 = std::fmin(t.drag_start[1], t.drag_current[1]);
  b.y1 = std::fmax(t.drag_start[1], t.drag_current[1]);
  b.w = b.x1 - b.x0;
  b.h = b.y1 - b.y0;
  b.cx = (b.x0 + b.x1) * 0.5f;
  b.cy = (b.y0 + b.y1) * 0.5f;
  b.hx = b.w / 2.0f;
  b.hy = b.h / 2.0f;
  return b;
}

// "#RRGGBB", channels × 255 clamped and truncated.
std::string hex_rgb(const ToolColor& c) {
  return utils::color_to_hex_rgb(utils::Rgba{c[0], c[1], c[2], 1.0f}, utils::ChannelByte::truncate);
}

// A polygon stretched from a circle of radius min(hx, hy): none for a box
// without area, which has no circle to stretch.
Points regular_polygon_points(const DragBox& b, int n, float start) {
  const float r = std::fmin(b.hx, b.hy);
  if (!(r > 0.0f)) return {};
  Points out;
  for (int i = 0; i < n; ++i) {
    const float a = static_cast<float>(i) * 2.0f * kPi / static_cast<float>(n) + start;
    // The radius cancels out, so the vertices lie on the ellipse with half axes hx and hy: with hx
    // 100 and hy 50, r is 50 and the x factor 2, reaching 100. The division by r is why a zero
    // radius returns early.
    out.emplace_back(b.cx + std::cos(a) * r * (b.hx / r), b.cy + std::sin(a) * r * (b.hy / r));
  }
  return out;
}

// Handles are offsets from p, not absolute positions. A missing handle coincides with p, so a
// segment lacking both is a straight line.
struct PathPoint {
  LinePoint p;
  std::optional<LinePoint> in;
  std::optional<LinePoint> out;
};

// Samples each cubic segment at equal parameter steps. It does not close the path itself, so a
// closed shape has to repeat its first point at the end, as the speech bubble does.
Points flatten_bezier_path(const std::vector<PathPoint>& path, int steps) {
  Points out;
  // A single point forms no segment and is returned unchanged; an empty path gives an empty
  // result.
  if (path.size() < 2) {
    for (const auto& p : path) out.push_back(p.p);
    return out;
  }
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const LinePoint p0 = path[i].p, p3 = path[i + 1].p;
    const LinePoint p1 = path[i].out ? LinePoint{p0.first + path[i].out->first, p0.second + path[i].out->second} : p0;
    const LinePoint p2 =
        path[i + 1].in ? LinePoint{p3.first + path[i + 1].in->first, p3.second + path[i + 1].in->second} : p3;
    // Later segments start at 1, because their point 0 is the end of the previous segment and
    // would appear twice.
    for (int j = i == 0 ? 0 : 1; j <= steps; ++j) {
      const float t = static_cast<float>(j) / static_cast<float>(steps), u = 1.0f - t;
      const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
      out.emplace_back(w0 * p0.first + w1 * p1.first + w2 * p2.first + w3 * p3.first,
                       w0 * p0.second + w1 * p1.second + w2 * p2.second + w3 * p3.second);
    }
  }
  // Drops an end point that falls within 0.1 of the start, so a closed path has no doubled vertex.
  // The speech bubble has 11 segments of 8 steps, which makes 89 points and 88 after this.
  if (out.size() >= 2) {
    const float dx = out.back().first - out.front().first, dy = out.back().second - out.front().second;
    if (std::sqrt(dx * dx + dy * dy) <= 0.1f) out.pop_back();
  }
  return out;
}

// The lowest fifth of the box is kept for the tail. With hx 100 and hy 50, t is 20, the body ends
// 20 above y1 and the corner radius is 0.18 times 40, or 7.2. The tail runs from cx - 17 to a tip
// at cx - 50 on y1, then straight back up to the body.
Points speech_bubble_points(const DragBox& b) {
  const float t = 0.4f * b.hy;
  const float yb = b.y1 - t;
  const float r = 0.18f * std::fmin(b.hx, b.hy - 0.5f * t);
  // Handle length that makes a cubic segment approximate a quarter circle of radius r.
  const float k = kQuarterArcHandle * r;
  const std::vector<PathPoint> path{
      {{b.x0 + r, b.y0}, LinePoint{-k, 0}, std::nullopt},
      {{b.x1 - r, b.y0}, std::nullopt, LinePoint{k, 0}},
      {{b.x1, b.y0 + r}, LinePoint{0, -k}, std::nullopt},
      {{b.x1, yb - r}, std::nullopt, LinePoint{0, k}},
      {{b.x1 - r, yb}, LinePoint{k, 0}, std::nullopt},
      {{b.cx - 0.17f * b.hx, yb}, std::nullopt, std::nullopt},
      {{b.cx - 0.5f * b.hx, b.y1}, std::nullopt, std::nullopt},
      {{b.cx - 0.5f * b.hx, yb}, std::nullopt, std::nullopt},
      {{b.x0 + r, yb}, std::nullopt, LinePoint{-k, 0}},
      {{b.x0, yb - r}, LinePoint{0, k}, std::nullopt},
      {{b.x0, b.y0 + r}, std::nullopt, LinePoint{0, -k}},
      {{b.x0 + r, b.y0}, LinePoint{-k, 0}, std::nullopt},
  };
  return flatten_bezier_path(path, 8);
}

// The contour is built around the origin, so the box centre is added after flattening. Handles are
// offsets and would be wrong if they were shifted too.
Points cloud_points(const DragBox& b) {
  const ContourPoints contour = cloud_contour_points(b.hx, b.hy);
  std::vector<PathPoint> path;
  for (std::size_t i = 0; i < contour.points.size(); ++i) {
    PathPoint p{{contour.points[i][0], contour.points[i][1]}, std::nullopt, std::nullopt};
    // There may be fewer handles than points; a point beyond the list gets none.
    if (i < contour.handles.size()) {
      if (const auto& in = contour.handles[i].in) p.in = LinePoint{(*in)[0], (*in)[1]};
      if (const auto& out = contour.handles[i].out) p.out = LinePoint{(*out)[0], (*out)[1]};
    }
    path.push_back(p);
  }
  Points out = flatten_bezier_path(path, 12);
  for (auto& p : out) {
    p.first += b.cx;
    p.second += b.cy;
  }
  return out;
}

// The cylinder's cap depth: the one the drawn shape gets for this box.
float db_preview_cap(const DragBox& b) { return db_cap_height(b.hx, b.hy); }

// Walks the outline once: the cap from left to right, down the right side, then the bottom curve
// from right to left, 42 points in all. The left side gets no points of its own and appears when
// the outline is closed.
Points db_points(const DragBox& b) {
  const float ry = db_preview_cap(b);
  const float yt = b.y0 + ry, yb = b.y1 - ry, rx = b.hx;
  Points out;
  for (int i = 0; i <= 20; ++i) {
    const float a = kPi - static_cast<float>(i) * kPi / 20.0f;
    out.emplace_back(b.cx + rx * std::cos(a), yt - ry * std::sin(a));
  }
  out.emplace_back(b.cx + rx, yb);
  // Starts at 1, because angle 0 is the right-hand point just added.
  for (int i = 1; i <= 20; ++i) {
    const float a = static_cast<float>(i) * kPi / 20.0f;
    out.emplace_back(b.cx + rx * std::cos(a), yb + ry * std::sin(a));
  }
  return out;
}

// The radius is limited to half the shorter side, so opposite corners cannot overlap: a corner of
// 30 in a 100 by 40 box becomes 20.
Points rounded_rect_points(const DragBox& b, float corner) {
  const float r = std::fmin(corner, std::fmin(b.hx, b.hy));
  const std::array<std::pair<float, LinePoint>, 4> arcs{{
      {-kPi / 2.0f, {b.x1 - r, b.y0 + r}},
      {0.0f, {b.x1 - r, b.y1 - r}},
      {kPi / 2.0f, {b.x0 + r, b.y1 - r}},
      {kPi, {b.x0 + r, b.y0 + r}},
  }};
  Points out;
  // Every corner gets nine points, 11.25 degrees apart. The arcs follow one another around the
  // box, so the straight edges arise from joining the end of one to the start of the next.
  for (const auto& [base, c] : arcs) {
    for (int i = 0; i <= 8; ++i) {
      const float a = base + static_cast<float>(i) * 0.125f * kPi / 2.0f;
      out.emplace_back(c.first + r * std::cos(a), c.second + r * std::sin(a));
    }
  }
  return out;
}

// Uses the shorter side, so a wide box still shows a true circle, the same radius the spawn
// command sends.
Points circle_points(const DragBox& b) {
  const float r = std::fmin(b.w, b.h) * 0.5f;
  // Aims at one point per four units of circumference within limits: radius 10 gets 32, radius 40
  // gets 62 and radius 100 gets 128.
  const int n = static_cast<int>(std::clamp(r * 2.0f * kPi * 0.25f, 32.0f, 128.0f));
  Points out;
  for (int i = 0; i < n; ++i) {
    const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
    out.emplace_back(b.cx + r * std::cos(a), b.cy + r * std::sin(a));
  }
  return out;
}

// Ten vertices, 36 degrees apart and starting at the y0 side, alternate between the outer radius
// and 0.382 of it. As with the regular polygons, r cancels and the star stretches to the box, so
// an empty box must return early.
Points star_points(const DragBox& b) {
  const float r = std::fmin(b.hx, b.hy);
  if (!(r > 0.0f)) return {};
  Points out;
  for (int i = 0; i < 10; ++i) {
    const float radius = i % 2 == 0 ? r : 0.382f * r;
    const float a = static_cast<float>(i) * kPi / 5.0f - kPi / 2.0f;
    out.emplace_back(b.cx + std::cos(a) * radius * b.hx / r, b.cy + std::sin(a) * radius * b.hy / r);
  }
  return out;
}

Points arrow_points(const DragBox& b, bool right) {
  // The head is limited by both length and height to keep its proportions: with hx 100 and hy 50
  // it is 47.5 long, with hx 40 it is 28. The shaft takes 40 percent of the box height.
  const float head = std::fmin(0.7f * b.hx, 0.95f * b.hy);
  const float s = 0.4f * b.hy;
  if (right) {
    const float xh = b.x1 - head;
    return {{b.x0, b.cy - s}, {xh, b.cy - s}, {xh, b.y0}, {b.x1, b.cy}, {xh, b.y1}, {xh, b.cy + s}, {b.x0, b.cy + s}};
  }
  const float xh = b.x0 + head;
  return {{b.x1, b.cy - s}, {xh, b.cy - s}, {xh, b.y0}, {b.x0, b.cy}, {xh, b.y1}, {xh, b.cy + s}, {b.x1, b.cy + s}};
}

// Each head takes at most 0.45 of hx, so the two can never meet and at least 55 percent of the
// width is left for the shaft.
Points arrow_both_points(const DragBox& b) {
  const float head = std::fmin(0.45f * b.hx, 0.95f * b.hy);
  const float a = b.x0 + head, c = b.x1 - head, s = 0.4f * b.hy;
  return {{b.x0, b.cy}, {a, b.y0},     {a, b.cy - s}, {c, b.cy - s}, {c, b.y0},
          {b.x1, b.cy}, {c, b.y1},     {c, b.cy + s}, {a, b.cy + s}, {a, b.y1}};
}

Points cross_points(const DragBox& b) {
  // The shorter half side sets the thickness of both bars, so they stay equal in a stretched box:
  // with hx 100 and hy 50 both are 40 thick.
  const float t = 0.4f * std::fmin(b.hx, b.hy);
  const std::array<LinePoint, 12> rel{{{-t, -b.hy}, {t, -b.hy}, {t, -t}, {b.hx, -t}, {b.hx, t}, {t, t},
                                       {t, b.hy}, {-t, b.hy}, {-t, t}, {-b.hx, t}, {-b.hx, -t}, {-t, -t}}};
  Points out;
  for (const auto& [x, y] : rel) out.emplace_back(b.cx + x, b.cy + y);
  return out;
}

// Both names must go together: the first holds the outline, the second the database rings, and
// leaving either would keep a stale drawing on screen.
void clear_previews(core::ToolState& state) {
  state.remove_named(core::kPolylinePreviewState);
  state.remove_named(core::kPolylinePreviewListState);
}

}  // namespace

// An out-of-range kind yields the name of the first entry, rect, so the table is not read past its
// end.
std::string_view shape_tool_kind_name(std::uint8_t kind) {
  return kind < kShapeToolKindCount ? kToolKinds[kind].name : kToolKinds[0].name;
}

// Compares exactly, including case, against every accepted spelling, and gives nullopt for an
// unknown name so the caller can keep its current kind.
std::optional<std::uint8_t> shape_tool_kind_by_name(std::string_view name) {
  for (std::uint8_t i = 0; i < kShapeToolKindCount; ++i) {
    for (std::string_view s : kToolKinds[i].spellings) {
      if (s == name) return i;
    }
  }
  return std::nullopt;
}

// Reads the low 24 bits as RGB and sets alpha to 1, so tool colours are opaque.
std::optional<ToolColor> parse_tool_hex_color(std::string_view text) {
  const auto n = utils::hex_color_number(text);
  if (!n) return std::nullopt;
  auto ch = [&](int shift) { return static_cast<float>((*n >> shift) & 0xFF) / 255.0f; };
  return ToolColor{ch(16), ch(8), ch(0), 1.0f};
}

// Updates the tool in place. A missing key, a wrong type or an unparsable colour leaves the
// current value, so partial options can be applied repeatedly.
void parse_shape_tool_options(ShapeTool& tool, const json& options) {
  if (!options.is_object()) return;
  if (auto it = options.find("shapeType"); it != options.end() && it->is_string()) {
    if (const auto kind = shape_tool_kind_by_name(it->get_ref<const std::string&>())) tool.kind = *kind;
  }
  if (const auto w = utils::json_f32_member(options, "strokeWidth")) tool.stroke_width = *w;
  if (auto it = options.find("strokeColor"); it != options.end() && it->is_string()) {
    if (const auto c = parse_tool_hex_color(it->get_ref<const std::string&>())) tool.stroke_color = *c;
  }
  if (auto it = options.find("fillColor"); it != options.end()) {
    // An explicit null means no fill, which differs from a missing key: that one keeps the fill
    // already chosen.
    if (it->is_null()) {
      tool.fill.reset();
    } else if (it->is_string()) {
      if (const auto c = parse_tool_hex_color(it->get_ref<const std::string&>())) tool.fill = *c;
    }
  }
  if (const auto r = utils::json_f32_member(options, "cornerRadius")) tool.corner_radius = *r;
}

// An unknown kind gives no points, which makes shape_tool_update_preview take the preview down.
std::vector<LinePoint> shape_tool_preview_points(const ShapeTool& tool) {
  const DragBox b = drag_box(tool);
  switch (tool.kind) {
    case kRect: return {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
    case kRoundedRect: return rounded_rect_points(b, tool.corner_radius);
    case kCircle: return circle_points(b);
    case kTriangle: return {{b.cx, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
    case kDiamond: return {{b.cx, b.y0}, {b.x1, b.cy}, {b.cx, b.y1}, {b.x0, b.cy}};
    // Start angles set the orientation: the pentagon has a vertex at the y0 side, the hexagon one
    // at the right, and the octagon's eighth of pi turns a flat edge towards y0.
    case kPentagon: return regular_polygon_points(b, 5, -kPi / 2.0f);
    case kHexagon: return regular_polygon_points(b, 6, 0.0f);
    case kStar: return star_points(b);
    case kOctagon: return regular_polygon_points(b, 8, kPi / 8.0f);
    case kArrowRight: return arrow_points(b, true);
    case kArrowLeft: return arrow_points(b, false);
    case kArrowBoth: return arrow_both_points(b);
    case kSpeechBubble: return speech_bubble_points(b);
    case kCloud: return cloud_points(b);
    case kDb: return db_points(b);
    case kCross: return cross_points(b);
    default: return {};
  }
}

// Empty for every kind but the database, whose rings are open arcs of 25 points each.
std::vector<std::vector<LinePoint>> shape_tool_preview_rings(const ShapeTool& tool) {
  if (tool.kind != kDb) return {};
  const DragBox b = drag_box(tool);
  const float j = db_preview_cap(b);
  // Rings stop 1.5 units short of the sides. The lower limits keep both radii positive when the
  // box is still tiny.
  const float rx = std::fmax(b.hx - 1.5f, 0.0001f), ry = std::fmax(0.9f * j, 0.0001f);
  std::vector<std::vector<LinePoint>> rings;
  // The arcs bulge away from y0, below the cap. With a cap depth of 10 their centres lie 12, 14.2
  // and 16.4 below y0, and their deepest points at 21, 23.2 and 25.4.
  for (const float factor : {1.2f, 1.42f, 1.64f}) {
    const float c = b.y0 + factor * j;
    Points arc;
    for (int i = 0; i <= 24; ++i) {
      const float a = kPi - static_cast<float>(i) * kPi / 24.0f;
      arc.emplace_back(b.cx + rx * std::cos(a), c + ry * std::sin(a));
    }
    rings.push_back(std::move(arc));
  }
  return rings;
}

// Sets or removes both preview entries on each call, so nothing is left over from an earlier kind
// or a larger box. A zero-size rectangle still has four points and stays visible, while a polygon
// or star without area is removed.
void shape_tool_update_preview(const ShapeTool& tool, core::ToolState& state) {
  Points outline = shape_tool_preview_points(tool);
  if (outline.size() >= 2) {
    state.set_named(std::string(core::kPolylinePreviewState),
                    PolylinePreview{std::move(outline), tool.stroke_color, 0, 0, tool.stroke_width, true});
  } else {
    state.remove_named(core::kPolylinePreviewState);
  }
  if (tool.kind != kDb) {
    state.remove_named(core::kPolylinePreviewListState);
    return;
  }
  std::vector<PolylinePreview> list;
  for (auto& ring : shape_tool_preview_rings(tool)) {
    list.push_back(PolylinePreview{std::move(ring), tool.stroke_color, 0, 0, tool.stroke_width, false});
  }
  state.set_named(std::string(core::kPolylinePreviewListState), std::move(list));
}

// The transform carries the centre of the drag box at scale 1, and the size goes into the shape
// itself. A circle sends a radius in place of width and height: an 80 by 50 drag gives radius 25,
// centred in the box.
core::WorldCommand shape_tool_spawn_command(const ShapeTool& tool) {
  const DragBox b = drag_box(tool);
  json transform{{"type", "transform"},
                 {"position", {static_cast<double>(b.cx), static_cast<double>(b.cy)}},
                 {"rotation", 0.0},
                 {"scale", {1.0, 1.0}}};
  json shape{{"type", "shape"}, {"shape", shape_tool_kind_name(tool.kind)}};
  if (tool.kind == kCircle) {
    shape["radius"] = static_cast<double>(std::fmin(b.w, b.h) * 0.5f);
  } else {
    shape["width"] = static_cast<double>(b.w);
    shape["height"] = static_cast<double>(b.h);
  }
  if (tool.kind == kRoundedRect) shape["cornerRadius"] = static_cast<double>(tool.corner_radius);
  // A null fill is written out explicitly when the tool has none.
  shape["fill"] = tool.fill ? json(hex_rgb(*tool.fill)) : json(nullptr);
  shape["strokeColor"] = hex_rgb(tool.stroke_color);
  shape["strokeWidth"] = static_cast<double>(tool.stroke_width);
  core::WorldCommand::Spawn spawn;
  spawn.components.emplace_back(std::move(transform));
  spawn.components.emplace_back(std::move(shape));
  return core::WorldCommand{std::move(spawn)};
}

// The position comes from the context, not from the event. An empty response means the event was
// not used; a consumed one means the tool acted on it.
core::ToolResponse shape_tool_handle_input(ShapeTool& tool, core::ToolContext& ctx, const core::ToolInputEvent& event) {
  const core::Vec2 at = ctx.input.world_position;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    tool.dragging = true;
    // Both corners start at the pointer, so a click without movement has a box of size zero.
    tool.drag_start = tool.drag_current = {at.x, at.y};
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    shape_tool_update_preview(tool, ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    // Needs a drag in progress and the primary button still held, so moves after a release the
    // tool did not see no longer stretch the box.
    if (!tool.dragging || (move->buttons & 1) == 0) return core::tool_response_empty();
    tool.drag_current = {at.x, at.y};
    shape_tool_update_preview(tool, ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0 || !tool.dragging) return core::tool_response_empty();
    tool.dragging = false;
    clear_previews(ctx.state);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    core::ToolResponse response = core::tool_response_consumed();
    response.next_tool = "select";
    // Requires more than 5 units on both axes, measured up to the last move. A click or a 100 by 3
    // drag spawns nothing, yet still clears the preview and returns to the select tool.
    if (std::fabs(tool.drag_current[0] - tool.drag_start[0]) > 5.0f &&
        std::fabs(tool.drag_current[1] - tool.drag_start[1]) > 5.0f) {
      response.commands.push_back(shape_tool_spawn_command(tool));
    }
    return response;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    // Matches either the key or the physical code. Escape is handled without a drag too, as a way
    // to leave the tool.
    if (key->key != "Escape" && key->code != "Escape") return core::tool_response_empty();
    tool.dragging = false;
    clear_previews(ctx.state);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
    core::ToolResponse response = core::tool_response_consumed();
    response.next_tool = "select";
    return response;
  }
  return core::tool_response_empty();
}

// Same cleanup as Escape, for when the tool is switched off from outside; without it an
// interrupted drag would leave its preview and crosshair behind.
void shape_tool_deactivate(ShapeTool& tool, core::ToolContext& ctx) {
  tool.dragging = false;
  clear_previews(ctx.state);
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

}  // namespace tarvel::plugin_shape
