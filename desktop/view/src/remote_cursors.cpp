/*
 * Draws the other participants' cursors as a canvas layer that fills its parent. Each draw reads
 * the current board's shared data afresh, so the program object itself holds no state.
 */
#include "tarvel/desktop/view/remote_cursors.hpp"

#include <algorithm>
#include <memory>

namespace tarvel::desktop::view {

namespace {

ui::Color colour_of(std::uint32_t rgb) { return ui::Color::hex(rgb); }

class RemoteCursorProgram final : public ui::CanvasProgram {
 public:
  void draw(const ui::WidgetState&, ui::Frame& frame, ui::Cursor) const override {
    if (frame.size().width < 1 || frame.size().height < 1) return;
    const auto shared = board::current_board_shared();
    // An unset visibility counts as visible; only an explicit false hides the cursors.
    if (!shared || !shared->remote_cursors_visibility.value_or(true)) return;
    const std::vector<board::RemoteCursorItem> cursors = shared->remote_cursors;
    draw_remote_cursors(frame, cursors);
  }
  // Never claims a point, so the layer does not take pointer input meant for what lies beneath.
  bool hit(const ui::WidgetState&, ui::Rect, ui::Point) const override { return false; }
};

}  // namespace

void draw_remote_cursors(ui::Frame& frame, const std::vector<board::RemoteCursorItem>& cursors) {
  for (const board::RemoteCursorItem& c : cursors) {
    const float x = c.x, y = c.y;
    const ui::Color colour = colour_of(c.color);
    ui::Path arrow;
    arrow.move_to({x, y}).line_to({x + 13.1f, y + 9.7f}).line_to({x + 5.6f, y + 9.7f}).line_to({x + 1.9f, y + 16.2f}).close();
    // The stroke goes first: the fill then covers its inner half and leaves a white rim about 1.5
    // wide.
    frame.stroke(arrow, ui::Stroke{ui::Color::white(), 3});
    frame.fill(arrow, colour);
    if (c.display_name.empty()) continue;
    const float tw = frame.measure_text(c.display_name, 12, 1.3f).width;
    // The text starts 11 inside the label, which leaves 11 on each side: a name 40 wide gets a
    // label 62 wide.
    const float w = tw + 22;
    frame.fill_rounded_rectangle({x + 11, y + 16, w, 18}, ui::Radius(std::min(w * 0.5f, 9.0f)), colour);
    frame.fill_text(c.display_name, {x + 22, y + 19}, 12, ui::Color::white());
  }
}

ui::Element remote_cursor_overlay() {
  return ui::canvas(std::make_shared<RemoteCursorProgram>()).width(ui::Fill).height(ui::Fill);
}

}  // namespace tarvel::desktop::view
