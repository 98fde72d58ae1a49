/*
 * Lays out a grid in one pass, treating columns and rows alike. layout_grid assigns items to cells
 * by index and takes the largest item in each track as its minimum; flex_tracks turns these
 * minimums into sizes, and track_starts turns the sizes into positions with the help of
 * distribute. Only then are percentages resolved, because they refer to the finished tracks.
 * Rounding comes last, so it never feeds back into the sizing. No state is kept between calls.
 */
#include "tarvel/grid_engine/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tarvel::grid_engine {

namespace {

// Sizes of equal 1fr tracks whose minimum is the largest item contribution: a track whose
// base exceeds the fr share keeps its base and leaves the share to the others.
std::vector<float> flex_tracks(std::vector<float> base, float available) {
  const std::size_t n = base.size();
  std::vector<bool> inflexible(n, false);
  float fr = 0.0f;
  // Each repeated round freezes at least one track, so n + 1 rounds are enough to settle.
  for (std::size_t round = 0; round <= n; ++round) {
    float leftover = available;
    std::size_t flexible = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (inflexible[i]) {
        leftover -= base[i];
      } else {
        ++flexible;
      }
    }
    // Frozen tracks or gaps may use more than is available. The share then stops at zero, and the
    // tracks overflow instead of shrinking below their minimum.
    fr = flexible > 0 ? std::max(leftover, 0.0f) / static_cast<float>(flexible) : 0.0f;
    bool again = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!inflexible[i] && base[i] > fr) {
        inflexible[i] = true;
        again = true;
      }
    }
    if (!again) break;
  }
  for (std::size_t i = 0; i < n; ++i) base[i] = inflexible[i] ? base[i] : std::max(base[i], fr);
  return base;
}

struct Distribution {
  float offset = 0.0f;  // before the first track
  float between = 0.0f; // added to every gap
};

// Negative free space falls back as CSS says: space-between and stretch to start,
// space-around and space-evenly to a safe centre (start when overflowing).
Distribution distribute(ContentAlign align, float free, std::size_t count) {
  const float n = static_cast<float>(count);
  if (free < 0.0f) {
    if (align == ContentAlign::SpaceBetween || align == ContentAlign::Stretch || align == ContentAlign::SpaceAround ||
        align == ContentAlign::SpaceEvenly) {
      return {};
    }
  }
  switch (align) {
    case ContentAlign::Start:
    case ContentAlign::Stretch: return {};
    case ContentAlign::Center: return {free / 2.0f, 0.0f};
    case ContentAlign::End: return {free, 0.0f};
    // A single track has no gap to widen and would divide by zero, so it stays at the start.
    case ContentAlign::SpaceBetween: return count > 1 ? Distribution{0.0f, free / (n - 1.0f)} : Distribution{};
    case ContentAlign::SpaceAround: return {free / n / 2.0f, free / n};
    case ContentAlign::SpaceEvenly: return {free / (n + 1.0f), free / (n + 1.0f)};
  }
  return {};
}

std::vector<float> track_starts(const std::vector<float>& sizes, float origin, float gap, float available,
                                ContentAlign align) {
  // There is one gap fewer than tracks; the empty case is split off because size() - 1 would wrap
  // around.
  float used = gap * static_cast<float>(sizes.empty() ? 0 : sizes.size() - 1);
  for (float s : sizes) used += s;
  const Distribution d = distribute(align, available - used, sizes.size());
  std::vector<float> starts(sizes.size());
  float at = origin + d.offset;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    starts[i] = at;
    at += sizes[i] + gap + d.between;
  }
  return starts;
}

float resolve(const Dimension& d, float area) { return d.kind == Dimension::Kind::Percent ? d.value * area : d.value; }
// During track sizing a percentage has nothing to resolve against and contributes nothing.
float contribution(const Dimension& d) { return d.kind == Dimension::Kind::Percent ? 0.0f : std::max(d.value, 0.0f); }

// Halves round up (towards +infinity), as the general engines round layouts.
float round_unit(float v) { return std::floor(v + 0.5f); }

}  // namespace

std::vector<ItemBox> layout_grid(const GridStyle& style, std::span<const GridItem> items) {
  // Zero columns count as one, since the column count is a divisor below.
  const std::size_t columns = std::max<std::size_t>(style.columns, 1);
  // Rounds up: 5 items in 3 columns give (5 + 2) / 3 = 2 rows. Additional explicit rows stay, even
  // when empty, and take their share of the height.
  const std::size_t needed_rows = (items.size() + columns - 1) / columns;
  const std::size_t rows = std::max<std::size_t>(style.rows, needed_rows);
  const float content_w = std::max(style.width - style.padding_left - style.padding_right, 0.0f);
  const float content_h = std::max(style.height - style.padding_top - style.padding_bottom, 0.0f);

  std::vector<float> col_base(columns, 0.0f), row_base(rows, 0.0f);
  for (std::size_t i = 0; i < items.size(); ++i) {
    col_base[i % columns] = std::max(col_base[i % columns], contribution(items[i].width));
    row_base[i / columns] = std::max(row_base[i / columns], contribution(items[i].height));
  }
  const float col_gaps = style.column_gap * static_cast<float>(columns - 1);
  // Without items and explicit rows there are no rows, and rows - 1 would wrap around.
  const float row_gaps = style.row_gap * static_cast<float>(rows > 0 ? rows - 1 : 0);
  const std::vector<float> col_size = flex_tracks(std::move(col_base), content_w - col_gaps);
  const std::vector<float> row_size = flex_tracks(std::move(row_base), content_h - row_gaps);
  const std::vector<float> col_at =
      track_starts(col_size, style.padding_left, style.column_gap, content_w, style.justify_content);
  const std::vector<float> row_at =
      track_starts(row_size, style.padding_top, style.row_gap, content_h, style.align_content);

  std::vector<ItemBox> out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t c = i % columns, r = i / columns;
    // A length never exceeds its track, whose base already covers it. A percentage above 1 can,
    // and centre or end alignment then moves the item above its row.
    const float w = resolve(items[i].width, col_size[c]);
    const float h = resolve(items[i].height, row_size[r]);
    float y = row_at[r];
    if (style.align_items == ItemAlign::Center) y += (row_size[r] - h) / 2.0f;
    if (style.align_items == ItemAlign::End) y += row_size[r] - h;
    ItemBox box{col_at[c], y, w, h};
    if (style.round) {
      // Rounds the edges and takes the size from them, so boxes that touch before rounding still
      // touch after it. The same width can therefore differ by place: 10.4 becomes 11 at x 33.33
      // but 10 at x 66.67.
      const float x0 = round_unit(box.x), y0 = round_unit(box.y);
      box = {x0, y0, round_unit(box.x + box.width) - x0, round_unit(box.y + box.height) - y0};
    }
    out[i] = box;
  }
  return out;
}

}  // namespace tarvel::grid_engine
