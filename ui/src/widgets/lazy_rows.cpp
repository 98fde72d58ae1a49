/*
 * Shows a long list of equally high rows while building only those in view, plus the first one
 * when its height has to be measured. Layout settles the shared width and row height; drawing,
 * events and overlays then turn the visible strip into an index range and fetch each row through
 * row_slot, which builds or lays out what is stale. Pointer queries have no context and so see
 * only rows already prepared. Layout has to come first, because the index range is computed from
 * the pitch it stores.
 */
#include "tarvel/ui/widgets/lazy_rows.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {

// One cached row. It is current only if generation matches the widget's and width matches the laid
// out width; the width of -1 equals no real width and so forces a layout.
struct LazyRows::Slot {
  Tree tree;
  Element element;
  LayoutNode node;  // relative to the rows' origin
  std::uint64_t generation = 0;
  float width = -1;
};

// The rows are built on first sight, while drawing too, so the slots change behind a const tree.
struct LazyRows::State : WidgetState {
  mutable std::map<std::size_t, Slot> slots;
  mutable float width = 0;
  mutable float row_height = 0;  // the given one, or the first row's
  float pitch(float spacing) const { return row_height + spacing; }
};

namespace {

// Counts from 1, so the 0 of a fresh slot matches no widget and its row is built on first use.
std::uint64_t next_lazy_rows_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// Rows kept beyond those on screen, so scrolling back finds their state.
constexpr std::size_t kKeptRowsBeyondView = 64;

}  // namespace

// A new number for each constructed widget marks the rows of an earlier builder as stale. Their
// trees stay in the slots and are diffed against the new elements, rather than starting from
// nothing.
LazyRows::LazyRows(std::size_t count, float row_height, Builder row)
    : count_(count),
      row_height_(std::max(row_height, 0.0f)),
      builder_(std::make_shared<const Builder>(std::move(row))),
      generation_(next_lazy_rows_generation()) {}

std::unique_ptr<WidgetState> LazyRows::make_state() const { return std::make_unique<State>(); }

// Turns a visible rectangle into a half-open range of row indices. With a pitch of 24 and a strip
// from 50 to 120, first is floor(2.08) = 2 and last is ceil(5) = 5, so rows 2, 3 and 4 are shown.
// A zero pitch returns early, before it can be divided by.
LazyRows::RowRange LazyRows::visible_rows(const Tree& tree, const LayoutNode& node, Point origin, Rect visible) const {
  const float pitch = tree.as<State>().pitch(spacing_);
  const Rect b = node.bounds.translated({origin.x, origin.y});
  const Rect seen = b.intersection(visible);
  if (count_ == 0 || seen.empty() || pitch <= 0) return {};
  const auto first = static_cast<std::size_t>(std::floor((seen.y - b.y) / pitch));
  // A row starting exactly at the bottom edge is not shown.
  const auto last = static_cast<std::size_t>(std::ceil((seen.bottom() - b.y) / pitch));
  return {std::min(first, count_), std::min(last, count_)};
}

LayoutNode LazyRows::layout(Tree& tree, Context& context, const Limits& outer) const {
  const Limits limits = outer.width(width_);
  // An unbounded width gives the rows nothing to fill, so they fall back to the lower limit.
  const float width = std::isfinite(limits.max.width) ? limits.max.width : limits.min.width;
  auto& state = tree.as<State>();
  std::erase_if(state.slots, [&](const auto& entry) { return entry.first >= count_; });
  state.row_height = row_height_;
  // Without a given height the first row sets it for all rows: it is laid out at the list's width
  // with no upper height limit. This happens in each layout, so a change in that row's height is
  // picked up.
  if (row_height_ <= 0 && count_ > 0) {
    Slot& first = state.slots[0];
    if (first.generation != generation_) {
      first.element = (*builder_)(0);
      first.tree.diff(first.element);
      first.generation = generation_;
    }
    state.row_height = first.element.widget().layout(first.tree, context, Limits{{width, 0}, {width, kInfinity}}).size().height;
    first.width = -1;  // laid out again at the row height
  }
  // The last row has no gap after it: 10 rows of 20 with spacing 4 take 10 * 24 - 4 = 236. An
  // empty list is handled apart, as it would otherwise come out at minus one spacing.
  const float height = count_ == 0 ? 0 : static_cast<float>(count_) * state.pitch(spacing_) - spacing_;
  const Size size = outer.resolve(width_, Shrink, {width, height});
  state.width = size.width;
  return LayoutNode(size);
}

// Returns the slot of a row. With a context it brings the slot up to date first and does not
// return null; without one it only looks the row up, and gives null if the row is absent, stale or
// laid out at another width. Pointers stay valid while other rows are added, since map nodes do
// not move.
LazyRows::Slot* LazyRows::row_slot(const Tree& tree, std::size_t row, float width, Context* context) const {
  auto& slots = tree.as<State>().slots;
  if (context == nullptr) {
    const auto it = slots.find(row);
    return it != slots.end() && it->second.generation == generation_ && it->second.width == width ? &it->second : nullptr;
  }
  const State& state = tree.as<State>();
  Slot& slot = slots[row];
  if (slot.generation != generation_) {
    slot.element = (*builder_)(row);
    slot.tree.diff(slot.element);
    slot.generation = generation_;
    slot.width = -1;
  }
  if (slot.width != width) {
    const float h = state.row_height;
    // Lower and upper limits are equal, which holds each row to the shared height that the index
    // arithmetic relies on.
    slot.node = slot.element.widget().layout(slot.tree, *context, Limits{{width, h}, {width, h}});
    slot.node.move_to({0, static_cast<float>(row) * state.pitch(spacing_)});
    slot.width = width;
  }
  return &slot;
}

namespace {

// Rows far from those on screen are forgotten once there are many.
template <typename Slots>
void forget_far_rows(Slots& slots, std::size_t first, std::size_t last) {
  // For rows 100 to 120 nothing is dropped until there are more than 20 + 128 slots; then rows 36
  // to 184 stay. The margin is added to both sides of the comparisons because subtracting it from
  // a small unsigned first would wrap around.
  if (slots.size() <= (last - first) + 2 * kKeptRowsBeyondView) return;
  std::erase_if(slots, [&](const auto& entry) {
    return entry.first + kKeptRowsBeyondView < first || entry.first > last + kKeptRowsBeyondView;
  });
}

Rect window_rect(const Context& context) { return {0, 0, context.window.width, context.window.height}; }

}  // namespace

void LazyRows::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                    Cursor cursor) const {
  const RowRange rows = visible_rows(tree, node, origin, list.clip().value_or(window_rect(context)));
  const Point at = origin + Vector{node.bounds.x, node.bounds.y};
  const float width = tree.as<State>().width;
  for (std::size_t i = rows.first; i < rows.last; ++i) {
    const Slot* slot = row_slot(tree, i, width, &context);
    slot->element.widget().draw(slot->tree, context, list, slot->node, at, cursor);
  }
  // Comes after the loop, so no slot is erased while its row is being drawn.
  forget_far_rows(tree.as<State>().slots, rows.first, rows.last);
}

EventStatus LazyRows::on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node,
                               Point origin, Cursor cursor, Shell& shell) const {
  const RowRange rows = visible_rows(tree, node, origin, window_rect(context));
  const Point at = origin + Vector{node.bounds.x, node.bounds.y};
  const float width = tree.as<State>().width;
  EventStatus status = EventStatus::Ignored;
  for (std::size_t i = rows.first; i < rows.last; ++i) {
    // After a capture the remaining rows are skipped for events that stop there. Other events
    // still reach them, but with an empty cursor, so they do not take the pointer to be over them.
    if (status == EventStatus::Captured && children::stops_at_capture(event)) break;
    Slot* slot = row_slot(tree, i, width, &context);
    if (slot->element.widget().on_event(slot->tree, context, event, slot->node, at,
                                        status == EventStatus::Captured ? Cursor{} : cursor,
                                        shell) == EventStatus::Captured)
      status = EventStatus::Captured;
  }
  return status;
}

Interaction LazyRows::interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const {
  if (!cursor) return Interaction::None;
  // The one-unit square at the cursor can touch two rows, so the loop asks both and the first with
  // an answer wins.
  const RowRange rows = visible_rows(tree, node, origin, {cursor->x, cursor->y, 1, 1});
  const Point at = origin + Vector{node.bounds.x, node.bounds.y};
  for (std::size_t i = rows.first; i < rows.last; ++i) {
    const Slot* slot = row_slot(tree, i, tree.as<State>().width, nullptr);
    if (slot == nullptr) continue;
    const Interaction r = slot->element.widget().interaction(slot->tree, slot->node, at, cursor);
    if (r != Interaction::None) return r;
  }
  return Interaction::None;
}

bool LazyRows::hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const {
  const RowRange rows = visible_rows(tree, node, origin, {point.x, point.y, 1, 1});
  const Point at = origin + Vector{node.bounds.x, node.bounds.y};
  for (std::size_t i = rows.first; i < rows.last; ++i) {
    const Slot* slot = row_slot(tree, i, tree.as<State>().width, nullptr);
    if (slot != nullptr && slot->element.widget().hit(slot->tree, slot->node, at, point)) return true;
  }
  return false;
}

void LazyRows::operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const {
  const Point at = origin + Vector{node.bounds.x, node.bounds.y};
  // Goes over the kept slots, not the visible range, so rows scrolled out of view are reached too.
  // Slots that are stale or not yet laid out are passed over, as their node does not fit their
  // element.
  for (auto& [row, slot] : tree.as<State>().slots)
    if (slot.generation == generation_ && slot.width >= 0)
      slot.element.widget().operate(slot.tree, slot.node, at, operation);
}

void LazyRows::overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                        std::vector<Overlay>& out) const {
  const RowRange rows = visible_rows(tree, node, origin, window_rect(context));
  const Point at = origin + Vector{node.bounds.x, node.bounds.y};
  const float width = tree.as<State>().width;
  for (std::size_t i = rows.first; i < rows.last; ++i) {
    Slot* slot = row_slot(tree, i, width, &context);
    slot->element.widget().overlays(slot->tree, context, slot->node, at, cursor, out);
  }
}

} // namespace tarvel::ui
