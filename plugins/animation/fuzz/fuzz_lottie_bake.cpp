// A downloaded file taken as far as the CPU goes: read, converted, and its first frames baked
// within small budgets. Any input ends in a document, an error or a refused bake, never a hang.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/plugins/animation/lottie/reader.hpp"
#include "tarvel/plugins/animation/renderer_sdf/composition_bake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvel::plugin_animation;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = lottie::parse_lottie_animation(text);
  if (!document) return 0;
  auto prepared = lottie::prepare_animation(*document);
  if (!(std::isfinite(prepared.width) && std::isfinite(prepared.height) && prepared.width > 0 && prepared.height > 0)) return 0;
  // The first few frames only, as the fuzzer's time is better spent on variety.
  const std::int32_t i0 = renderer_sdf::integer_frame(prepared.in_point);
  if (renderer_sdf::integer_frame(prepared.out_point) - std::int64_t{i0} > 4) prepared.out_point = static_cast<float>(i0 + 4);
  renderer_sdf::CompositionLimits limits;
  limits.max_texels = 1 << 16;
  limits.max_layer_visits = 20000;
  auto baked = renderer_sdf::bake_composition_arrays(prepared, limits);
  if (baked && (baked->paths.size() * 3 > limits.max_texels + 3 || baked->curves.size() > limits.max_texels + 1)) __builtin_trap();
  return 0;
}
