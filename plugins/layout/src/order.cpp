/*
 * Defines the orderings used for container members: by stored order, by a sort key, and by
 * position on the canvas. The container and sorted comparisons end in the entity bits, so two
 * different entities never tie. Sort values come from each entity's LayoutSortMetadata, and text
 * is compared through lower_case.
 */
#include "tarvel/plugins/layout/order.hpp"

#include <cmath>
#include <string>

#include <unicode/ustring.h>

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_layout {

namespace {

// -1, 0 or 1; NaN is equal to every number.
int compare_numbers(double a, double b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// Values of different types are ranked by their position in the variant. Strings compare by bytes
// after lower-casing, so "Apple" and "apple" are equal, and false comes before true.
int compare_values(const LayoutSortValue& a, const LayoutSortValue& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  if (const auto* x = std::get_if<double>(&a)) return compare_numbers(*x, std::get<double>(b));
  if (const auto* x = std::get_if<std::string>(&a)) {
    const int c = lower_case(*x).compare(lower_case(std::get<std::string>(b)));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  const bool x = std::get<bool>(a), y = std::get<bool>(b);
  return x == y ? 0 : (x ? 1 : -1);
}

}  // namespace

bool compare_container_order(const MemberKey& a, const MemberKey& b) {
  if (a.order != b.order) return a.order < b.order;
  return a.entity.to_bits() < b.entity.to_bits();
}

// Compares by the sort key and falls back to container order on a tie.
bool compare_sorted_items(const LayoutSort& sort, const core::World& world, const MemberKey& a, const MemberKey& b) {
  int c = 0;
  if (sort.key == "added_to_layout") {
    c = a.order < b.order ? -1 : a.order > b.order ? 1 : 0;
  } else {
    const auto va = sort_value_for_key(world, a.entity, sort.key);
    const auto vb = sort_value_for_key(world, b.entity, sort.key);
    if (va && vb) {
      c = compare_values(*va, *vb);
    } else if (va || vb) {
      // The entity that has a value goes first. Descending order flips this too, putting entities
      // without one in front.
      c = va ? -1 : 1;
    }
  }
  if (sort.descending) c = -c;
  if (c != 0) return c < 0;
  // Reached after the sign flip, so ties keep ascending container order in both directions.
  return compare_container_order(a, b);
}

// Tops are compared exactly: an element at y 10.1 follows one at 10.0 even if it lies further
// left.
bool compare_reading_order(float ax, float ay, float bx, float by) {
  if (ay < by) return true;
  if (by < ay) return false;
  return ax < bx;
}

std::optional<LayoutSortValue> sort_value_for_key(const core::World& world, ecs::Entity e, std::string_view key) {
  const auto* meta = world.get<LayoutSortMetadata>(e);
  if (meta == nullptr) return std::nullopt;
  for (const auto& entry : meta->entries) {
    // If a key occurs more than once, the first entry wins.
    if (entry.key == key) return entry.value;
  }
  return std::nullopt;
}

// Handles plain ASCII directly and sends other text through UTF-16. If any conversion fails, the
// text is returned unchanged.
std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (unsigned char ch : text) ascii = ascii && ch < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never needs more UTF-16 units than it has bytes, so this size suffices.
  std::u16string wide(text.size() + 1, u'\0');
  std::int32_t wide_len = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()), &wide_len,
                       text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Leaves room for growth, since lower-casing can lengthen a string.
  std::u16string lower(static_cast<std::size_t>(wide_len) * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const std::int32_t lower_len = u_strToLower(reinterpret_cast<UChar*>(lower.data()),
                                              static_cast<std::int32_t>(lower.size()),
                                              reinterpret_cast<const UChar*>(wide.data()), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8.
  std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
  std::int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(lower.data()),
              lower_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Cuts the buffer down to the bytes written, dropping the terminator and spare room.
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace tarvel::plugin_layout
