/*
 * Turns a laid-out text box into child entities: a fill, highlights, text runs or placeholder
 * bars, emoji, decoration lines, selection rectangles and a caret. A build copies the box's old
 * TextBoxLinks, goes through the kinds in turn, takes earlier children over where it can, and
 * despawns or empties what is left. The new links are written last, so a child that is kept must
 * be entered in them by then or a later build can't find it. Highlights, runs, emoji and
 * decorations follow the text rotation through Placer; the other kinds are placed without it.
 */
#include "tarvel/plugins/text/text_box_children.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/caret_geometry.hpp"

namespace tarvel::plugin_text {
namespace {

using core::BoundingBox;
using core::Entity;
using core::Transform;
using core::World;
using plugin_line_element::LineGeometry;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_text_element::TextContent;

constexpr plugin_shape_element::Color kSelectionColour{0.26f, 0.52f, 0.96f, 0.3f};
constexpr plugin_shape_element::Color kBarColour{0.75f, 0.75f, 0.75f, 0.6f};

// Saturates instead of overflowing: with z two below the maximum and d = 3 the result is the
// maximum. d must not be negative, because top - d would then overflow itself.
std::int32_t add_z(std::int32_t z, std::int32_t d) {
  constexpr auto top = std::numeric_limits<std::int32_t>::max();
  return z > top - d ? top : z + d;
}

plugin_shape_element::Color rgba(const Colour& c) { return {c.r, c.g, c.b, c.a}; }

// Bounds around the origin, for children whose Transform sits at their centre: 40 by 10 gives -20,
// -5, 20, 5.
BoundingBox centred_box(float w, float h) { return {-w / 2, -h / 2, w / 2, h / 2}; }

// Placing layout points: unrotated by the content offset and V, or turned
// about the box centre in the rotated frame.
struct Placer {
  // Held by reference, so the content and the frame must outlive the Placer.
  const TextBoxContent& c;
  const ChildFrame& f;
  Point pivot{};
  float v_rot = 0;
  float hr = 0;

  Placer(const TextBoxContent& content, const ChildFrame& frame, float rotated_content_height)
      : c(content), f(frame) {
    // An unrotated frame keeps the zero defaults, since place() and rotation() don't read them in
    // that case.
    if (!f.rotated) return;
    const float w = c.box_width;
    // In the rotated frame lines run along hr and stack along the box width, which is why the
    // width plays the part of the height below. A box without a height uses its width for both.
    hr = c.box_height.value_or(w);
    const float t = rotated_content_height - 2 * c.padding;
    // Room left for vertical alignment, held at zero so that content too tall for the box starts
    // at the top. With width 100, padding 8, nothing reserved and a content height of 56, t is 40
    // and free is 44: centre alignment shifts by 22, bottom by 44.
    const float free = std::max(w - 2 * c.padding - c.reserved_bottom - t, 0.0f);
    v_rot = c.vertical_align == VerticalAlign::Center   ? free / 2
            : c.vertical_align == VerticalAlign::Bottom ? free
                                                        : 0.0f;
    pivot = c.centered ? Point{0, 0} : Point{w / 2, f.box_height / 2};
  }
  Point place(float x, float y) const {
    if (!f.rotated) return {x + f.ax, y + f.v + f.ay};
    const auto [cx, cy] = c.center;
    // The hr by box-width area is first centred on c.center, and the point is then turned about
    // the pivot.
    return rotate_about_pivot(true, c.text_rotation, pivot, {x + cx - hr / 2, y + v_rot + cy - c.box_width / 2});
  }
  float rotation() const { return f.rotated ? c.text_rotation : 0.0f; }
};

// A child taken again keeps its parent and levels: written again they would count as a new
// parent, which has the renderer map every element's children anew.
void stamp(World& world, Entity child, Entity box, std::int32_t local_z, std::int32_t z, std::uint8_t layer) {
  // The null checks make a fresh child receive all three components; later calls write just those
  // whose value differs.
  if (const auto* p = world.get<core::Parent>(child); !p || !(*p == core::Parent{box}))
    (void)world.insert(child, core::Parent{box});
  if (const auto* l = world.get<core::LocalZ>(child); !l || l->value != local_z)
    (void)world.insert(child, core::LocalZ{local_z});
  if (const auto* i = world.get<core::ZIndex>(child); !i || !(*i == core::ZIndex{z, layer}))
    (void)world.insert(child, core::ZIndex{z, layer});
}

// A shape child: rectangle or rounded bar with a solid fill.
void put_shape(World& world, Entity child, Geometry geometry, plugin_shape_element::Color colour, Point at,
               float rotation) {
  // Taken from the geometry, so the bounds agree with the drawn size. The point passed in is the
  // shape's centre.
  const float w = geometry.a, h = geometry.b;
  (void)world.insert(child, geometry);
  (void)world.insert(child, Fill::solid(colour));
  (void)world.insert(child, Transform{at.x, at.y, 1, 1, rotation, 0});
  (void)world.insert(child, centred_box(w, h));
  (void)world.insert(child, core::NonSelectable{});
}

// The child has no rotation of its own, so the caller passes end points that are already rotated.
// Rotation can also swap which end is further left or higher, hence the min and max in the bounds.
void put_line(World& world, Entity child, Point a, Point b, plugin_shape_element::Color colour, float thickness,
              std::uint32_t pattern) {
  LineGeometry line;
  line.start_x = a.x;
  line.start_y = a.y;
  line.end_x = b.x;
  line.end_y = b.y;
  line.color = colour;
  line.thickness = thickness;
  line.pattern = pattern;
  (void)world.insert(child, line);
  (void)world.insert(child, Transform{});
  (void)world.insert(child, BoundingBox{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                        std::max(a.y, b.y)});
  (void)world.insert(child, core::NonSelectable{});
}

// Hands out the old children in order, skipping dead ones, then fresh ones.
struct Reuse {
  World& world;
  std::vector<Entity> old;
  // Entries before this index were handed out or found dead. The two rest functions go on from
  // here, so they must run after the last take.
  std::size_t next = 0;
  // The flag tells the caller that the entity may still carry components from an earlier build.
  Entity take(bool& reused) {
    while (next < old.size()) {
      const Entity e = old[next++];
      if (world.alive(e)) {
        reused = true;
        return e;
      }
    }
    reused = false;
    return world.spawn_empty_entity();
  }
  void despawn_rest() {
    for (; next < old.size(); ++next) (void)world.world_despawn(old[next]);
  }
  // The text runs left are emptied and kept in `spare`; placeholder bars go.
  void empty_rest(std::vector<Entity>& spare) {
    for (; next < old.size(); ++next) {
      const Entity e = old[next];
      if (!world.alive(e)) continue;
      auto* text = world.get_mut<TextContent>(e);
      // Runs and placeholder bars share one list of links; a Geometry is what tells a bar apart.
      if (!text || world.has<Geometry>(e)) {
        (void)world.world_despawn(e);
        continue;
      }
      // The text is cleared in place, so the change is reported explicitly. A spare that is
      // already empty is not marked again on every build.
      if (!text->text.empty()) {
        text->text.clear();
        world.tracker().mark_changed<TextContent>(e);
      }
      spare.push_back(e);
    }
  }
};

}  // namespace

ChildStacking child_stacking(const World& world, Entity box) {
  ChildStacking s;
  if (const auto* lz = world.get<core::LocalZ>(box)) s.z0 = add_z(lz->value, 1);
  if (const auto* zi = world.get<core::ZIndex>(box)) {
    s.zi = zi->z;
    s.layer = zi->layer;
  }
  // g is 1 when the box has a filled shape of its own, and it lifts the fill and highlights to the
  // box's level. At z 5 a plain box puts its fill at 3 and its highlights at 4, while a filled one
  // puts both at 5. Either way decorations take 5, text and selection 6 and the caret 7.
  s.g = world.has<Geometry>(box) && world.has<Fill>(box) ? 1 : 0;
  return s;
}

// Removes decorations, selection and caret, while background, highlights, runs and emoji stay
// linked. The entities are gathered and the links emptied before the first despawn, because the
// pointer leads into the world that despawning changes.
void despawn_transient_children(World& world, Entity box) {
  TextBoxLinks* links = world.get_mut<TextBoxLinks>(box);
  if (!links) return;
  std::vector<Entity> gone = std::move(links->decorations);
  gone.insert(gone.end(), links->selection.begin(), links->selection.end());
  if (links->caret) gone.push_back(*links->caret);
  // A moved-from vector has no guaranteed contents, so it is cleared as well.
  links->decorations.clear();
  links->selection.clear();
  links->caret.reset();
  for (const Entity e : gone) (void)world.world_despawn(e);
}

// Nothing is linked here: the caller has to store the returned children in TextBoxLinks. The old
// children are either reused in the result or despawned, so the old lists are spent after the
// call.
SelectionChildren spawn_selection_children(World& world, Entity box, const TextBoxContent& c,
                                           std::span<const LayoutLine> lines, float v, float ax, float ay,
                                           std::optional<float> clip_height, const SelectionChildren& old) {
  SelectionChildren out;
  const ChildStacking z = child_stacking(world, box);
  Reuse rects{world, old.selection};
  for (CaretBox r : selection_rects(c.anchor.offset, c.caret.offset, lines)) {
    r.y += v;
    // Tested before ax and ay are added. A rectangle that partly overlaps the clip range is kept
    // whole; one at y -16 with height 16 ends exactly at 0 and is dropped.
    if (clip_height && !(r.y + r.height > 0 && r.y < *clip_height)) continue;
    bool reused = false;
    const Entity e = rects.take(reused);
    put_shape(world, e, Geometry::sized(GeometryKind::Rect, r.width, r.height), kSelectionColour,
              {r.x + r.width / 2 + ax, r.y + r.height / 2 + ay}, 0);
    stamp(world, e, box, add_z(z.z0, 3), core::saturating_z(z.zi, 1), z.layer);
    out.selection.push_back(e);
  }
  rects.despawn_rest();
  CaretBox caret = caret_rect(c.caret, lines, 1.3f);
  caret.y += v;
  Reuse carets{world, old.caret ? std::vector<Entity>{*old.caret} : std::vector<Entity>{}};
  bool reused = false;
  const Entity e = carets.take(reused);
  // The caret box becomes a vertical line from its top to its bottom.
  put_line(world, e, {ax + caret.x, ay + caret.y}, {ax + caret.x, ay + caret.y + caret.height}, {0, 0, 0, 1}, 1.3f,
           0);
  stamp(world, e, box, add_z(z.z0, 4), core::saturating_z(z.zi, 2), z.layer);
  out.caret = e;
  return out;
}

void build_text_box_children(World& world, Entity box, const TextBoxContent& c, const LaidOutText& out,
                             const ChildFrame& f, bool hidden) {
  TextBoxLinks old;
  // A copy, because the spawns and inserts below change the world this pointer leads into.
  if (const TextBoxLinks* links = world.get<TextBoxLinks>(box)) old = *links;
  // Starts empty and replaces the old links at the end, so each step below must re-enter, despawn
  // or set aside the old children of its kind.
  TextBoxLinks links;
  const ChildStacking z = child_stacking(world, box);
  const Placer placer(c, f, out.layout.content_height);
  const float h = f.box_height;
  // Without a fixed height there is no edge to clip against.
  const bool clip = c.overflow_clip && c.box_height.has_value();
  // When false, the loops for highlights, runs, emoji and decorations are skipped and their old
  // children are all despawned as leftovers.
  const bool shows_text = !hidden && !c.js_editing;

  // 1. The box fill.
  if (c.fill_color) {
    const Entity e = old.background && world.alive(*old.background) ? *old.background : world.spawn_empty_entity();
    put_shape(world, e, Geometry::sized(GeometryKind::Rect, c.box_width, h), rgba(*c.fill_color),
              {f.ax + c.box_width / 2, f.ay + h / 2}, 0);
    stamp(world, e, box, z.z0, core::saturating_z(z.zi, 2 * z.g - 2), z.layer);
    links.background = e;
  } else if (old.background) {
    (void)world.world_despawn(*old.background);
  }

  // 2. Background highlights.
  Reuse highlights{world, old.highlights};
  if (shows_text) {
    for (const HighlightRect& r : out.highlights) {
      // Drops highlights wholly above or below the box; one that crosses an edge is drawn in full.
      if (clip && !(r.y + r.height + f.v > 0 && r.y + f.v < h)) continue;
      bool reused = false;
      const Entity e = highlights.take(reused);
      put_shape(world, e, Geometry::sized(GeometryKind::Rect, r.width, r.height), rgba(r.color),
                placer.place(r.x + r.width / 2, r.y + r.height / 2), placer.rotation());
      stamp(world, e, box, z.z0, core::saturating_z(z.zi, z.g - 1), z.layer);
      links.highlights.push_back(e);
    }
  }
  highlights.despawn_rest();

  // 3. Placeholder bars in place of hidden text.
  if (hidden) {
    // Without a box height the limit stays so large that no bar is cut off at the bottom.
    const float bottom = c.box_height.value_or(std::numeric_limits<float>::max()) - c.padding - c.reserved_bottom;
    for (const LayoutLine& line : out.layout.lines) {
      if (line.trimmed_width < 1) continue;
      const float extent = line.ascent + line.descent;
      const float hb = 0.6f * extent;
      // Centres the bar in the line's extent. With ascent 12, descent 4, baseline 20 and f.v = 0,
      // the line spans 8 to 24, the bar is 9.6 high and tb is 11.2.
      const float tb = (extent - hb) / 2 + line.baseline - line.ascent + f.v;
      // A bar that would reach into the padding or the reserved bottom is left out whole, not
      // shortened.
      if (tb < c.padding || tb + hb > bottom) continue;
      const float inner = std::max(c.box_width - 2 * c.padding, 1.0f);
      const float width = std::min(line.trimmed_width, std::max(inner + c.padding - line.x, 1.0f));
      // Bars are spawned anew on each hidden build; those of the last build are in old.runs and go
      // with the leftovers of step 4.
      const Entity e = world.spawn_empty_entity();
      put_shape(world, e, Geometry::rounded_rect(width, hb, 0.45f * hb), kBarColour,
                {line.x + width / 2 + f.ax, tb + hb / 2 + f.ay}, 0);
      stamp(world, e, box, add_z(z.z0, 1), core::saturating_z(z.zi, 1), z.layer);
      links.runs.push_back(e);
    }
  }

  // 4. Text runs; a reused child that already shows the run is left untouched,
  // so the text renderer keeps its cache for it.
  std::vector<Entity> old_runs = old.runs;
  // Spares come after the live runs, so an unchanged run meets the child that showed it last time
  // and can be skipped.
  old_runs.insert(old_runs.end(), old.spare_runs.begin(), old.spare_runs.end());
  Reuse runs{world, std::move(old_runs)};
  if (shows_text) {
    const bool fixed = world.has<core::FixedScreenSize>(box);
    const bool keeps_scale = world.has<plugin_text_element::PreserveNonUniformTextScale>(box);
    for (const StyledRun& run : out.runs) {
      if (clip) {
        const float b = run.baseline + f.v;
        // Runs are clipped by baseline alone: at height 50 a baseline of 50 is kept, and one of
        // 50.5 is dropped even if its glyphs would reach into the box.
        if (!(b > 0 && b <= h)) continue;
        if (c.single_line && run.x >= c.box_width) continue;
      }
      TextContent text;
      text.text = run.text;
      text.font_family = run.family;
      const Colour colour = run.color;
      text.color = {colour.r, colour.g, colour.b, colour.a};
      text.font_size = run.size;
      // Spacing is the part of the line height beyond the font size: a line height of 1.5 at size
      // 20 gives 10.
      text.line_spacing = (c.line_height - 1) * run.size;
      text.bold = run.style.bold;
      text.italic = run.style.italic;
      const Point at = placer.place(run.x, run.baseline);
      const Transform transform{at.x, at.y, 1, 1, placer.rotation(), 0};
      const BoundingBox bounds{0, 0, run.width, run.size};
      bool reused = false;
      const Entity e = runs.take(reused);
      // Linked before the comparison, because an unchanged child leaves the loop early and would
      // otherwise be missing from the new links.
      links.runs.push_back(e);
      if (reused) {
        const auto* t = world.get<TextContent>(e);
        const auto* tr = world.get<Transform>(e);
        const auto* bb = world.get<BoundingBox>(e);
        // Compared before the text is moved into the world. Text, position and bounds must match
        // exactly, so a run that merely shifted is written again.
        if (t && *t == text && tr && *tr == transform && bb && *bb == bounds &&
            world.has<plugin_text_element::PreserveNonUniformTextScale>(e) == keeps_scale) {
          continue;
        }
      }
      // A reused child may have been a placeholder bar.
      (void)world.remove<Geometry>(e);
      (void)world.remove<Fill>(e);
      (void)world.remove<core::NonSelectable>(e);
      (void)world.insert(e, std::move(text));
      (void)world.insert(e, transform);
      (void)world.insert(e, bounds);
      if (fixed) (void)world.insert(e, core::FixedScreenSize{});
      // Set or removed explicitly, since a reused child may carry the marker from an earlier
      // build.
      if (keeps_scale) {
        (void)world.insert(e, plugin_text_element::PreserveNonUniformTextScale{});
      } else {
        (void)world.remove<plugin_text_element::PreserveNonUniformTextScale>(e);
      }
      stamp(world, e, box, add_z(z.z0, 1), core::saturating_z(z.zi, 1), z.layer);
    }
  }
  // While editing, runs that are no longer needed wait as empty spares for the next build. If
  // three runs become two, the third child is emptied, and it is taken again once a third run
  // returns.
  if (shows_text && c.is_editing) {
    runs.empty_rest(links.spare_runs);
  } else {
    runs.despawn_rest();
  }

  // 5. Emoji.
  Reuse emoji{world, old.emoji};
  if (shows_text) {
    for (const EmojiPlacement& p : out.emoji) {
      if (clip && !(p.cy + f.v > 0 && p.cy + f.v - p.size < h)) continue;
      bool reused = false;
      const Entity e = emoji.take(reused);
      const Point at = placer.place(p.cx, p.cy);
      (void)world.insert(e, plugin_svg::SvgIconSource{p.key, plugin_svg::kSystemEmojiAtlas, p.size, p.size, {}, 1.0f});
      (void)world.insert(e, Transform{at.x, at.y, 1, 1, placer.rotation(), 0});
      (void)world.insert(e, centred_box(p.size, p.size));
      (void)world.insert(e, core::NonSelectable{});
      stamp(world, e, box, add_z(z.z0, 1), core::saturating_z(z.zi, 1), z.layer);
      links.emoji.push_back(e);
    }
  }
  emoji.despawn_rest();

  // 6. Decorations.
  Reuse decorations{world, old.decorations};
  if (shows_text) {
    for (const DecorationSegment& d : out.decorations) {
      if (clip && !(d.y + f.v > 0 && d.y + f.v < h)) continue;
      bool reused = false;
      const Entity e = decorations.take(reused);
      // Both ends go through the placer, so the line turns with its text.
      put_line(world, e, placer.place(d.x0, d.y), placer.place(d.x1, d.y), rgba(d.color), d.thickness, d.kind);
      stamp(world, e, box, add_z(z.z0, 2), z.zi, z.layer);
      links.decorations.push_back(e);
    }
  }
  decorations.despawn_rest();

  // 7. Selection and caret while editing on the canvas.
  const SelectionChildren old_selection{old.selection, old.caret};
  // With js_editing set, the canvas shows no selection or caret, and those of an earlier build are
  // despawned.
  if (c.is_editing && !c.js_editing) {
    const auto clip_height = clip ? std::optional<float>(h) : std::nullopt;
    auto sel = spawn_selection_children(world, box, c, out.layout.lines, f.v, f.ax, f.ay, clip_height, old_selection);
    links.selection = std::move(sel.selection);
    links.caret = sel.caret;
  } else {
    for (const Entity e : old_selection.selection) (void)world.world_despawn(e);
    if (old_selection.caret) (void)world.world_despawn(*old_selection.caret);
  }

  // 8. The links, replacing the old ones.
  (void)world.insert(box, std::move(links));
}

bool run_children_current(const World& world, const TextBoxLinks& links) {
  // all_of is true for an empty list, so a box without runs has to be answered here.
  if (links.runs.empty()) return false;
  return std::all_of(links.runs.begin(), links.runs.end(), [&](Entity e) {
    // A placeholder bar has a Geometry and so counts as not current. Spare runs are not looked at.
    return world.alive(e) && world.has<TextContent>(e) && !world.has<Geometry>(e);
  });
}

}  // namespace tarvel::plugin_text
