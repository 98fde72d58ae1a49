// Feeds one "highlighter.element.geometry" component from a peer through the registry.
#include "ink_component_fuzz.hpp"
#include "tarvel/plugins/highlighter/register.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto descriptor = tarvel::plugin_highlighter::make_descriptor();
  return tarvel::fuzz::fuzz_ink_component(*descriptor, "highlighter.element.geometry", data, size);
}
