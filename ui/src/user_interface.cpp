/*
 * Holds one widget tree between frames and leads layout, events, drawing and focus through it. A
 * rebuild matches the kept state to the new root and then lays it out; events, drawing and focus
 * all use that stored layout. The cursor and the list of overlays are shared state: events update
 * both, and drawing collects the overlays afresh. Without a root every operation returns early.
 */
#include "tarvel/ui/user_interface.hpp"

namespace tarvel::ui {

void UserInterface::rebuild(Element root, Size size, Context& context) {
  root_ = std::move(root);
  // The state must match the new root before resize runs, as layout walks both together.
  tree_.diff(root_);
  resize(size, context);
}

void UserInterface::resize(Size size, Context& context) {
  size_ = size;
  context.window = size;
  if (!root_) return;
  layout_ = root_.widget().layout(tree_, context, Limits{{}, size});
  // Overlays are placed from the layout, so the old ones are stale now.
  overlays_.clear();
  root_.widget().overlays(tree_, context, layout_, {}, cursor_, overlays_);
}

UserInterface::EventsResult UserInterface::handle_events(const std::vector<Event>& events, Context& context) {
  EventsResult result;
  if (!root_) return result;
  context.window = size_;
  Shell shell;
  for (const Event& event : events) {
    // The cursor is updated before dispatch, so handlers see the position that belongs to this
    // very event.
    if (const auto* m = std::get_if<MouseMoved>(&event)) cursor_ = m->position;
    else if (const auto* p = std::get_if<MousePressed>(&event)) cursor_ = p->position;
    else if (const auto* r = std::get_if<MouseReleased>(&event)) cursor_ = r->position;
    else if (std::holds_alternative<CursorLeft>(event)) cursor_.reset();
    EventStatus status = EventStatus::Ignored;
    // Open overlays (menus) see pointer events first.
    for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
      // The walk goes backwards because the overlay drawn last lies on top. Those without a
      // handler let the event through.
      if (!it->on_event) continue;
      if (it->on_event(context, event, cursor_, shell) == EventStatus::Captured) {
        status = EventStatus::Captured;
        break;
      }
    }
    if (status == EventStatus::Ignored)
      status = root_.widget().on_event(tree_, context, event, layout_, {}, cursor_, shell);
    // Exactly one status per event, in the order of the input.
    result.statuses.push_back(status);
    // Collected between events, so a menu opened by a press can already receive the next event of
    // the same batch.
    if (shell.layout_invalid() || !overlays_.empty() || std::holds_alternative<MouseMoved>(event) ||
        std::holds_alternative<MousePressed>(event)) {
      shell.reset_layout_flag();
      overlays_.clear();
      root_.widget().overlays(tree_, context, layout_, {}, cursor_, overlays_);
    }
  }
  result.messages = std::move(shell.messages());
  result.redraw = shell.redraw_requested() || !events.empty();
  result.redraw_at = shell.redraw_at();
  return result;
}

void UserInterface::draw(Context& context, DrawList& list) {
  if (!root_) return;
  context.window = size_;
  root_.widget().draw(tree_, context, list, layout_, {}, cursor_);
  // Collected anew and drawn after the tree, so overlays cover it.
  overlays_.clear();
  root_.widget().overlays(tree_, context, layout_, {}, cursor_, overlays_);
  for (const Overlay& o : overlays_)
    if (o.draw) o.draw(context, list);
}

Interaction UserInterface::interaction() const {
  if (!root_) return Interaction::None;
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it)
    if (it->on_event && cursor_ && it->bounds.contains(*cursor_)) return Interaction::Pointer;
  return root_.widget().interaction(tree_, layout_, {}, cursor_);
}

namespace {

// Focuses the widgets whose id matches and takes the focus from all others in the same walk.
struct FocusById : Operation {
  std::string id;
  bool found{false};
  void focusable(const std::optional<std::string>& widget_id, bool& focused) override {
    const bool match = widget_id && *widget_id == id;
    focused = match;
    found = found || match;
  }
};

// Focuses the widget at one position in visiting order. A target equal to the number of widgets
// matches none and clears the focus.
struct SetFocus : Operation {
  std::size_t target{0};
  std::size_t index{0};
  void focusable(const std::optional<std::string>&, bool& focused) override { focused = index++ == target; }
};

// Gathers pointers to the widgets' own flags in visiting order; they are to be used before the
// tree changes.
struct CollectFocus : Operation {
  std::vector<bool*> flags;
  void focusable(const std::optional<std::string>&, bool& focused) override { flags.push_back(&focused); }
};

} // namespace

// With an unknown id this returns false, and whatever had the focus has lost it.
bool UserInterface::focus(const std::string& id, Clock::time_point now) {
  if (!root_) return false;
  FocusById op;
  op.now = now;
  op.id = id;
  root_.widget().operate(tree_, layout_, {}, op);
  return op.found;
}

bool UserInterface::focus_move(FocusMove move, Clock::time_point now) {
  if (!root_) return false;
  CollectFocus op;
  root_.widget().operate(tree_, layout_, {}, op);
  if (op.flags.empty()) return false;
  std::ptrdiff_t current = -1;
  for (std::size_t i = 0; i < op.flags.size(); ++i)
    if (*op.flags[i]) current = static_cast<std::ptrdiff_t>(i);
  std::ptrdiff_t next = 0;
  // Without a focus, Next starts at the first widget and the other direction at the last. With
  // three widgets and the focus on index 2, Next gives 3, so none is focused, and another Next
  // starts at 0.
  if (current < 0) next = move == FocusMove::Next ? 0 : static_cast<std::ptrdiff_t>(op.flags.size()) - 1;
  else next = current + (move == FocusMove::Next ? 1 : -1);
  // No wrapping: past either end the focus leaves the widget that had it, and none has it.
  const bool past_end = next < 0 || next >= static_cast<std::ptrdiff_t>(op.flags.size());
  // A second pass so each widget sees its flag change (and restarts its blink).
  SetFocus set;
  set.now = now;
  set.target = past_end ? op.flags.size() : static_cast<std::size_t>(next);
  root_.widget().operate(tree_, layout_, {}, set);
  // True means there were focusable widgets, even if the focus has just left the last one.
  return true;
}

bool UserInterface::has_focus() {
  if (!root_) return false;
  CollectFocus op;
  root_.widget().operate(tree_, layout_, {}, op);
  for (bool* f : op.flags)
    if (*f) return true;
  return false;
}

} // namespace tarvel::ui
