/*
 * Works out where the parts of a file card lie and which short label its name gives. Rectangles
 * are relative to the card's centre, with y growing towards the captions; card_extent joins the
 * badge and caption rectangles with the card's box and adds a margin of 2. The text helpers trim
 * Unicode white space by whole code points.
 */
#include "tarvel/plugins/file/components.hpp"

#include <algorithm>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_file {
namespace {

float clamp_to(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }

std::string_view trim_white(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const auto [cp, n] = utils::decode_utf8_at(s, begin);
    if (!utils::is_unicode_white_space(cp)) break;
    begin += n;
  }
  // Walk forward to find the last visible character's end.
  std::size_t last = begin;
  for (std::size_t at = begin; at < end;) {
    const auto [cp, n] = utils::decode_utf8_at(s, at);
    at += n;
    if (!utils::is_unicode_white_space(cp)) last = at;
  }
  return s.substr(begin, last - begin);
}

}  // namespace

// A 120 by 140 card gets x from -75 to 15 and y from -45.5 to -10.5, so the badge juts 15 units
// past the card's left edge at -60.
PartRect badge_rect(float w, float h) { return {-0.625f * w, -0.325f * h, 0.75f * w, 0.25f * h}; }

std::pair<PartRect, PartRect> caption_rects(float w, float h) {
  // A height of 140 gives s1 = 25.2 and s2 = 18.9; the name box is two s1 tall, and the size box
  // starts where it ends.
  const float s1 = clamp_to(0.18f * h, 16.0f, 26.0f);
  const float s2 = clamp_to(0.75f * s1, 12.0f, 20.0f);
  return {PartRect{-w, h / 2 + 2, 2 * w, 2 * s1}, PartRect{-w, h / 2 + 2 + 2 * s1, 2 * w, s2}};
}

core::Rect card_extent(const core::BoundingBox& box) {
  const float w = box.max_x - box.min_x, h = box.max_y - box.min_y;
  const PartRect badge = badge_rect(w, h);
  const auto [name, size] = caption_rects(w, h);
  core::Rect r{box.min_x, box.min_y, box.max_x, box.max_y};
  for (const PartRect& p : {badge, name, size}) {
    r.min_x = std::min(r.min_x, p.x);
    r.min_y = std::min(r.min_y, p.y);
    r.max_x = std::max(r.max_x, p.x + p.width);
    r.max_y = std::max(r.max_y, p.y + p.height);
  }
  return {r.min_x - 2, r.min_y - 2, r.max_x + 2, r.max_y + 2};
}

bool has_visible_text(std::string_view text) { return !trim_white(text).empty(); }

std::optional<std::string> file_label_from_name(std::string_view name) {
  name = trim_white(name);
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // A single leading dot belongs to the name, so ".bashrc" has no label, while "report.tar.gz"
  // gives GZ.
  if (dot == 0 && last.find('.', 1) == std::string_view::npos) return std::nullopt;
  const std::string_view ext = trim_white(last.substr(dot + 1));
  if (ext.empty()) return std::nullopt;
  std::string out(ext);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

}  // namespace tarvel::plugin_file
