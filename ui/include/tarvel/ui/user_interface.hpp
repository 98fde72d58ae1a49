#pragma once
// One laid-out element tree with its kept widget state: events in, messages
// out, a draw list for the frame. Rebuilding it from a new view keeps the
// state of every widget whose position and kind did not change.

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

// Focus moves in tree order among focusable widgets, without wrapping.
enum class FocusMove : std::uint8_t { Next, Previous };

class UserInterface {
public:
  UserInterface() = default;

  // Takes a new view; the kept state is matched to it and the tree laid out at `size`.
  void rebuild(Element root, Size size, Context& context);
  void resize(Size size, Context& context);

  struct EventsResult {
    std::vector<std::any> messages;
    std::vector<EventStatus> statuses; // one per event
    bool redraw{false};
    std::optional<Clock::time_point> redraw_at{};
  };
  EventsResult handle_events(const std::vector<Event>& events, Context& context);

  void draw(Context& context, DrawList& list);
  Interaction interaction() const;

  // `now` restarts the caret blink of the widget that gains the focus.
  bool focus(const std::string& id, Clock::time_point now);
  bool focus_move(FocusMove move, Clock::time_point now);
  // Whether any focusable widget holds the focus (keys go to it).
  bool has_focus();

  const LayoutNode& layout() const { return layout_; }
  Cursor cursor() const { return cursor_; }
  const Element& root() const { return root_; }

private:
  Element root_{};
  Tree tree_{};
  LayoutNode layout_{};
  Size size_{};
  Cursor cursor_{};
  std::vector<Overlay> overlays_{};
};

} // namespace tarvel::ui
