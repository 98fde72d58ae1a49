/*
 * Trims a peer's presence payload to values the board can take. bounded_presence_preview checks
 * the transforms one by one and drops the bad or surplus ones, then removes a handle edit, cursor
 * or laser whose numbers are out of range. Other members pass through unchanged. When something
 * was removed, tell_cut logs it once per process.
 */
#include "tarvel/client/presence_preview.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "log_target.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::client {

using nlohmann::json;

namespace {

constexpr double kMaxF32 = std::numeric_limits<float>::max();

// The comparison is made in double, before any narrowing: 1e39 is a finite double but past the
// float range, so it fails. NaN fails as well, since it compares false.
bool finite_f32(const json& v) { return v.is_number() && std::fabs(v.get<double>()) <= kMaxF32; }

// A member that is missing, or present as a pair whose numbers are within ±`bound`.
bool pair_within(const json& object, const char* key, double bound) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  // Elements after the second are accepted unchecked.
  if (!it->is_array() || it->size() < 2) return false;
  for (std::size_t i = 0; i < 2; ++i)
    if (!(*it)[i].is_number() || !(std::fabs((*it)[i].get<double>()) <= bound)) return false;
  return true;
}

// Zero and negative sides fail, as does NaN.
bool side_within(const json& v) {
  if (!v.is_number()) return false;
  const double side = v.get<double>();
  return side > 0.0 && side <= kMaxPreviewSide;
}

bool transform_entry_within(const json& t) {
  if (!t.is_object()) return false;
  if (!pair_within(t, "position", kMaxF32) || !pair_within(t, "scale", kMaxPreviewSide)) return false;
  if (const auto r = t.find("rotation"); r != t.end() && r->is_number() && !finite_f32(*r)) return false;
  // The sides are judged only when both are numbers; then one bad side rejects the entry.
  const auto w = t.find("width"), h = t.find("height");
  if (w != t.end() && h != t.end() && w->is_number() && h->is_number() && !(side_within(*w) && side_within(*h)))
    return false;
  return true;
}

// A "cursor" or "laser" point whose numbers are finite f32.
bool point_within(const json& p) {
  if (!p.is_object()) return true;  // not a point: the board ignores it
  for (const char* key : {"x", "y"}) {
    if (const auto v = p.find(key); v != p.end() && v->is_number() && !finite_f32(*v)) return false;
  }
  return true;
}

void tell_cut() {
  static std::atomic<bool> told{false};
  // exchange returns the old value, so of several threads arriving together exactly one logs.
  if (told.exchange(true)) return;
  utils::log(utils::LogLevel::Warn, kClientLogTarget,
             "a peer's presence preview past its bounds (" + std::to_string(kMaxPreviewTransforms) +
                 " transforms, finite numbers, sides up to " + std::to_string(static_cast<int>(kMaxPreviewSide)) +
                 ") is cut; further ones are not logged");
}

}  // namespace

json bounded_presence_preview(json payload) {
  if (!payload.is_object()) return payload;
  bool cut = false;
  // Only a list of transforms is applied to the board; any other value is carried as it came.
  if (const auto list = payload.find("transforms"); list != payload.end()) {
    if (list->is_array()) {
      json kept = json::array();
      for (json& t : *list) {
        // Dropped entries do not use up the cap. A list of exactly kMaxPreviewTransforms good
        // entries is not a cut; one more entry, good or bad, sets the flag and ends the loop.
        if (kept.size() == kMaxPreviewTransforms || !transform_entry_within(t)) {
          cut = true;
          if (kept.size() == kMaxPreviewTransforms) break;
          continue;
        }
        kept.push_back(std::move(t));
      }
      *list = std::move(kept);
    }
  }
  if (const auto edit = payload.find("handle_edit"); edit != payload.end()) {
    // end() only fills the other branch; the is_object test below comes first, so position is not
    // consulted for a non-object.
    const auto position = edit->is_object() ? edit->find("position") : edit->end();
    if (edit->is_object() && position != edit->end() && !pair_within(*edit, "position", kMaxF32)) {
      // The whole edit goes, not just its position. The iterator is invalid afterwards and is not
      // used again.
      payload.erase(edit);
      cut = true;
    }
  }
  for (const char* key : {"cursor", "laser"}) {
    if (const auto p = payload.find(key); p != payload.end() && !point_within(*p)) {
      payload.erase(p);
      cut = true;
    }
  }
  if (cut) tell_cut();
  return payload;
}

}  // namespace tarvel::client
