// The buffered stage: shape records and their properties read from JSON trees.
#include <bitset>
#include <limits>
#include <utility>

#include "buffered.hpp"
#include "record_tables.hpp"
#include "tarvel/plugins/animation/lottie/reader.hpp"
#include "tarvel/utils/json_reader.hpp"

namespace tarvel::plugin_animation::lottie {
namespace detail {
namespace {

using nlohmann::json;


// Reads the fields of one tree value; the value is consumed.
class TreeFields {
 public:
  // Holds only a pointer, so the tree value must outlive this reader. `repeats` changes the
  // outcome in any() alone; elsewhere it is just passed down.
  TreeFields(json& value, bool repeats) : v_(&value), repeats_(repeats) {}

  // Moves the string out of the tree, so a value can be read only once.
  Status text(std::string& out) {
    if (!v_->is_string()) return fail(utils::invalid_type(*v_, "a string"));
    out = std::move(v_->get_ref<std::string&>());
    return {};
  }
  // JSON null leaves the optional empty, as if the key were absent; other values must be strings.
  Status opt_text(std::optional<std::string>& out) {
    if (v_->is_null()) return out.reset(), Status{};
    return text(out.emplace());
  }
  Status i32(std::int32_t& out) { return integer(out, "i32"); }
  Status opt_i32(std::optional<std::int32_t>& out) {
    if (v_->is_null()) return out.reset(), Status{};
    return i32(out.emplace());
  }
  Status f32(float& out) {
    // Whole numbers pass too, so 5 reads as 5.0f, but the string "5" is refused.
    if (!v_->is_number()) return fail(utils::invalid_type(*v_, "f32"));
    out = static_cast<float>(v_->get<double>());
    return {};
  }
  Status any(utils::JsonBox& out) {
    // The tree is stored raw, with no record reader to notice marked keys in it, so repeats are
    // resolved first.
    if (repeats_) settle_repeats(*v_);
    out = utils::JsonBox(std::move(*v_));
    return {};
  }
  Status opt_property(OptionalProperty& out) {
    if (v_->is_null()) return out.reset(), Status{};
    return record(out.emplace());
  }
  // Appends to `out` and stops at the first bad element; the shapes read before it stay in `out`.
  Status shapes(std::vector<LottieShape>& out) {
    if (!v_->is_array()) return fail(utils::invalid_type(*v_, "a sequence"));
    for (json& element : v_->get_ref<json::array_t&>()) {
      auto shape = read_item(element);
      if (!shape) return std::unexpected(std::move(shape.error()));
      out.push_back(std::move(*shape));
    }
    return {};
  }
  Status dashes(std::optional<std::vector<DashItem>>& out) {
    if (v_->is_null()) return out.reset(), Status{};
    if (!v_->is_array()) return fail(utils::invalid_type(*v_, "a sequence"));
    // An empty JSON list gives an engaged, empty vector, which differs from the null case above.
    auto& list = out.emplace();
    for (json& element : v_->get_ref<json::array_t&>()) {
      TreeFields one(element, repeats_);
      if (auto r = one.record(list.emplace_back()); !r) return r;
    }
    return {};
  }

  // Fills `out` from an object, matched by key, or from an array, matched by position in the field
  // table. It returns at the first error, so `out` may then be partly filled.
  template <class Rec>
  Status record(Rec& out) {
    using R = Record<Rec>;
    static constexpr auto kFields = R::template fields<TreeFields>();
    json& v = *v_;
    if (v.is_object()) {
      std::bitset<32> seen;
      // The object is a sorted map and 0xFF sorts after the other bytes, so plain keys come first
      // and marked ones last. Fields are therefore read in key order, not document order, which
      // decides the error reported when several apply.
      for (auto& [key, value] : v.get_ref<json::object_t&>()) {
        std::string_view k = key;
        const bool repeat = k.starts_with(kRepeatMark);
        if (repeat) k.remove_prefix(kRepeatMark.size());
        const int i = field_index(kFields, k);
        // Unknown keys are skipped even when repeated, so this test has to come before the
        // duplicate check.
        if (i < 0) continue;
        // A mark alone proves the key occurred twice, since the first occurrence sits under the
        // plain key.
        if (repeat || seen[i]) return fail(duplicate_field(kFields[i].key));
        seen.set(i);
        TreeFields field(value, repeats_);
        if (auto r = kFields[i].read(field, out); !r) return r;
      }
      // Defaulted and optional fields may be missing; they keep the value the record was
      // constructed with.
      for (std::size_t i = 0; i < kFields.size(); ++i)
        if (!seen[i] && kFields[i].need == Need::required) return fail(utils::missing_field(kFields[i].key));
      return {};
    }
    if (v.is_array()) {
      auto& elements = v.get_ref<json::array_t&>();
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        // A short array passes only if the remaining fields are all defaulted. For ShapePath (nm,
        // ks, d), two elements are enough because d has a default, while one element fails with
        // length 1, the position of ks. Optional fields count as lacking a default here, so a
        // ShapeRect array needs its fourth element, though that may be null.
        if (i >= elements.size()) {
          const int m = first_without_default(kFields, i);
          if (m >= 0) return fail(utils::invalid_length(static_cast<std::size_t>(m), R::array));
          return {};
        }
        TreeFields field(elements[i], repeats_);
        if (auto r = kFields[i].read(field, out); !r) return r;
      }
      if (elements.size() > kFields.size()) return fail(utils::invalid_length(elements.size(), R::array));
      return {};
    }
    return fail(utils::invalid_type(v, R::name));
  }

  // One item of a group's "it": besides a tag string, a non-negative integer picks by number.
  std::expected<LottieShape, std::string> read_item(json& v) {
    std::size_t tag = 0;
    if (v.is_object()) {
      auto& members = v.get_ref<json::object_t&>();
      // The marked key is checked here because "ty" is in no shape table, so record() would skip
      // its repeat silently.
      if (members.contains(std::string(kRepeatMark) + "ty")) return std::unexpected(duplicate_field("ty"));
      const auto it = members.find("ty");
      if (it == members.end()) return std::unexpected(utils::missing_field("ty"));
      auto t = item_tag(it->second);
      if (!t) return std::unexpected(std::move(t.error()));
      tag = *t;
      members.erase(it);
    } else if (v.is_array()) {
      auto& elements = v.get_ref<json::array_t&>();
      if (elements.empty()) return std::unexpected(utils::missing_field("ty"));
      auto t = item_tag(elements.front());
      if (!t) return std::unexpected(std::move(t.error()));
      tag = *t;
      // Dropping the tag shifts the rest down, so that element 0 lines up with the first field of
      // the record table.
      elements.erase(elements.begin());
    } else {
      return std::unexpected(utils::invalid_type(v, "internally tagged enum LottieShape"));
    }
    return read_buffered_shape(tag, v, repeats_);
  }

 private:
  template <class T>
  Status integer(T& out, std::string_view name) {
    // The unsigned case goes first because is_number_integer() is also true for unsigned values,
    // and a large one would not fit the int64 read below. For i32, 3000000000 exceeds 2147483647
    // and is an invalid value, while 1.0 is a float and falls through to invalid type.
    if (v_->is_number_unsigned()) {
      const auto u = v_->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(utils::invalid_value(*v_, name));
      out = static_cast<T>(u);
      return {};
    }
    if (v_->is_number_integer()) {
      const auto i = v_->get<std::int64_t>();
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return fail(utils::invalid_value(*v_, name));
      out = static_cast<T>(i);
      return {};
    }
    return fail(utils::invalid_type(*v_, name));
  }

  static std::expected<std::size_t, std::string> item_tag(const json& t) {
    if (t.is_string()) return shape_tag_from_str(t.get_ref<const std::string&>());
    // Numbers from 14 up collapse to 14, the unknown kind; 6 picks the same shape as "st".
    // Negative numbers are not unsigned and fail below.
    if (t.is_number_unsigned()) return std::min<std::uint64_t>(t.get<std::uint64_t>(), 14);
    return std::unexpected(utils::invalid_type(t, "variant identifier"));
  }

  json* v_;
  bool repeats_;
};

template <std::size_t I>
std::expected<LottieShape, std::string> read_alternative(json& rest, bool repeats) {
  std::variant_alternative_t<I, ShapeVariant> record;
  TreeFields fields(rest, repeats);
  if (auto r = fields.record(record); !r) return std::unexpected(std::move(r.error()));
  return LottieShape{ShapeVariant(std::in_place_index<I>, std::move(record))};
}

template <std::size_t... I>
constexpr auto alternative_readers(std::index_sequence<I...>) {
  return std::array{&read_alternative<I>...};
}

// Entry point for a tree that comes without repeat marks, hence the false.
template <class Rec>
std::expected<Rec, std::string> read_record(json& value) {
  Rec record;
  TreeFields fields(value, false);
  if (auto r = fields.record(record); !r) return std::unexpected(std::move(r.error()));
  return record;
}

}  // namespace

void settle_repeats(json& value) {
  if (value.is_array()) {
    for (json& element : value.get_ref<json::array_t&>()) settle_repeats(element);
    return;
  }
  if (!value.is_object()) return;
  auto& members = value.get_ref<json::object_t&>();
  // Marked keys sort last, so the plain key has been visited by the time its repeat replaces it: a
  // plain "s" of 1 and a marked "s" of 2 leave a single "s" of 2. Inserting into the map does not
  // invalidate `it`.
  for (auto it = members.begin(); it != members.end();) {
    if (!std::string_view(it->first).starts_with(kRepeatMark)) {
      settle_repeats(it->second);
      ++it;
      continue;
    }
    json last = std::move(it->second);
    // The plain key lies behind the iterator and won't be visited again, so nested repeats are
    // settled before the value goes in.
    settle_repeats(last);
    members.insert_or_assign(it->first.substr(kRepeatMark.size()), std::move(last));
    it = members.erase(it);
  }
}

std::expected<LottieShape, std::string> read_buffered_shape(std::size_t tag, json& rest, bool repeats) {
  // One reader for each of tags 0 to 13; 14 and above fall through to the unknown kind.
  static constexpr auto kReaders = alternative_readers(std::make_index_sequence<14>{});
  if (tag < kReaders.size()) return kReaders[tag](rest, repeats);
  // An unknown kind drops its members unread; in the array form it may hold nothing but the tag.
  if (rest.is_array() && !rest.empty())
    return std::unexpected(utils::invalid_length(rest.size(), utils::elements_in_sequence(0)));
  return LottieShape{UnknownShape{}};
}

}  // namespace detail

// The position in this list is the tag number used to index the reader table and ShapeVariant, so
// entries can't be reordered on their own. Unlisted names give 14.
std::size_t shape_tag_from_str(std::string_view tag) {
  static constexpr std::string_view kTags[] = {"gr", "sh", "rc", "el", "sr", "fl", "st",
                                               "gf", "gs", "tr", "tm", "rp", "mm", "rd"};
  for (std::size_t i = 0; i < std::size(kTags); ++i)
    if (kTags[i] == tag) return i;
  return 14;
}

std::expected<AnimatedProperty, std::string> read_animated_property(nlohmann::json value) {
  return detail::read_record<AnimatedProperty>(value);
}

std::expected<LottieShape, std::string> read_shape_item(nlohmann::json value) {
  std::vector<LottieShape> one;
  // Wrapping the value in a one-element array reuses the shapes() path with its tag handling.
  // Success therefore leaves exactly one entry, which makes front() below valid.
  nlohmann::json list = nlohmann::json::array({std::move(value)});
  detail::TreeFields fields(list, false);
  if (auto r = fields.shapes(one); !r) return std::unexpected(std::move(r.error()));
  return std::move(one.front());
}

std::expected<std::vector<LottieShape>, std::string> read_shape_items(nlohmann::json value) {
  std::vector<LottieShape> out;
  detail::TreeFields fields(value, false);
  if (auto r = fields.shapes(out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// These take the members without the tag: an array form starts at the record's first field, and a
// "ty" key in an object is ignored as unknown. `rest` is by value because reading consumes it.
#define LOTTIE_READ_RECORD(name, Type) \
  std::expected<Type, std::string> name(nlohmann::json rest) { return detail::read_record<Type>(rest); }
LOTTIE_READ_RECORD(read_shape_group, ShapeGroup)
LOTTIE_READ_RECORD(read_shape_path, ShapePath)
LOTTIE_READ_RECORD(read_shape_rect, ShapeRect)
LOTTIE_READ_RECORD(read_shape_ellipse, ShapeEllipse)
LOTTIE_READ_RECORD(read_shape_polystar, ShapePolystar)
LOTTIE_READ_RECORD(read_shape_fill, ShapeFill)
LOTTIE_READ_RECORD(read_shape_stroke, ShapeStroke)
LOTTIE_READ_RECORD(read_shape_gradient_fill, ShapeGradientFill)
LOTTIE_READ_RECORD(read_shape_gradient_stroke, ShapeGradientStroke)
LOTTIE_READ_RECORD(read_shape_transform, ShapeTransform)
LOTTIE_READ_RECORD(read_shape_trim, ShapeTrim)
LOTTIE_READ_RECORD(read_shape_repeater, ShapeRepeater)
LOTTIE_READ_RECORD(read_shape_merge, ShapeMerge)
LOTTIE_READ_RECORD(read_shape_round_corners, ShapeRoundCorners)
#undef LOTTIE_READ_RECORD

}  // namespace tarvel::plugin_animation::lottie
