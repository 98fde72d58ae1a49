/*
 * Compares two JSON trees by kind as well as value, descending through arrays and objects.
 * Integers are equal by value whether stored signed or unsigned, but an integer never equals a
 * float, so 1 and 1.0 differ at any depth.
 */
#include "tarvel/utils/json_equal.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::utils {
namespace {

bool is_integer(const nlohmann::json& v) {
  return v.is_number_integer();  // signed or unsigned
}

bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  // Signs are compared first, since reading -1 as unsigned would make it equal to
  // 18446744073709551615.
  const bool a_neg = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
  const bool b_neg = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
  if (a_neg != b_neg) return false;
  if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

}  // namespace

bool json_strict_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_strict_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      // Equal sizes let ib advance along with ia without an end check of its own.
      if (a.size() != b.size()) return false;
      // Both maps are ordered by key, so members pair up in order.
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !json_strict_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::number_float:
      // By the rules of double, 0.0 equals -0.0 and NaN differs from itself.
      return a.get<double>() == b.get<double>();
    default:
      return a == b;
  }
}

}  // namespace tarvel::utils
