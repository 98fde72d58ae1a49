/*
 * Turns the markup of a small picture into filled and stroked quadratic paths by scanning its
 * text, without building an element tree. read_picture finds the elements and their attributes and
 * hands path data to PathData, which moves a pen through the commands and emits curves; a circle
 * is first rewritten as path data, so both kinds share that code. The pen works in view-box units,
 * and points are scaled as each curve is stored. Faults throw and become an error value in
 * svg_picture_paths, so a partial picture is not returned.
 */
#include "svg_picture.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvel::icon_atlas {
namespace {

Point lerp(Point a, Point b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
Point mid(Point a, Point b) { return lerp(a, b, 0.5f); }

// The value of an attribute of one element's text, or none.
std::optional<std::string> attribute(std::string_view element, std::string_view name) {
  for (std::size_t at = 0; (at = element.find(name, at)) != std::string_view::npos; at += name.size()) {
    // The name must follow white space and be followed directly by '=', so a search for "r" passes
    // over the one in "stroke", and one for "stroke" passes over "stroke-width".
    if (at == 0 || !std::isspace(static_cast<unsigned char>(element[at - 1]))) continue;
    std::size_t p = at + name.size();
    if (p >= element.size() || element[p] != '=') continue;
    const char quote = p + 1 < element.size() ? element[p + 1] : '\0';
    if (quote != '\'' && quote != '"') continue;
    const std::size_t end = element.find(quote, p + 2);
    if (end == std::string_view::npos) throw std::runtime_error("unclosed attribute " + std::string(name));
    return std::string(element.substr(p + 2, end - p - 2));
  }
  return std::nullopt;
}

float number_attribute(std::string_view element, std::string_view name) {
  const auto v = attribute(element, name);
  if (!v) throw std::runtime_error("no " + std::string(name));
  return std::strtof(v->c_str(), nullptr);
}

// "#RGB" or "#RRGGBB" as 0xRRGGBBFF; "none" as 0; no attribute as the SVG default.
std::uint32_t paint(const std::optional<std::string>& text, std::uint32_t absent) {
  if (!text) return absent;
  // Zero can stand for no paint because a parsed colour has alpha 0xFF: even black is 0x000000FF.
  if (*text == "none") return 0;
  if (text->size() == 4 && (*text)[0] == '#') {
    std::uint32_t c = 0;
    for (int i = 1; i <= 3; ++i) {
      const std::uint32_t d = std::uint32_t(std::stoul(text->substr(std::size_t(i), 1), nullptr, 16));
      // Multiplying by 17 doubles a hex digit: 0xA becomes 0xAA, and "#F80" ends as 0xFF8800FF.
      c = (c << 8) | (d * 17);
    }
    return (c << 8) | 0xFFu;
  }
  if (text->size() == 7 && (*text)[0] == '#') return (std::uint32_t(std::stoul(text->substr(1), nullptr, 16)) << 8) | 0xFFu;
  throw std::runtime_error("unsupported paint " + *text);
}

// Reads one string of path data, once. The view must lie over NUL-terminated text that outlives
// the object, because number() gives strtof a pointer without a length; both callers pass a
// std::string.
class PathData {
 public:
  PathData(std::string_view d, float scale) : d_(d), scale_(scale) {}

  // With `close_for_fill`, open contours get a closing line; a path that is only stroked keeps its
  // ends open. The result is moved out, so call this once.
  std::vector<Quad> curves(bool close_for_fill) {
    char command = 0;
    skip();
    while (at_ < d_.size()) {
      // Without a new letter the last command repeats, so "L1 1 2 2" draws two lines.
      if (std::isalpha(static_cast<unsigned char>(d_[at_]))) command = d_[at_++];
      else if (command == 0) throw std::runtime_error("path data without a command");
      step(command, close_for_fill);
      // A moveto's further pairs are linetos.
      if (command == 'M') command = 'L';
      if (command == 'm') command = 'l';
      skip();
    }
    if (close_for_fill) close();
    return std::move(out_);
  }

 private:
  void skip() {
    while (at_ < d_.size() && (std::isspace(static_cast<unsigned char>(d_[at_])) || d_[at_] == ',')) ++at_;
  }
  float number() {
    skip();
    const char* begin = d_.data() + at_;
    char* end = nullptr;
    // strtof stops where the number cannot go on, which splits compact data: "10-5" reads as 10,
    // then -5.
    const float v = std::strtof(begin, &end);
    if (end == begin) throw std::runtime_error("a number expected in path data");
    at_ += std::size_t(end - begin);
    return v;
  }
  // Takes a single character, since flags may be written without separators: in "011" the flags
  // are 0 and 1 and the last 1 begins the x coordinate, where number() would read 11.
  bool flag() {
    skip();
    if (at_ >= d_.size() || (d_[at_] != '0' && d_[at_] != '1')) throw std::runtime_error("an arc flag expected");
    return d_[at_++] == '1';
  }
  Point point(bool relative) {
    // A relative point is measured from the pen, so the pen must not move until a command's points
    // are all read.
    const float x = number(), y = number();
    return relative ? Point{pen_.x + x, pen_.y + y} : Point{x, y};
  }
  // Takes start, control and end in that order; the one place where points are scaled.
  void quad(Point a, Point c, Point b) { out_.push_back({scaled(a), scaled(c), scaled(b)}); }
  Point scaled(Point p) const { return {p.x * scale_, p.y * scale_}; }
  void line(Point to) {
    quad(pen_, mid(pen_, to), to);
    pen_ = to;
  }
  // A cubic as two quadratics, split at its middle.
  void cubic(Point c1, Point c2, Point to) {
    // Repeated halving gives m, the cubic's point at t = 0.5, and each half's two inner controls
    // are averaged into one. From (0,0) with controls (0,4) and (8,4) to (8,0), m is (4,3) and the
    // new controls are (1,2.5) and (7,2.5).
    const Point p01 = mid(pen_, c1), p12 = mid(c1, c2), p23 = mid(c2, to);
    const Point p012 = mid(p01, p12), p123 = mid(p12, p23), m = mid(p012, p123);
    quad(pen_, mid(p01, p012), m);
    quad(m, mid(p123, p23), to);
    last_control_ = c2;
    pen_ = to;
  }
  // An endpoint arc through its centre form, in pieces of at most 45°.
  void arc(float rx, float ry, float phi_degrees, bool large, bool sweep, Point to) {
    // The radii are divisors below; SVG too draws a line when one is zero.
    if (rx == 0 || ry == 0) return line(to);
    rx = std::fabs(rx), ry = std::fabs(ry);
    const float phi = phi_degrees * std::numbers::pi_v<float> / 180;
    const float cs = std::cos(phi), sn = std::sin(phi);
    const float dx = (pen_.x - to.x) / 2, dy = (pen_.y - to.y) / 2;
    const float x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
    // Radii too short to span the ends grow until they just do: from (0,0) to (4,0) with radii of
    // 1, lambda is 4 and both become 2.
    if (const float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry); lambda > 1)
      rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
    const float num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Rounding can push the quotient just below zero, above all after the radii were enlarged; the
    // max keeps the root real.
    float k = den > 0 ? std::sqrt(std::max(num / den, 0.0f)) : 0.0f;
    // Two centres fit the ends and radii; equal flags pick the one on the opposite side of the
    // chord.
    if (large == sweep) k = -k;
    const float cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const Point centre{cs * cx1 - sn * cy1 + (pen_.x + to.x) / 2, sn * cx1 + cs * cy1 + (pen_.y + to.y) / 2};
    const auto angle = [](float ux, float uy, float vx, float vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const float t1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    // atan2 gives the shorter turn, so the next two lines correct it by a full one when its
    // direction disagrees with the sweep flag: 90° with the flag clear becomes -270°.
    float dt = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    if (!sweep && dt > 0) dt -= 2 * std::numbers::pi_v<float>;
    if (sweep && dt < 0) dt += 2 * std::numbers::pi_v<float>;
    // A turn of 100° takes three pieces of 33.3°.
    const int pieces = std::max(1, int(std::ceil(std::fabs(dt) / (std::numbers::pi_v<float> / 4))));
    const float step = dt / float(pieces);
    const auto on = [&](float t) {
      const float ex = rx * std::cos(t), ey = ry * std::sin(t);
      return Point{centre.x + cs * ex - sn * ey, centre.y + sn * ex + cs * ey};
    };
    for (int i = 0; i < pieces; ++i) {
      const float a = t1 + step * float(i), b = a + step;
      // The control point where the tangents at both ends meet, on the unrotated circle.
      const float reach = 1 / std::cos(step / 2);
      const float am = (a + b) / 2;
      const float ex = rx * reach * std::cos(am), ey = ry * reach * std::sin(am);
      const Point control{centre.x + cs * ex - sn * ey, centre.y + sn * ex + cs * ey};
      // The last piece ends on `to` itself, not on a computed point, so rounding does not carry
      // into the commands that follow.
      const Point end = i + 1 == pieces ? to : on(b);
      quad(pen_, control, end);
      pen_ = end;
    }
  }
  void close() {
    // The tolerance, in view-box units, avoids a sliver of a line where only rounding separates
    // the pen from the start.
    if (std::fabs(pen_.x - start_.x) > 1e-4f || std::fabs(pen_.y - start_.y) > 1e-4f) line(start_);
  }
  void step(char command, bool close_for_fill) {
    const bool rel = std::islower(static_cast<unsigned char>(command));
    const char c = char(std::toupper(static_cast<unsigned char>(command)));
    std::optional<Point> control;
    switch (c) {
      case 'M':
        if (close_for_fill) close();
        pen_ = start_ = point(rel);
        break;
      case 'L': line(point(rel)); break;
      case 'H': line({rel ? pen_.x + number() : number(), pen_.y}); break;
      case 'V': line({pen_.x, rel ? pen_.y + number() : number()}); break;
      case 'C': {
        // Declared one by one because the reads must follow the order of the text, which function
        // arguments would not guarantee.
        const Point c1 = point(rel), c2 = point(rel), to = point(rel);
        cubic(c1, c2, to);
        return;
      }
      case 'S': {
        // Mirrors the previous cubic's second control through the pen: pen (10,5) and control
        // (8,3) give (12,7). With no cubic just before, it is the pen itself.
        const Point c1 = last_control_ ? Point{2 * pen_.x - last_control_->x, 2 * pen_.y - last_control_->y} : pen_;
        const Point c2 = point(rel), to = point(rel);
        cubic(c1, c2, to);
        return;
      }
      case 'A': {
        const float rx = number(), ry = number(), phi = number();
        const bool large = flag(), sweep = flag();
        arc(rx, ry, phi, large, sweep, point(rel));
        break;
      }
      case 'Z':
        close();
        // close() adds no line within its tolerance, so the pen is put exactly on the start here.
        pen_ = start_;
        break;
      default: throw std::runtime_error(std::string("unsupported path command ") + command);
    }
    // C and S return early to keep the control that cubic() stored; the other commands clear it
    // here, so a later S does not mirror a stale one.
    last_control_ = control;
  }

  std::string_view d_;
  float scale_;
  std::size_t at_ = 0;
  Point pen_, start_;
  std::optional<Point> last_control_;
  std::vector<Quad> out_;
};

// A circle as eight arcs.
std::vector<Quad> circle_curves(float cx, float cy, float r, float scale) {
  // Two half turns, because an arc that ends where it starts does not determine a circle.
  const std::string d = "M" + std::to_string(cx + r) + " " + std::to_string(cy) + "A" + std::to_string(r) + " " +
                        std::to_string(r) + " 0 1 1 " + std::to_string(cx - r) + " " + std::to_string(cy) + "A" +
                        std::to_string(r) + " " + std::to_string(r) + " 0 1 1 " + std::to_string(cx + r) + " " +
                        std::to_string(cy) + "Z";
  return PathData(d, scale).curves(true);
}

// The reading itself: a fault throws, to the one catch below.
std::vector<Path> read_picture(std::string_view svg, float side) {
  // `side` must not be zero; with 24, x = 12 lands at 0.5.
  const float scale = 1.0f / side;
  std::vector<Path> out;
  for (std::size_t at = 0; (at = svg.find('<', at)) != std::string_view::npos; ++at) {
    const std::size_t end = svg.find('>', at);
    if (end == std::string_view::npos) throw std::runtime_error("unclosed element");
    const std::string_view element = svg.substr(at, end - at);
    const bool is_path = element.starts_with("<path "), is_circle = element.starts_with("<circle ");
    if (!is_path && !is_circle) continue;
    Path p;
    p.fill = paint(attribute(element, "fill"), 0x000000FFu);  // SVG's default fill is black
    p.stroke = paint(attribute(element, "stroke"), 0);
    // The width is in view-box units too: 1.5 in a box of 24 becomes 0.0625. SVG's default is 1.
    if (p.stroke) p.stroke_width = (attribute(element, "stroke-width") ? number_attribute(element, "stroke-width") : 1.0f) * scale;
    if (is_circle) {
      p.curves = circle_curves(number_attribute(element, "cx"), number_attribute(element, "cy"), number_attribute(element, "r"), scale);
    } else {
      const auto d = attribute(element, "d");
      if (!d) throw std::runtime_error("a path without data");
      p.curves = PathData(*d, scale).curves(p.fill != 0);
    }
    if (!p.curves.empty() && (p.fill || p.stroke)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::expected<std::vector<Path>, std::string> svg_picture_paths(std::string_view svg, float side) {
  try {
    // What std::stoul throws on a bad colour is caught here as well, with the library's text as
    // the reason.
    return read_picture(svg, side);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tarvel::icon_atlas
