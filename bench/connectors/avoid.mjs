// The libavoid-js side of connectors_bench, on the board it wrote:
//   node avoid.mjs route BOARD    all connectors added and routed in one
//                                 transaction (libavoid's own way; per route
//                                 = total / count), then the first SINGLE
//                                 connectors each in a transaction of its own
//                                 (added, routed, read, removed)
//   node avoid.mjs reroute BOARD  all connectors routed, then the moved shape
//                                 moves and the transaction re-routes
// Boxes are [min x, min y, max x, max y]; connectors [a, side a, b, side b]
// with sides 0 top (+y), 1 right (+x), 2 bottom (-y), 3 left (-x), bound at
// the side's middle. Prints one JSON line like the C++ sides.
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import { AvoidLib } from "libavoid-js";

const [mode, file] = process.argv.slice(2);
const board = JSON.parse(readFileSync(file, "utf8"));
await AvoidLib.load();
const Avoid = AvoidLib.getInstance();
const Dir = Avoid.ConnDirFlag;
// libavoid's y grows downward, as the numbers do here: +y is "down".
const dirs = [Dir.ConnDirDown, Dir.ConnDirRight, Dir.ConnDirUp, Dir.ConnDirLeft];
const pinAt = [[0.5, 1], [1, 0.5], [0.5, 0], [0, 0.5]];

const router = new Avoid.Router(Avoid.RouterFlag.OrthogonalRouting);
router.setRoutingParameter(Avoid.RoutingParameter.shapeBufferDistance, 12);
router.setRoutingParameter(Avoid.RoutingParameter.segmentPenalty, 20);
const shapes = board.boxes.map(([x0, y0, x1, y1]) => {
  const s = router.addShape({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
  for (let side = 0; side < 4; side++)
    s.addPin({ classId: side + 1, x: pinAt[side][0], y: pinAt[side][1], directions: dirs[side] });
  return s;
});
const t0 = performance.now();
router.processTransaction();
const setupMs = performance.now() - t0;

// Interior of the box shrunk by 0.5, open: the C++ sides' blocked test.
function hits(a, b, [x0, y0, x1, y1]) {
  if (Math.abs(a.x - b.x) < 1)
    return x0 + 0.5 < a.x && a.x < x1 - 0.5 && Math.max(a.y, b.y) > y0 + 0.5 && Math.min(a.y, b.y) < y1 - 0.5;
  return y0 + 0.5 < a.y && a.y < y1 - 0.5 && Math.max(a.x, b.x) > x0 + 0.5 && Math.min(a.x, b.x) < x1 - 0.5;
}
const horizontal = (a, b) => Math.abs(b.y - a.y) < Math.abs(b.x - a.x);
// A route with an oblique segment is libavoid's straight stand-in for no route.
function measure(route) {
  let bends = 0, length = 0, blocked = false, orthogonal = true;
  for (let i = 0; i + 1 < route.length; i++) {
    if (Math.min(Math.abs(route[i + 1].x - route[i].x), Math.abs(route[i + 1].y - route[i].y)) >= 1) orthogonal = false;
    length += Math.hypot(route[i + 1].x - route[i].x, route[i + 1].y - route[i].y);
    if (i > 0 && horizontal(route[i - 1], route[i]) !== horizontal(route[i], route[i + 1])) bends++;
    if (!blocked) blocked = board.boxes.some((box) => hits(route[i], route[i + 1], box));
  }
  return { bends, length, blocked, orthogonal };
}
const pct = (values, p) => {
  const v = [...values].sort((x, y) => x - y);
  return v.length ? v[Math.min(v.length - 1, Math.max(0, Math.ceil(p * v.length) - 1))] : 0;
};

if (mode === "route") {
  const single = Number(process.env.TARVEL_AVOID_SINGLE ?? 20);
  const bends = [], lengths = [];
  let found = 0, blocked = 0;
  let t = performance.now();
  const conns = board.connectors.map(([a, sa, b, sb]) =>
    router.addConnector({ shape: shapes[a], pin: sa + 1 }, { shape: shapes[b], pin: sb + 1 }));
  router.processTransaction();
  const batchMs = performance.now() - t;
  for (const conn of conns) {
    const route = conn.displayRoute();
    const m = route && route.length >= 2 ? measure(route) : null;
    if (m && m.orthogonal) {
      found++;
      bends.push(m.bends);
      lengths.push(m.length);
      if (m.blocked) blocked++;
    }
    router.deleteConnector(conn);
  }
  router.processTransaction();
  const micros = [];
  for (const [a, sa, b, sb] of board.connectors.slice(0, single)) {
    t = performance.now();
    const conn = router.addConnector({ shape: shapes[a], pin: sa + 1 }, { shape: shapes[b], pin: sb + 1 });
    router.processTransaction();
    conn.displayRoute();
    micros.push((performance.now() - t) * 1000);
    router.deleteConnector(conn);
    router.processTransaction();
  }
  console.log(JSON.stringify({
    side: "libavoid-js", setup_ms: setupMs, total_ms: batchMs, per_route_us: (batchMs * 1000) / conns.length,
    single_routes: micros.length, median_us: pct(micros, 0.5), p99_us: pct(micros, 0.99),
    found, routes: board.connectors.length, blocked, bends_median: pct(bends, 0.5),
    length_mean: lengths.reduce((s, v) => s + v, 0) / Math.max(1, lengths.length),
  }));
} else {
  const conns = board.connectors.map(([a, sa, b, sb]) =>
    router.addConnector({ shape: shapes[a], pin: sa + 1 }, { shape: shapes[b], pin: sb + 1 }));
  let t = performance.now();
  router.processTransaction();
  const allMs = performance.now() - t;
  const moved = board.connectors[0][0];
  const frames = [];
  for (let frame = 0; frame < 3; frame++) {
    const s = frame % 2 === 0 ? 1 : -1;
    t = performance.now();
    router.moveShape(shapes[moved], 30 * s, 20 * s);
    router.processTransaction();
    frames.push(performance.now() - t);
  }
  console.log(JSON.stringify({
    side: "libavoid-js", setup_ms: setupMs, route_all_ms: allMs, frame_median_ms: pct(frames, 0.5),
    frame_best_ms: Math.min(...frames), connectors: conns.length,
  }));
}
router.delete();
