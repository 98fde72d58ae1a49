// Lays out the grid cases of stdin (a JSON list) with taffy-layout and prints one list of
// item boxes [x, y, width, height] per case.
import { readFileSync } from "node:fs";
import { loadTaffy, TaffyTree, Style, Display, JustifyContent, AlignItems, AlignContent } from "taffy-layout";

await loadTaffy();
const content = { start: "Start", center: "Center", end: "End", "space-between": "SpaceBetween",
                  "space-around": "SpaceAround", "space-evenly": "SpaceEvenly", stretch: "Stretch" };
const fr = { min: "auto", max: "1fr" };
const dim = (d) => (d.kind === "percent" ? `${d.value * 100}%` : d.value);

const cases = JSON.parse(readFileSync(0, "utf8"));
const out = [];
for (const c of cases) {
  const tree = new TaffyTree();
  const root = new Style();
  root.display = Display.Grid;
  root.size = { width: c.width, height: c.height };
  root.padding = { left: c.pl, right: c.pr, top: c.pt, bottom: c.pb };
  root.gap = { width: c.column_gap, height: c.row_gap };
  root.gridTemplateColumns = Array.from({ length: c.columns }, () => fr);
  if (c.rows > 0) root.gridTemplateRows = Array.from({ length: c.rows }, () => fr);
  root.gridAutoRows = [fr];
  root.justifyContent = JustifyContent[content[c.justify]];
  root.alignItems = AlignItems[content[c.align]];
  root.alignContent = AlignContent[content[c.align_content]];
  const leaves = c.items.map((it) => {
    const s = new Style();
    s.size = { width: dim(it.w), height: dim(it.h) };
    return tree.newLeaf(s);
  });
  const node = tree.newWithChildren(root, leaves);
  tree.enableRounding();
  tree.computeLayout(node, { width: c.width, height: c.height });
  out.push(leaves.map((l) => {
    const r = tree.getLayout(l);
    return [r.x, r.y, r.width, r.height];
  }));
  tree.free();
}
process.stdout.write(JSON.stringify(out));
