/*
 * Turns an animated property's loose JSON into typed tracks: one static value, or a list of
 * keyframes with easing. The four public track readers share read_track and differ only in the two
 * functions they pass it, one for a static "k" and one for a keyframe's "s". Nothing here reports
 * an error: malformed numbers become 0, unusable keyframes are dropped, and a property with none
 * left becomes a default static value.
 */
#include "tarvel/plugins/animation/lottie/tracks.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::plugin_animation::lottie {
namespace {

using nlohmann::json;

float number_or_zero(const json& v) { return v.is_number() ? static_cast<float>(v.get<double>()) : 0.0f; }

float element_or_zero(const json& array, std::size_t i) {
  return array.is_array() && i < array.size() ? number_or_zero(array[i]) : 0.0f;
}

float first_number(const json& v) {
  if (v.is_number()) return number_or_zero(v);
  if (v.is_array() && !v.empty()) return number_or_zero(v[0]);
  return 0.0f;
}

// Unlike first_number, a bare number gives 0 here: a keyframe's "s" counts only in array form.
float first_of_array(const json& v) { return v.is_array() && !v.empty() ? number_or_zero(v[0]) : 0.0f; }

Vec2 vec2_of(const json& v) {
  if (!v.is_array()) return {};
  // Short arrays are filled with zeros, so [5] reads as {5, 0}.
  return {element_or_zero(v, 0), element_or_zero(v, 1)};
}

Vec3 vec3_of(const json& v) {
  if (!v.is_array()) return {};
  return {element_or_zero(v, 0), element_or_zero(v, 1), element_or_zero(v, 2)};
}

std::vector<Vec2> point_list(const json& object, const char* key) {
  std::vector<Vec2> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const auto& e : *it) out.push_back(vec2_of(e));
  return out;
}

// Integers only: neither 1.0 nor true makes a keyframe hold.
bool is_integer_one(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 1;
  if (v.is_number_integer()) return v.get<std::int64_t>() == 1;
  return false;
}

// One element of an animated "k"; none when the element is not a usable keyframe.
template <class T, class ReadValue>
std::optional<TrackKeyframe<T>> read_keyframe(const json& e, ReadValue read_value) {
  if (!e.is_object()) return std::nullopt;
  const auto t = e.find("t");
  if (t == e.end() || !t->is_number()) return std::nullopt;
  const auto s = e.find("s");
  // A missing "s" is passed on as a null pointer, and each track type decides: scalars take 0 and
  // keep the keyframe, the others return none and lose it.
  std::optional<T> value = read_value(s == e.end() ? nullptr : &*s);
  if (!value) return std::nullopt;
  TrackKeyframe<T> key;
  key.t = number_or_zero(*t);
  key.value = std::move(*value);
  key.easing = read_keyframe_easing(e);
  if (const auto h = e.find("h"); h != e.end() && is_integer_one(*h)) {
    key.hold = true;
    // A held keyframe carries no easing, even when "i" and "o" were given.
    key.easing.reset();
  }
  return key;
}

template <class T, class ReadStatic, class ReadValue>
PropertyTrack<T> read_track(const AnimatedProperty& property, ReadStatic read_static, ReadValue read_value) {
  const json& k = property.k.get();
  // Any other value of a means animated, and then "k" has to be an array. Keyframes stay in
  // document order; they are not sorted by t.
  if (property.a == 0) return Static<T>{read_static(k)};
  if (!k.is_array()) return Static<T>{};
  Keyframes<T> frames;
  for (const auto& e : k) {
    if (auto key = read_keyframe<T>(e, read_value)) {
      if (frames.keys.empty()) frames.keys.reserve(4);
      frames.keys.push_back(std::move(*key));
    }
  }
  // Keeps a rule for users of the track: a Keyframes result has at least one key.
  if (frames.keys.empty()) return Static<T>{};
  return frames;
}

float easing_component(const json& handle, const char* key) {
  if (!handle.is_object()) return 0.0f;
  const auto it = handle.find(key);
  if (it == handle.end()) return 0.0f;
  // A handle's coordinate may be a number or an array with one entry per dimension; only the first
  // entry is used.
  return it->is_array() ? first_of_array(*it) : number_or_zero(*it);
}

}  // namespace

std::optional<KeyframeEasing> read_keyframe_easing(const json& keyframe) {
  if (!keyframe.is_object()) return std::nullopt;
  const auto i = keyframe.find("i");
  const auto o = keyframe.find("o");
  if (i == keyframe.end() || o == keyframe.end()) return std::nullopt;
  // The "o" handle comes first, then "i". Both must be present, though a malformed one merely
  // reads as zeros.
  return KeyframeEasing{easing_component(*o, "x"), easing_component(*o, "y"), easing_component(*i, "x"),
                        easing_component(*i, "y")};
}

BezierPath read_bezier_path(const json& value) {
  const json* object = nullptr;
  if (value.is_object()) {
    object = &value;
  } else if (value.is_array() && !value.empty()) {
    // A path may come wrapped in an array, in which case its first element is taken.
    object = &value[0];
  }
  BezierPath path;
  if (object == nullptr || !object->is_object()) return path;
  path.vertices = point_list(*object, "v");
  path.in_tangents = point_list(*object, "i");
  path.out_tangents = point_list(*object, "o");
  const auto c = object->find("c");
  // Only a boolean true closes the path; a number 1 leaves it open.
  path.closed = c != object->end() && c->is_boolean() && c->get<bool>();
  return path;
}

ScalarTrack read_scalar_track(const AnimatedProperty& property) {
  return read_track<float>(property, first_number, [](const json* s) -> std::optional<float> {
    return s != nullptr ? first_of_array(*s) : 0.0f;
  });
}

Vec2Track read_vec2_track(const AnimatedProperty& property) {
  return read_track<Vec2>(property, vec2_of, [](const json* s) -> std::optional<Vec2> {
    if (s == nullptr || !s->is_array()) return std::nullopt;
    return vec2_of(*s);
  });
}

Vec3Track read_vec3_track(const AnimatedProperty& property) {
  return read_track<Vec3>(property, vec3_of, [](const json* s) -> std::optional<Vec3> {
    if (s == nullptr || !s->is_array()) return std::nullopt;
    return vec3_of(*s);
  });
}

PathTrack read_path_track(const AnimatedProperty& property) {
  return read_track<BezierPath>(property, read_bezier_path, [](const json* s) -> std::optional<BezierPath> {
    if (s == nullptr || !s->is_array()) return std::nullopt;
    // An empty "s" keeps the keyframe with an empty path, whereas a missing one drops it.
    return s->empty() ? BezierPath{} : read_bezier_path((*s)[0]);
  });
}

}  // namespace tarvel::plugin_animation::lottie
