// Feeds one "freedraw.stroke" component from a peer through the registry.
#include "ink_component_fuzz.hpp"
#include "tarvel/plugins/freedraw/register.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto descriptor = tarvel::plugin_freedraw::make_descriptor();
  return tarvel::fuzz::fuzz_ink_component(*descriptor, "freedraw.stroke", data, size);
}
