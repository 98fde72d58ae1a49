#pragma once
// LazyRows: a long list of rows of one height whose rows are built, laid out and visited only
// where they can be seen. The view hands it the row count and a builder; the rows off screen
// cost nothing, so a list of a thousand cards rebuilds as fast as one screenful.
//
// A row's element and kept state are made the first time the row is drawn (inside the clip),
// reached by an event or asked for overlays (inside the window) after each rebuild; a row's
// state (hover, press) stays with its index across rebuilds. Rows are laid out at exactly the row height; content taller than that is cut
// off, so rows should not wrap text. Widgets in rows off screen do not take part in focus moves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

class LazyRows : public Widget {
public:
  using Builder = std::function<Element(std::size_t row)>;
  // A row height of 0 takes the first row's own height for every row.
  LazyRows(std::size_t count, float row_height, Builder row);

  LazyRows& spacing(float s) { spacing_ = s; return *this; }
  LazyRows& width(Length w) { width_ = w; return *this; }
  operator Element() const& { return make_element<LazyRows>(*this); }
  operator Element() && { return make_element<LazyRows>(std::move(*this)); }

  Length width() const override { return width_; }
  std::unique_ptr<WidgetState> make_state() const override;
  LayoutNode layout(Tree& tree, Context& context, const Limits& limits) const override;
  void draw(const Tree& tree, Context& context, DrawList& list, const LayoutNode& node, Point origin,
            Cursor cursor) const override;
  EventStatus on_event(Tree& tree, Context& context, const Event& event, const LayoutNode& node, Point origin,
                       Cursor cursor, Shell& shell) const override;
  Interaction interaction(const Tree& tree, const LayoutNode& node, Point origin, Cursor cursor) const override;
  bool hit(const Tree& tree, const LayoutNode& node, Point origin, Point point) const override;
  void operate(Tree& tree, const LayoutNode& node, Point origin, Operation& operation) const override;
  void overlays(Tree& tree, Context& context, const LayoutNode& node, Point origin, Cursor cursor,
                std::vector<Overlay>& out) const override;

  struct RowRange {
    std::size_t first = 0, last = 0;
  };

private:
  struct Slot;
  struct State;
  // The row's slot, built and laid out for this element and width when it is not yet; without
  // a context only a row already built for this element is given.
  Slot* row_slot(const Tree& tree, std::size_t row, float width, Context* context) const;
  // The rows [first, last) the part of the window in `visible` shows.
  RowRange visible_rows(const Tree& tree, const LayoutNode& node, Point origin, Rect visible) const;

  std::size_t count_;
  float row_height_;
  float spacing_{0};
  Length width_{Fill};
  std::shared_ptr<const Builder> builder_;
  std::uint64_t generation_;  // tells the rows of this element from those of an earlier one
};

inline LazyRows lazy_rows(std::size_t count, float row_height, LazyRows::Builder row) {
  return LazyRows(count, row_height, std::move(row));
}

} // namespace tarvel::ui
