/*
 * Draws a field showing the chosen option and, while open, a menu of all options as an overlay
 * below it. The open flag and the hovered row live in the tree's state, which the field and the
 * menu share: a press on the field toggles the flag, overlays reads it, and the menu's handler
 * clears it. The choice itself is not stored here; it is published as a message, and the field
 * shows whatever selected_ holds.
 */
#include <algorithm>

#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::ui {
namespace {

// Shared by the field and the overlay's closures. An empty hovered means that no row is under the
// cursor, and it compares unequal to every row index.
struct PickState : WidgetState {
  bool open{false};
  std::optional<std::size_t> hovered{};
};

} // namespace

std::unique_ptr<WidgetState> PickList::make_state() const { return std::make_unique<PickState>(); }

// Returns the first option with the selected value, or null when nothing is selected or the value
// is not among the options. The pointer goes into options_, so it lasts only as long as that list
// is unchanged.
const PickOption* PickList::selected_option() const {
  if (!selected_) return nullptr;
  for (const PickOption& o : options_)
    if (o.value == *selected_) return &o;
  return nullptr;
}

// Drawing and hit testing in the menu both use this height, so a row is hit where it is drawn.
float PickList::row_height() const { return size_ * defaults::kLineHeight + defaults::kMenuItemPadding.vertical(); }

// The natural width fits the placeholder and the longest label, so it does not change with the
// choice. The height is fixed at one line plus padding.
LayoutNode PickList::layout(Tree&, Context& context, const Limits& limits) const {
  float widest = context.fonts.layout({placeholder_, size_, defaults::kLineHeight, {}, 0})->bounds.width;
  for (const PickOption& o : options_)
    widest = std::max(widest, context.fonts.layout({o.label, size_, defaults::kLineHeight, {}, 0})->bounds.width);
  const float h = size_ * defaults::kLineHeight + padding_.vertical();
  return LayoutNode(limits.resolve(width_, Fixed(h),
                                   {widest + defaults::kPickListHandleWidth + padding_.horizontal(), h}));
}

void PickList::draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
                    Cursor cursor) const {
  const Rect b = node.bounds.translated({origin.x, origin.y});
  const auto& state = tree.as<PickState>();
  // An open menu outranks the cursor, so the field keeps its focused look while the pointer is
  // down in the menu.
  const InputStatus status = state.open ? InputStatus::Focused
                             : cursor && b.contains(*cursor) ? InputStatus::Hovered
                                                             : InputStatus::Active;
  const PickListAppearance a = style_ ? style_(context.theme, status) : PickListAppearance{};
  list.quad({b, a.background, a.border, {}});
  // A value none of the options has shows the placeholder.
  const PickOption* chosen = selected_option();
  const bool has = chosen != nullptr;
  const auto label = context.fonts.layout({has ? chosen->label : placeholder_, size_, defaults::kLineHeight, {}, 0});
  // Cuts a label that is wider than the field at the field's edge.
  list.push_clip(b);
  draw_paragraph(context, list, *label, {b.x + padding_.left, b.y + padding_.top}, has ? a.text_color : a.placeholder_color);
  const auto handle = context.fonts.layout({"\u25BE", size_, defaults::kLineHeight, {}, 0});
  draw_paragraph(context, list, *handle, {b.right() - padding_.right - handle->bounds.width, b.y + padding_.top},
                 a.handle_color);
  list.pop_clip();
}

EventStatus PickList::on_event(Tree& tree, Context&, const Event& event, const LayoutNode& node, Point origin,
                               Cursor cursor, Shell& shell) const {
  auto& state = tree.as<PickState>();
  const Rect b = node.bounds.translated({origin.x, origin.y});
  if (const auto* press = std::get_if<MousePressed>(&event);
      press && press->button == MouseButton::Left && cursor && b.contains(*cursor)) {
    state.open = !state.open;
    // A menu that opens again starts without the highlight left from last time.
    state.hovered.reset();
    shell.invalidate_layout();
    shell.request_redraw();
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

Interaction PickList::interaction(const Tree&, const LayoutNode& node, Point origin, Cursor cursor) const {
  return cursor && node.bounds.translated({origin.x, origin.y}).contains(*cursor) ? Interaction::Pointer
                                                                                   : Interaction::None;
}

// Adds the menu with its draw and event closures, or nothing while closed. The closures copy the
// rectangles but hold plain pointers to this widget and its state, so both must outlive the
// overlay.
void PickList::overlays(Tree& tree, Context&, const LayoutNode& node, Point origin, Cursor,
                        std::vector<Overlay>& out) const {
  auto& state = tree.as<PickState>();
  if (!state.open) return;
  const Rect field = node.bounds.translated({origin.x, origin.y});
  const float rh = row_height();
  const Rect menu{field.x, field.bottom() + 2, field.width, rh * static_cast<float>(options_.size())};
  PickState* s = &state;
  const PickList* self = this;
  out.push_back(
      {[=](Context& c, DrawList& list) {
         const MenuAppearance a = self->menu_style_ ? self->menu_style_(c.theme) : MenuAppearance{};
         list.quad({menu, a.background, a.border, a.shadow});
         for (std::size_t i = 0; i < self->options_.size(); ++i) {
           const Rect row{menu.x, menu.y + rh * static_cast<float>(i), menu.width, rh};
           const bool selected = self->selected_ && *self->selected_ == self->options_[i].value;
           if (selected || s->hovered == i)
             list.quad({row.expanded(-1), a.selected_background, Border{{}, 0, a.border.radius}, {}});
           const auto p = c.fonts.layout({self->options_[i].label, self->size_, defaults::kLineHeight, {}, 0});
           draw_paragraph(c, list, *p, {row.x + defaults::kMenuItemPadding.left, row.y + defaults::kMenuItemPadding.top},
                          selected || s->hovered == i ? a.selected_text_color : a.text_color);
         }
       },
       menu,
       [=](Context&, const Event& event, Cursor cursor, Shell& shell) {
         const bool inside = cursor && menu.contains(*cursor);
         // With rows 30 high and the menu at 100, a cursor at 175 gives 75 / 30 = 2.5, so row 2.
         // The upper bound keeps a cursor on the very bottom edge, or a rounding error, from
         // giving an index past the last option.
         const std::optional<std::size_t> row =
             inside ? std::optional(std::min(self->options_.size() - 1,
                                             static_cast<std::size_t>((cursor->y - menu.y) / rh)))
                    : std::nullopt;
         if (std::holds_alternative<MouseMoved>(event)) {
           // Redraws only when the row changes, not for each move within it.
           if (s->hovered != row) { s->hovered = row; shell.request_redraw(); }
           return inside ? EventStatus::Captured : EventStatus::Ignored;
         }
         if (std::holds_alternative<MousePressed>(event)) {
           // A press closes the menu; one on a row also chooses it. The
           // press on the field itself is left to the field, which toggles.
           if (cursor && field.contains(*cursor)) return EventStatus::Ignored;
           s->open = false;
           shell.invalidate_layout();
           shell.request_redraw();
           // A press outside the rows has no row, so it closes the menu without publishing
           // anything.
           if (row && self->on_select_) shell.publish(self->on_select_(self->options_[*row].value));
           return EventStatus::Captured;
         }
         // Closes without choosing, so the selection stays as it was.
         if (const auto* key = std::get_if<KeyPressed>(&event); key && key->key.named == Named::Escape) {
           s->open = false;
           shell.invalidate_layout();
           return EventStatus::Captured;
         }
         return EventStatus::Ignored;
       }});
}

} // namespace tarvel::ui
