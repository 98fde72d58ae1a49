// Feeds one downloaded file's text to the Lottie reader: any input gives a document or one
// error, within the nesting budget.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/plugins/animation/lottie/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = tarvel::plugin_animation::lottie::parse_lottie_animation(text);
  if (!document && document.error().find(" at line ") == std::string::npos) __builtin_trap();
  return 0;
}
