#pragma once
// A 2D affine matrix (a, b, c, d, e, f): (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
// A × B applies B first.

#include <array>

namespace tarvel::plugin_pdf {

struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  std::array<double, 2> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  // The linear part only: for vectors.
  std::array<double, 2> apply_vector(double x, double y) const { return {a * x + c * y, b * x + d * y}; }
  std::array<float, 6> to_f32() const {
    return {float(a), float(b), float(c), float(d), float(e), float(f)};
  }
  friend Affine operator*(const Affine& l, const Affine& r) {
    return {l.a * r.a + l.c * r.b, l.b * r.a + l.d * r.b, l.a * r.c + l.c * r.d,
            l.b * r.c + l.d * r.d, l.a * r.e + l.c * r.f + l.e, l.b * r.e + l.d * r.f + l.f};
  }
  friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace tarvel::plugin_pdf
