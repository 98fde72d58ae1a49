/*
 * Times how long bound elbows take to follow one moved shape, and checks the fast path against a
 * slower reference. reroute_mode makes a board, rewires its first 20 connectors to the moved shape
 * and fills separate worlds from it, so that each variant changes its own copy.
 * world_system_frames runs the whole connector system on such a pair, then reroute_mode times the
 * bound re-routes alone and the world walks behind them. Entities are matched between worlds by
 * their index in shapes and elbows, which holds because fill_world spawns them in board order.
 * Results are printed as text and as JSON lines.
 */
#include "reroute.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>

#include "board.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line/bound_elbow_route.hpp"
#include "tarvel/plugins/line/elbow_fallback.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
#include "tarvel/plugins/line/routing_obstacles.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace connectors_bench {

using namespace tarvel;
using namespace tarvel::plugin_line_element;
using Clock = std::chrono::steady_clock;

namespace {

struct RerouteBoard {
  core::World world;
  std::vector<ecs::Entity> shapes;
  std::vector<ecs::Entity> elbows;
  std::size_t moved = 0;
};

// Both ends are anchored to the centre of a side, and no explicit point is given.
LineBinding binding_of(ecs::Entity a, BindingSide sa, ecs::Entity b, BindingSide sb) {
  return {BindingEnd{std::nullopt, BindingAnchor::auto_center(sa), a},
          BindingEnd{std::nullopt, BindingAnchor::auto_center(sb), b}};
}

void fill_world(RerouteBoard& rb, const Board& board);

// Two boards filled alike, each with its own system state, so nothing the system keeps from one
// run can reach the other. The tool state is common to both.
struct RouteBoardPair {
  RerouteBoard shared, walking;
  plugin_line::LineWorldSystemState shared_state, walking_state;
  core::ToolState tools;
};

// Shapes must be spawned before connectors, since a connector's c.a and c.b are looked up in
// rb.shapes by box index.
void fill_world(RerouteBoard& rb, const Board& board) {
  for (const auto& b : board.boxes) {
    const ecs::Entity e = rb.world.spawn_empty_entity();
    // The box is stored around the origin and the transform carries its centre: a rect from 100 to
    // 180 in x becomes -40 to 40 with x at 140. Moving a shape therefore changes its transform
    // alone.
    const float w = b.rect.max_x - b.rect.min_x, h = b.rect.max_y - b.rect.min_y;
    (void)rb.world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)rb.world.insert(e, core::Transform{(b.rect.min_x + b.rect.max_x) / 2, (b.rect.min_y + b.rect.max_y) / 2, 1, 1, 0, 0});
    (void)rb.world.insert(e, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, w, h));
    rb.shapes.push_back(e);
  }
  const core::Transform identity{};
  for (const auto& c : board.connectors) {
    const ecs::Entity e = rb.world.spawn_empty_entity();
    PolylineGeometry g;
    g.orthogonal = true;
    // Starting points only, made without looking at obstacles. If no elbow path comes back, the
    // two ends are joined directly, and the later re-routing replaces either.
    g.points = plugin_line::fallback_elbow_path(c.start, c.sa, identity, c.end, c.sb, identity)
                   .value_or(std::vector<LinePoint>{c.start, c.end});
    (void)rb.world.insert(e, core::BoundingBox{});
    (void)rb.world.insert(e, core::Transform{});
    (void)rb.world.insert(e, std::move(g));
    (void)rb.world.insert(e, binding_of(rb.shapes[c.a], c.sa, rb.shapes[c.b], c.sb));
    rb.elbows.push_back(e);
  }
}

// The program's frame: the connector world system after the move (follow
// pass, covered and blocked elbows, stacking), sharing one walk per frame, and
// the same frame with every search walking the world on a twin board.
void world_system_frames(const Board& board, std::size_t moved_index, bool twin) {
  RouteBoardPair pair;
  fill_world(pair.shared, board);
  fill_world(pair.walking, board);
  // A board as the program keeps it: every elbow routed once when it was made.
  std::size_t unroutable = 0;
  for (RerouteBoard* side : {&pair.shared, &pair.walking}) {
    // Without the twin the walking board is never run, so routing its elbows would only add
    // start-up time.
    if (!twin && side == &pair.walking) continue;
    for (const ecs::Entity e : side->elbows) plugin_line::reroute_bound_connector(side->world, e);
  }
  {
    const auto obstacles = plugin_line::collect_routing_obstacles(pair.shared.world, {}, {}, nullptr);
    for (const ecs::Entity e : pair.shared.elbows) {
      const auto& p = pair.shared.world.get<PolylineGeometry>(e)->points;
      const auto* b = pair.shared.world.get<LineBinding>(e);
      // The elbow itself and the two shapes it joins are left out, as its route has to touch those
      // shapes. What remains counts as a real hit.
      std::vector<ecs::Entity> ignore{e, b->start->target, b->end->target};
      const auto own = plugin_line::collect_routing_obstacles(pair.shared.world, ignore, {}, nullptr);
      if (plugin_line::count_route_obstacle_hits(p, own) != 0) ++unroutable;
    }
  }
  std::size_t rewritten = 0;
  std::size_t differing = 0, followed = 0;
  std::vector<double> shared_ms, walking_ms;
  // Frames -2 and -1 are warm-up: the system runs, but nothing moves and no time is kept. The nine
  // frames from 0 on are measured.
  for (int frame = -2; frame < 9; ++frame) {
    for (const bool shared : {true, false}) {
      if (!twin && !shared) continue;
      RerouteBoard& side = shared ? pair.shared : pair.walking;
      if (frame >= 0) {
        const ecs::Entity moved = side.shapes[moved_index];
        auto* t = side.world.get_mut<core::Transform>(moved);
        // Even frames step out and odd frames step back, so the shape swings between two places
        // instead of drifting. After nine frames it rests 30, 20 away from where it began.
        t->x += frame % 2 == 0 ? 30.0f : -30.0f;
        t->y += frame % 2 == 0 ? 20.0f : -20.0f;
        // The move is entered in the tracker before the system runs, outside the timed section.
        side.world.tracker().mark_changed<core::Transform>(moved);
      }
      plugin_line::LineWorldSystemState& state = shared ? pair.shared_state : pair.walking_state;
      state.share_routing_walk = shared;
      const auto t0 = Clock::now();
      const std::size_t n = plugin_line::line_world_system_run(state, side.world, &pair.tools);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (shared && frame >= 0) {
        // The tracker is read after the run and before it is replaced below; the count would be
        // lost the other way round.
        if (const auto* set = side.world.tracker().tracker_set_for_type(ecs::component_id<PolylineGeometry>()))
          rewritten += set->size();
      }
      // Each frame starts with an empty tracker, so the rewritten count covers one frame's changes
      // and the last move is not reported again.
      side.world.tracker() = core::ChangeTracker{};
      if (frame < 0) continue;
      (shared ? shared_ms : walking_ms).push_back(ms);
      if (shared) followed = n;
    }
    // Compared after both boards have run the same frame, warm-up included. The count adds up over
    // frames, so one connector that differs in all 11 frames adds 11.
    for (std::size_t k = 0; twin && k < pair.shared.elbows.size(); ++k) {
      const auto& a = *pair.shared.world.get<PolylineGeometry>(pair.shared.elbows[k]);
      const auto& b = *pair.walking.world.get<PolylineGeometry>(pair.walking.elbows[k]);
      const auto& ba = *pair.shared.world.get<LineBinding>(pair.shared.elbows[k]);
      const auto& bb = *pair.walking.world.get<LineBinding>(pair.walking.elbows[k]);
      // The bound sides are compared as well as the points, since re-routing may also change the
      // side an end is attached to.
      if (a.points != b.points || ba.start->anchor.side != bb.start->anchor.side ||
          ba.end->anchor.side != bb.end->anchor.side) {
        ++differing;
      }
    }
  }
  // The ratio is the walking median over the shared one, so above 1 means that sharing the walk is
  // faster. Without a twin the walking figures print as 0. Elbows written are averaged over the
  // nine measured frames.
  std::printf("world system frame: median %.2f ms, best %.2f ms (one walk per frame); every search walking the world: "
              "median %.2f ms (ratio %.1fx); connectors followed %zu, elbows written per frame %.1f, elbows left blocked "
              "after routing every one %zu; connectors differing between the two: %zu\n",
              percentile(shared_ms, 0.5), percentile(shared_ms, 0.0), twin ? percentile(walking_ms, 0.5) : 0.0,
              twin ? percentile(walking_ms, 0.5) / percentile(shared_ms, 0.5) : 0.0, followed,
              static_cast<double>(rewritten) / static_cast<double>(shared_ms.size()), unroutable, differing);
  std::printf("{\"side\":\"world_system\",\"frame_median_ms\":%.3f,\"frame_best_ms\":%.3f,"
              "\"walking_frame_median_ms\":%.3f,\"followed\":%zu,\"differing\":%zu}\n",
              percentile(shared_ms, 0.5), percentile(shared_ms, 0.0), twin ? percentile(walking_ms, 0.5) : 0.0, followed,
              differing);
}

}  // namespace

int reroute_mode(const char* board_file, bool twin) {
  Board board = make_board(7u, 2000, 1000, 2);
  RerouteBoard rb;
  // The moved shape: the one nearest the middle; 20 connectors go from it to boxes near it.
  const auto centre = [&](std::size_t i) {
    const auto& r = board.boxes[i].rect;
    return LinePoint{(r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f};
  };
  rb.moved = board.boxes.size() / 2 + 22;
  // A fixed seed gives the same sides on each run, so timings of two builds can be compared.
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> side(0, 3);
  std::vector<std::size_t> near;
  for (std::size_t i = 0; i < board.boxes.size(); ++i) {
    const LinePoint d{centre(i).first - centre(rb.moved).first, centre(i).second - centre(rb.moved).second};
    // Distance is measured between centres. At least one box must lie within 420 units, because
    // the loop below takes k modulo the size of this list.
    if (i != rb.moved && std::hypot(d.first, d.second) < 420.0f) near.push_back(i);
  }
  for (std::size_t k = 0; k < 20; ++k) {
    auto& c = board.connectors[k];
    c.a = static_cast<std::uint32_t>(rb.moved);
    // The list is reused from its start when it is short: with 8 near boxes, connector 8 goes to
    // the first one again.
    c.b = static_cast<std::uint32_t>(near[k % near.size()]);
    c.sa = static_cast<BindingSide>(side(rng));
    c.sb = static_cast<BindingSide>(side(rng));
    // The ends must follow the new boxes and sides, since fill_world draws the first path from
    // them.
    c.start = side_midpoint(board.boxes[c.a], c.sa);
    c.end = side_midpoint(board.boxes[c.b], c.sb);
  }
  // Written after the rewiring, so the file holds the same connectors that are measured here.
  if (board_file) std::ofstream(board_file) << board_json(board);

  RerouteBoard walked, indexed;
  fill_world(walked, board);
  world_system_frames(board, rb.moved, twin);
  // Without the twins only the world system's frame runs, as a profiler wants it.
  if (!twin) return 0;
  fill_world(indexed, board);
  // world_system_frames built worlds of its own, so these two still have the moved shape in its
  // first place.
  walked.moved = indexed.moved = rb.moved;

  // One frame: the shape moves, every elbow is examined, the ones bound to it
  // are re-routed. Two boards side by side: the reference routes every side
  // pair and walks the world for each search; ours walks it once per frame
  // into an index and routes only the pairs that could still win. Their
  // routes must agree.
  std::vector<double> frames, walk_frames;
  std::size_t examined = 0, searches = 0, rerouted = 0, differing = 0;
  for (int frame = 0; frame < 9; ++frame) {
    for (RerouteBoard* board_side : {&walked, &indexed}) {
      const ecs::Entity moved = board_side->shapes[board_side->moved];
      auto* t = board_side->world.get_mut<core::Transform>(moved);
      t->x += frame % 2 == 0 ? 30.0f : -30.0f;
      t->y += frame % 2 == 0 ? 20.0f : -20.0f;
      const bool use_index = board_side == &indexed;
      // Reset for each board, so the printed counts are those of the indexed board in the last
      // frame, not sums. Only differing adds up over the frames.
      examined = searches = rerouted = 0;
      const auto t0 = Clock::now();
      std::optional<plugin_line::RoutingIndex> index;
      // Built after the move, so that it holds the shape's new place, and inside the timed
      // section, so that its cost counts against the indexed side. On the walked board it stays
      // empty and a null pointer is passed.
      if (use_index) index.emplace(board_side->world, nullptr);
      for (const ecs::Entity e : board_side->elbows) {
        ++examined;
        const auto* binding = board_side->world.get<LineBinding>(e);
        if (!binding || !binding->start || !binding->end) continue;
        if (binding->start->target != moved && binding->end->target != moved) continue;
        // A copy, because the re-route may rewrite the points in place. Both boards pay for it
        // within their timing.
        const auto before = board_side->world.get<PolylineGeometry>(e)->points;
        plugin_line::reroute_bound_connector(board_side->world, e, index ? &*index : nullptr,
                                             use_index ? plugin_line::SidePairSearch::skip_unwinnable
                                                       : plugin_line::SidePairSearch::every_pair);
        ++searches;
        if (board_side->world.get<PolylineGeometry>(e)->points != before) ++rerouted;
      }
      (use_index ? frames : walk_frames).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // Checked outside the timing, after both boards have made the same move.
    for (std::size_t k = 0; k < walked.elbows.size(); ++k) {
      if (walked.world.get<PolylineGeometry>(walked.elbows[k])->points !=
          indexed.world.get<PolylineGeometry>(indexed.elbows[k])->points) {
        ++differing;
      }
    }
  }
  rb.elbows = indexed.elbows;
  const auto& world = indexed.world;
  // The world walks of one search (two over the boxes, one over the connectors,
  // and the final fit's), times the 20 searches.
  double walks_ms = 1e18;
  for (int k = 0; k < 5; ++k) {
    const auto t0 = Clock::now();
    std::size_t sink = 0;
    // The first 20 elbows are the ones bound to the moved shape, as elbows keep the order of the
    // connectors rewired above.
    for (int n = 0; n < 20; ++n) {
      const ecs::Entity e = rb.elbows[static_cast<std::size_t>(n)];
      const auto* binding = world.get<LineBinding>(e);
      const std::vector<ecs::Entity> excluded{e};
      const std::vector<ecs::Entity> targets{binding->start->target, binding->end->target};
      const std::vector<ecs::Entity> fit_excluded{e, binding->start->target, binding->end->target};
      // The sizes are summed and tested below so that the results of the walks are used and the
      // calls cannot be dropped as dead work.
      sink += plugin_line::collect_obstacle_rects(world, excluded, targets, nullptr).size();
      sink += plugin_line::collect_routing_obstacles(world, excluded, targets, nullptr).size();
      sink += plugin_line::collect_neighbour_connector_paths(world, fit_excluded, nullptr).size();
      sink += plugin_line::collect_routing_obstacles(world, fit_excluded, targets, nullptr).size();
    }
    // The best of five rounds is kept, which leaves out rounds disturbed by other load. Starting
    // at 1e18 lets the first round replace it.
    walks_ms = std::min(walks_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (sink == 0) std::printf("no obstacles\n");
  }
  std::printf("reroute: %zu shapes, %zu elbows, %zu bound to the moved shape\n", indexed.shapes.size(),
              indexed.elbows.size(), std::size_t{20});
  std::printf("frame median %.2f ms, best %.2f ms (one index per frame, hopeless side pairs skipped); every pair "
              "routed, each search walking the world: median %.2f ms (ratio %.1fx); connectors examined %zu, "
              "bound-route searches %zu (up to 16 side pairs each), re-routed %zu; routes differing between the two: "
              "%zu\n",
              percentile(frames, 0.5), percentile(frames, 0.0), percentile(walk_frames, 0.5),
              percentile(walk_frames, 0.5) / percentile(frames, 0.5), examined, searches, rerouted, differing);
  std::printf("world walks of the 20 searches (four per search): %.2f ms\n", walks_ms);
  std::printf("{\"side\":\"reroute\",\"frame_median_ms\":%.3f,\"frame_best_ms\":%.3f,\"walking_frame_median_ms\":%.3f,"
              "\"examined\":%zu,\"searches\":%zu,\"rerouted\":%zu,\"differing\":%zu,\"walks_ms\":%.3f}\n",
              percentile(frames, 0.5), percentile(frames, 0.0), percentile(walk_frames, 0.5), examined, searches,
              rerouted, differing, walks_ms);
  return 0;
}

}  // namespace connectors_bench
