// A peer's presence preview payload as JSON text, through the reader that bounds it: what it
// keeps stays within its bounds, and reading it again changes nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/presence_preview.hpp"

namespace {

using nlohmann::json;
using tarvel::client::kMaxPreviewSide;

bool pair_within(const json& t, const char* key, double bound) {
  const auto it = t.find(key);
  if (it == t.end()) return true;
  return it->is_array() && it->size() >= 2 && (*it)[0].is_number() && (*it)[1].is_number() &&
         std::fabs((*it)[0].get<double>()) <= bound && std::fabs((*it)[1].get<double>()) <= bound;
}

void check(const json& bounded) {
  if (!bounded.is_object()) return;
  constexpr double kMaxF32 = std::numeric_limits<float>::max();
  // A value that is no list is carried as it came (the board applies only lists).
  if (const auto list = bounded.find("transforms"); list != bounded.end() && list->is_array()) {
    if (list->size() > tarvel::client::kMaxPreviewTransforms) std::abort();
    for (const json& t : *list) {
      if (!t.is_object() || !pair_within(t, "position", kMaxF32) || !pair_within(t, "scale", kMaxPreviewSide)) std::abort();
      const auto w = t.find("width"), h = t.find("height");
      if (w != t.end() && h != t.end() && w->is_number() && h->is_number()) {
        for (const double side : {w->get<double>(), h->get<double>()})
          if (!(side > 0 && side <= kMaxPreviewSide)) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json payload = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return 0;
  const json bounded = tarvel::client::bounded_presence_preview(std::move(payload));
  check(bounded);
  if (tarvel::client::bounded_presence_preview(bounded) != bounded) std::abort();
  return 0;
}
