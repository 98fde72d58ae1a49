/*
 * Parses the SVG transform and path mini-languages into an Affine and a list of PathSegment. Path
 * text is first cut into command and number tokens, then a loop tracks the current point and turns
 * relative, shorthand and implicit commands into absolute segments. Both parsers report no errors:
 * they stop at text they cannot use and return what they have built so far. Since oversized
 * numbers read as infinities, callers check the segments with path_segments_finite before doing
 * geometry on them.
 */
#include "tarvel/plugins/pdf/document/path_data.hpp"

#include <cmath>
#include <numbers>

#include "document/numbers.hpp"

namespace tarvel::plugin_pdf {

namespace {

using detail::parse_number_exact;

// The numbers of one transform item; only the first six are ever read.
struct ItemNumbers {
  // Indexing is unchecked, so an index must stay below six as well as below size().
  std::array<double, 6> v{};
  // Goes on counting past six although later values are not stored, so size() tells how many
  // numbers the item had.
  std::size_t count = 0;
  std::size_t size() const { return count; }
  double operator[](std::size_t i) const { return v[i]; }
  void push_back(double x) {
    if (count < v.size()) v[count] = x;
    ++count;
  }
};

// Missing arguments take the fallback given at each use. Unknown names give a default Affine, the
// same value parse_svg_transform starts from.
Affine transform_item(std::string_view name, const ItemNumbers& n) {
  auto at = [&](std::size_t i, double fallback) { return i < n.size() ? n[i] : fallback; };
  if (name == "translate") return Affine::translate(at(0, 0), at(1, 0));
  if (name == "scale") {
    const double sx = at(0, 1);
    // One argument scales both axes: scale(2) is scale(2, 2).
    return {sx, 0, 0, at(1, sx), 0, 0};
  }
  if (name == "rotate") {
    const double t = at(0, 0) * std::numbers::pi;
    const double theta = t / 180.0;
    const double cs = std::cos(theta), sn = std::sin(theta);
    if (n.size() < 3) return {cs, sn, -sn, cs, 0, 0};
    const double cx = n[1], cy = n[2];
    // Rotation about (cx, cy), with the moves to the origin and back folded into the last two
    // terms. For rotate(90, 10, 0) they are 10 and -10, which maps (10, 0) onto itself.
    return {cs, sn, -sn, cs, cx - cs * cx + sn * cy, cy - sn * cx - cs * cy};
  }
  if (name == "matrix") {
    // Extra numbers are ignored, but a matrix with fewer than six has no usable meaning and leaves
    // the transform unchanged.
    if (n.size() < 6) return {};
    return {n[0], n[1], n[2], n[3], n[4], n[5]};
  }
  if (name == "skewX") return {1, 0, std::tan(at(0, 0) * std::numbers::pi / 180.0), 1, 0, 0};
  if (name == "skewY") return {1, std::tan(at(0, 0) * std::numbers::pi / 180.0), 0, 1, 0, 0};
  return {};
}

struct Token {
  bool is_command;
  char command;
  double number;
};

// Numbers need no separator between them: a second point or a new sign starts the next one, so
// "1.5.5-2" gives 1.5, 0.5 and -2. Letters become commands here without a check;
// parse_svg_path_data stops at those it does not know.
std::vector<Token> path_tokens(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',') {
      ++i;
      continue;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out.push_back({true, c, 0});
      ++i;
      continue;
    }
    std::size_t j = i;
    if (s[j] == '+' || s[j] == '-') ++j;
    bool dot = false;
    while (j < s.size() && (digit(s[j]) || (s[j] == '.' && !dot))) {
      if (s[j] == '.') dot = true;
      ++j;
    }
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
      ++j;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      while (j < s.size() && digit(s[j])) ++j;
    }
    // No character was taken, so this one can start neither a number nor a command. Stepping over
    // it keeps the loop moving.
    if (j == i) {
      ++i;
      continue;
    }
    // Text such as a lone sign gets this far but is no number, and is dropped without a token.
    if (auto v = parse_number_exact<double>(s.substr(i, j - i))) out.push_back({false, 0, *v});
    i = j;
  }
  return out;
}

// How many numbers one use of a command takes. Close never gets here, as the parser handles it
// first, so -1 means an unknown letter and ends the parse.
int arity(char command) {
  switch (command) {
    case 'M': case 'm': case 'L': case 'l': case 'T': case 't': return 2;
    case 'H': case 'h': case 'V': case 'v': return 1;
    case 'C': case 'c': return 6;
    case 'S': case 's': case 'Q': case 'q': return 4;
    case 'A': case 'a': return 7;
    default: return -1;
  }
}

// Positions are summed in double and narrowed only on output, so long runs of relative steps do
// not pile up float rounding.
Point f32(double x, double y) { return {float(x), float(y)}; }

}  // namespace

// Each item multiplies on the right of the result so far, which keeps the written order. An item
// without its closing bracket is ignored along with all that follows, and the items before it
// still count.
Affine parse_svg_transform(std::string_view text) {
  Affine result;
  std::size_t pos = 0;
  while (true) {
    while (pos < text.size() && (detail::is_xml_space(text[pos]) || text[pos] == ',')) ++pos;
    if (pos >= text.size()) return result;
    // Items are a few characters long: a plain scan beats a call to memchr.
    std::size_t open = pos;
    while (open < text.size() && text[open] != '(') ++open;
    if (open >= text.size()) return result;
    const auto name = detail::trim(text.substr(pos, open - pos));
    ItemNumbers numbers;
    const std::size_t close =
        open + 1 + detail::for_each_double_before(text.substr(open + 1), ')', [&](double v) { numbers.push_back(v); });
    // The scan returns the length of the remaining text when it finds no bracket, which puts close
    // exactly at text.size().
    if (close >= text.size()) return result;
    result = result * transform_item(name, numbers);
    pos = close + 1;
  }
}

std::vector<PathSegment> parse_svg_path_data(std::string_view text) {
  const auto tokens = path_tokens(text);
  std::vector<PathSegment> out;
  char command = 0, previous = 0;
  double cx = 0, cy = 0, sx = 0, sy = 0;      // current point, subpath start
  double lcx = 0, lcy = 0, lqx = 0, lqy = 0;  // last cubic and quadratic controls
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].is_command) {
      command = tokens[i].command;
      ++i;
      if (command == 'Z' || command == 'z') {
        out.push_back(Close{});
        // Closing moves the current point back to the start of the subpath, which later relative
        // commands build on.
        cx = sx;
        cy = sy;
        previous = 'Z';
        continue;
      }
    } else {
      // A bare number repeats the previous command, which is impossible before the first command
      // or after a close.
      if (command == 0 || command == 'Z' || command == 'z') break;
      // Further pairs after a moveto are linetos: "M0 0 5 5" is a move followed by a line.
      if (command == 'M') command = 'L';
      if (command == 'm') command = 'l';
    }
    const int n = arity(command);
    // Checked before reading, so the loop below stays inside the tokens and a command short of
    // numbers ends the parse.
    if (n < 0 || i + std::size_t(n) > tokens.size()) break;
    double v[7];
    bool numbers = true;
    for (int k = 0; k < n; ++k) {
      if (tokens[i + k].is_command) numbers = false;
      v[k] = tokens[i + k].number;
    }
    if (!numbers) break;
    i += std::size_t(n);
    // Lowercase letters follow uppercase ones in ASCII, so this test picks out the relative
    // commands.
    const bool rel = command >= 'a';
    const double ox = rel ? cx : 0, oy = rel ? cy : 0;
    switch (command) {
      case 'M': case 'm':
        cx = sx = v[0] + ox;
        cy = sy = v[1] + oy;
        out.push_back(MoveTo{f32(cx, cy)});
        break;
      case 'L': case 'l':
        cx = v[0] + ox;
        cy = v[1] + oy;
        out.push_back(LineTo{f32(cx, cy)});
        break;
      case 'H': case 'h':
        cx = v[0] + ox;
        out.push_back(LineTo{f32(cx, cy)});
        break;
      case 'V': case 'v':
        cy = v[0] + oy;
        out.push_back(LineTo{f32(cx, cy)});
        break;
      case 'C': case 'c':
        lcx = v[2] + ox;
        lcy = v[3] + oy;
        out.push_back(CubicTo{f32(v[0] + ox, v[1] + oy), f32(lcx, lcy), f32(v[4] + ox, v[5] + oy)});
        cx = v[4] + ox;
        cy = v[5] + oy;
        break;
      case 'S': case 's': {
        // The first control point mirrors the last cubic control about the current point: at (10,
        // 0) with control (8, 4) it is (12, -4). After any other kind of command it is the current
        // point itself. It must be computed before lcx and lcy are overwritten.
        const bool reflect = previous == 'C' || previous == 'c' || previous == 'S' || previous == 's';
        const double c1x = reflect ? 2 * cx - lcx : cx, c1y = reflect ? 2 * cy - lcy : cy;
        lcx = v[0] + ox;
        lcy = v[1] + oy;
        out.push_back(CubicTo{f32(c1x, c1y), f32(lcx, lcy), f32(v[2] + ox, v[3] + oy)});
        cx = v[2] + ox;
        cy = v[3] + oy;
        break;
      }
      case 'Q': case 'q':
        lqx = v[0] + ox;
        lqy = v[1] + oy;
        out.push_back(QuadTo{f32(lqx, lqy), f32(v[2] + ox, v[3] + oy)});
        cx = v[2] + ox;
        cy = v[3] + oy;
        break;
      case 'T': case 't': {
        const bool reflect = previous == 'Q' || previous == 'q' || previous == 'T' || previous == 't';
        // The mirrored control is stored back, so each T in a chain reflects the one before it.
        lqx = reflect ? 2 * cx - lqx : cx;
        lqy = reflect ? 2 * cy - lqy : cy;
        out.push_back(QuadTo{f32(lqx, lqy), f32(v[0] + ox, v[1] + oy)});
        cx = v[0] + ox;
        cy = v[1] + oy;
        break;
      }
      case 'A': case 'a':
        // Arcs are drawn as straight lines to their end points.
        cx = v[5] + ox;
        cy = v[6] + oy;
        out.push_back(LineTo{f32(cx, cy)});
        break;
    }
    previous = command;
  }
  return out;
}

// Tells whether all coordinates can be used. One number like 1e999 is read as an infinity, and
// relative commands would carry it into the points that follow.
bool path_segments_finite(const std::vector<PathSegment>& segments) {
  auto ok = [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  for (const auto& s : segments) {
    const bool fine = std::visit(
        [&](const auto& seg) {
          using S = std::decay_t<decltype(seg)>;
          if constexpr (std::is_same_v<S, Close>) return true;
          else if constexpr (std::is_same_v<S, CubicTo>) return ok(seg.c1) && ok(seg.c2) && ok(seg.p);
          else if constexpr (std::is_same_v<S, QuadTo>) return ok(seg.c) && ok(seg.p);
          else return ok(seg.p);
        },
        s);
    if (!fine) return false;
  }
  return true;
}

// Takes the first four corners of a path, mapped by the transform: "M0 0H10V5H0Z" gives (0,0),
// (10,0), (10,5), (0,5). Curves and closes are passed over, anything after the fourth corner is
// not looked at, and fewer than four give no quad.
std::optional<ClipQuad> clip_quad_from_path(std::string_view d, const Affine& transform) {
  ClipQuad quad{};
  std::size_t kept = 0;
  for (const auto& s : parse_svg_path_data(d)) {
    Point p;
    if (const auto* m = std::get_if<MoveTo>(&s)) p = m->p;
    else if (const auto* l = std::get_if<LineTo>(&s)) p = l->p;
    else continue;
    const auto q = transform.apply(p.x, p.y);
    const Point mapped = f32(q[0], q[1]);
    // Drops a point that repeats the corner before it. The distance is measured after the
    // transform, and only against the last kept corner.
    if (kept > 0 && std::abs(mapped.x - quad[kept - 1].x) <= 0.0001f && std::abs(mapped.y - quad[kept - 1].y) <= 0.0001f)
      continue;
    quad[kept++] = mapped;
    if (kept == 4) return quad;
  }
  return std::nullopt;
}

}  // namespace tarvel::plugin_pdf
