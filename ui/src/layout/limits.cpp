/*
 * Does the arithmetic of layout: narrowing limits, choosing a size within them and placing a box
 * in a space. The Limits methods return changed copies, so one set of limits can serve several
 * children. resolve builds on width, height and clamp.
 */
#include "tarvel/ui/layout.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::ui {

Limits Limits::shrink(const Padding& p) const {
  Limits l = *this;
  // Padding wider than the space stops at zero: a maximum of 10 less 16 gives 0, not -6.
  l.min.width = std::max(0.0f, min.width - p.horizontal());
  l.min.height = std::max(0.0f, min.height - p.vertical());
  l.max.width = std::max(0.0f, max.width - p.horizontal());
  l.max.height = std::max(0.0f, max.height - p.vertical());
  return l;
}

Limits Limits::width(Length w) const {
  Limits l = *this;
  if (w.kind == Length::Kind::Fixed) {
    const float v = std::clamp(w.value, min.width, max.width);
    l.min.width = l.max.width = v;
  } else if (w.is_fill() && std::isfinite(max.width)) {
    // Fill raises the minimum to the maximum. With an infinite maximum there is nothing to fill,
    // so the limits stay as they were.
    l.min.width = max.width;
  }
  return l;
}

Limits Limits::height(Length h) const {
  Limits l = *this;
  if (h.kind == Length::Kind::Fixed) {
    const float v = std::clamp(h.value, min.height, max.height);
    l.min.height = l.max.height = v;
  } else if (h.is_fill() && std::isfinite(max.height)) {
    l.min.height = max.height;
  }
  return l;
}

Size Limits::clamp(Size s) const {
  // Raising the upper bound keeps std::clamp defined when the limits cross; the minimum wins, so
  // 50 to 30 gives 50.
  return {std::clamp(s.width, min.width, std::max(min.width, max.width)),
          std::clamp(s.height, min.height, std::max(min.height, max.height))};
}

Size Limits::resolve(Length w, Length h, Size content) const {
  const Limits l = width(w).height(h);
  Size s = content;
  if (w.kind == Length::Kind::Fixed) s.width = w.value;
  else if (w.is_fill() && std::isfinite(l.max.width)) s.width = l.max.width;
  if (h.kind == Length::Kind::Fixed) s.height = h.value;
  else if (h.is_fill() && std::isfinite(l.max.height)) s.height = l.max.height;
  // Limits beat a fixed length: 300 within 0 to 200 comes out as 200.
  return l.clamp(s);
}

float aligned_offset(Alignment a, float space, float extent) {
  switch (a) {
    case Alignment::Start: return 0;
    // Negative when the box is larger: 140 in 100 gives -20, spilling equally on both sides.
    case Alignment::Center: return (space - extent) / 2;
    case Alignment::End: return space - extent;
  }
  return 0;
}

void LayoutNode::align(Alignment x, Alignment y, Size space) {
  bounds.x += aligned_offset(x, space.width, bounds.width);
  bounds.y += aligned_offset(y, space.height, bounds.height);
}

} // namespace tarvel::ui
