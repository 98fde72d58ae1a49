// Label gaps on a connector's records: its own label's box, placed where the
// label sits this frame, and the boxes of other labels, which cut straight
// records into the visible pieces.

#include "preparer.hpp"

namespace tarvel::plugin_line_element::prepare_detail {

// The records behind the keys must already be queued, since they are looked up through
// lines_.slots. The label's own gap is written before the list is cut, because cut_gap_list copies
// it onto the pieces and may then replace the contents of keys.
void Preparer::apply_gaps(const Visit& v, const Anchor& anchor, std::vector<std::uint64_t>& keys) {
  const auto* gap = world_.get<LineGap>(v.e);
  std::optional<std::array<float, 3>> placed;  // centre x, y, angle
  if (gap != nullptr) {
    std::optional<core::Transform> tc = v.transform;
    if (!tc) tc = core::world_transform(world_, v.e);
    LinePoint label_pivot{0.0f, 0.0f};
    if (const auto* box = world_.get<core::BoundingBox>(v.e)) {
      label_pivot = {(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f};
    }
    const bool has_text = gap->text_entity && world_.alive(*gap->text_entity);
    if (has_text && anchor.computed) {
      const Entity text = *gap->text_entity;
      LinePoint a = anchor.point;
      // A world anchor goes back to the connector's frame here, because the pose below applies the
      // transform again and the preview transform is stored from this local point.
      if (anchor.in_world && v.transform) a = world_to_local_about_pivot(a, v.pivot, *v.transform);
      const auto* tt = world_.get<core::Transform>(text);
      const core::Transform own = tt ? *tt : core::Transform{};
      const float angle = anchor.angle.value_or(own.rotation);
      core::Transform pose{a.first, a.second, own.scale_x, own.scale_y, angle, own.extra};
      if (tc) {
        const auto [cx, cy] = label_pivot;
        // Scales and rotates about the centre of the connector's box, then translates. With centre
        // (10, 0), scale 2, a quarter turn and translation (5, 0), the point (12, 0) gives qx = 4
        // and lands on (25, 4).
        const float qx = (a.first - cx) * tc->scale_x, qy = (a.second - cy) * tc->scale_y;
        const float cs = std::cos(tc->rotation), sn = std::sin(tc->rotation);
        pose.x = cx * tc->scale_x + tc->x + cs * qx - sn * qy;
        pose.y = cy * tc->scale_y + tc->y + sn * qx + cs * qy;
        pose.scale_x = tc->scale_x * own.scale_x;
        pose.scale_y = tc->scale_y * own.scale_y;
        pose.rotation = tc->rotation + angle;
      }
      if (const auto* tb = world_.get<core::BoundingBox>(text)) {
        const core::Rect r = box_under(*tb, pose);
        placed = std::array<float, 3>{(r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f, pose.rotation};
      }
      if (state_ != nullptr) {
        // A text with PreviewParentOnly gets no preview transform of its own, and one left over is
        // removed unless its label is being dragged.
        if (world_.has<core::PreviewParentOnly>(text)) {
          if (state_->preview_transforms.contains(text) && !v.label_drag) state_->remove_preview_transform(text);
        } else if (tt == nullptr || length_sq(LinePoint{tt->x, tt->y} - a) > 1e-4f ||
                   std::fabs(tt->rotation - angle) > 1e-4f) {
          // Written in the connector's frame, not as the world pose, and only if the stored
          // transform is missing or differs by more than 0.01 in distance or 1e-4 in rotation.
          state_->set_preview_transform(text, {a.first, a.second, own.scale_x, own.scale_y, angle, own.extra});
        }
      }
    }
    // Reached when there is no usable text, no computed anchor or no box on the text. The anchor
    // comes first, then the text's own world transform, and last the origin with the gap's angle.
    if (!placed) {
      if (anchor.computed) {
        const LinePoint c = anchor.in_world ? anchor.point : map_point(anchor.point, v.transform, v.pivot);
        placed = std::array<float, 3>{c.first, c.second, anchor.angle.value_or(gap->angle)};
      } else if (has_text) {
        std::optional<core::Transform> t;
        // The preview transform takes precedence over the stored one, so the gap follows a text
        // that is moving this frame.
        if (state_ != nullptr) t = core::effective_world_transform(*state_, world_, *gap->text_entity);
        if (!t) t = core::world_transform(world_, *gap->text_entity);
        const auto* tb = world_.get<core::BoundingBox>(*gap->text_entity);
        if (t && tb) {
          const core::Rect r = box_under(*tb, *t);
          placed = std::array<float, 3>{(r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f, t->rotation};
        } else {
          placed = std::array<float, 3>{t ? t->x : 0.0f, t ? t->y : 0.0f, gap->angle};
        }
      } else {
        placed = std::array<float, 3>{0.0f, 0.0f, gap->angle};
      }
    }
    const std::array<float, 4> rect{(*placed)[0], (*placed)[1], gap->half_width, gap->half_height};
    for (const std::uint64_t key : keys) {
      const auto slot = lines_.slots.find(key);
      if (slot == lines_.slots.end() || slot->second >= lines_.records.size()) continue;
      LineRenderRecord& r = lines_.records[slot->second];
      // Flagged before the comparison, so a record that is found counts as changed even when its
      // gap stays the same; the comparison only guards the write.
      r.changed = true;
      lines_.full_rebuild = true;
      lines_.changed_slots.push_back(slot->second);
      bool differs = std::fabs(r.gap_rotation - (*placed)[2]) > 1e-4f;
      for (int i = 0; i < 4; ++i) differs = differs || std::fabs(r.gap[i] - rect[i]) > 1e-4f;
      if (differs) {
        r.gap = rect;
        r.gap_rotation = (*placed)[2];
      }
    }
  }
  if (const auto* list = world_.get<LineGapList>(v.e); list != nullptr && !list->gaps.empty()) {
    cut_gap_list(*list, keys);
  }
}

void Preparer::cut_gap_list(const LineGapList& list, std::vector<std::uint64_t>& keys) {
  std::vector<std::uint64_t> kept;
  for (const std::uint64_t key : keys) {
    const auto slot = lines_.slots.find(key);
    if (slot == lines_.slots.end() || slot->second >= lines_.records.size()) continue;
    // Taken by value, because the record is removed below while its style is still needed for the
    // pieces.
    const LineRenderRecord r = lines_.records[slot->second];
    if (r.kind != RecordKind::straight) {
      kept.push_back(key);
      continue;
    }
    const LinePoint x0 = r.p0, d = r.p3 - r.p0;
    std::vector<std::pair<float, float>> hidden;
    for (const LabelGap& g : list.gaps) {
      // Axis-aligned half extents that enclose the rotated label box. Half sizes 20 by 5 at a
      // quarter turn give ex = 5 and ey = 20.
      const float c = std::fabs(std::cos(g.angle)), s = std::fabs(std::sin(g.angle));
      const float ex = c * std::fabs(g.half_width) + s * std::fabs(g.half_height);
      const float ey = s * std::fabs(g.half_width) + c * std::fabs(g.half_height);
      // Each clip test narrows the part of the line inside the box, as fractions from p0 to p3. A
      // line from (0, 0) to (100, 0) and an unrotated box centred at (50, 0) with half width 10
      // leave 0.4 to 0.6.
      float t0 = 0.0f, t1 = 1.0f;
      if (liang_barsky_clip_test(t0, t1, -d.first, x0.first - (g.center_x - ex)) &&
          liang_barsky_clip_test(t0, t1, d.first, (g.center_x + ex) - x0.first) &&
          liang_barsky_clip_test(t0, t1, -d.second, x0.second - (g.center_y - ey)) &&
          liang_barsky_clip_test(t0, t1, d.second, (g.center_y + ey) - x0.second) && t0 <= t1) {
        t0 = std::clamp(t0, 0.0f, 1.0f);
        t1 = std::clamp(t1, 0.0f, 1.0f);
        if (t1 - t0 > 1e-4f) hidden.push_back({t0, t1});
      }
    }
    std::vector<std::pair<float, float>> pieces;
    if (hidden.empty()) {
      pieces.push_back({0.0f, 1.0f});
    } else {
      // Sorting by start lets one pass join overlaps: 0.2 to 0.5 and 0.4 to 0.7 become 0.2 to 0.7.
      std::sort(hidden.begin(), hidden.end());
      std::vector<std::pair<float, float>> merged{hidden.front()};
      for (std::size_t i = 1; i < hidden.size(); ++i) {
        if (hidden[i].first <= merged.back().second + 1e-4f) {
          merged.back().second = std::max(merged.back().second, hidden[i].second);
        } else {
          merged.push_back(hidden[i]);
        }
      }
      // c is the end of the hidden part so far, and what lies between it and the next hidden start
      // is visible. Hidden 0.4 to 0.6 yields the pieces 0 to 0.4 and 0.6 to 1.
      float c = 0.0f;
      for (const auto& [s, e] : merged) {
        if (s > c + 1e-4f) pieces.push_back({c, std::min(s, 1.0f)});
        c = std::max(c, e);
        if (c >= 1.0f) break;
      }
      if (c < 0.9999f) pieces.push_back({c, 1.0f});
    }
    if (pieces.size() == 1 && pieces[0].first < 1e-4f && std::fabs(pieces[0].second - 1.0f) <= 1e-4f) {
      kept.push_back(key);
      continue;
    }
    // With no pieces left nothing is queued in its place, so a fully covered line loses both its
    // record and its key.
    remove_line_records(lines_, key);
    const float len = length(d);
    for (const auto& [s, e] : pieces) {
      if (e - s <= 1e-4f) continue;
      LineRenderRecord piece = straight_line_record(x0 + d * s, x0 + d * e, r.color, r.thickness);
      piece.group_present = r.group_present;
      piece.group = r.group;
      piece.pattern = r.pattern;
      piece.arrow_style = r.arrow_style;
      piece.spacing = r.spacing;
      piece.round_caps = r.round_caps;
      piece.cap_mode = r.cap_mode;
      piece.gap = r.gap;
      piece.gap_rotation = r.gap_rotation;
      piece.pattern_offset = r.pattern_offset + len * s;
      // An arrowhead survives only on a piece that still reaches the original end, so no heads
      // appear at the edges of a label.
      const bool at_end = e >= 0.9999f, at_start = s <= 1e-4f;
      switch (r.arrow) {
        case kArrowNone: piece.arrow = kArrowNone; break;
        case kArrowEnd: piece.arrow = at_end ? kArrowEnd : kArrowNone; break;
        case kArrowBoth: piece.arrow = (at_end ? kArrowEnd : 0u) | (at_start ? kArrowStart : 0u); break;
        default: piece.arrow = at_start ? kArrowStart : kArrowNone; break;
      }
      const std::uint64_t slot = queue_line_record(lines_, piece);
      if (slot < lines_.records.size()) kept.push_back(lines_.records[slot].sequence);
    }
  }
  keys = std::move(kept);
}

}  // namespace tarvel::plugin_line_element::prepare_detail
