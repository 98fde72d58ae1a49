// libFuzzer: decode arbitrary bytes as update frames; a successful decode must
// re-encode to the input.
#include <algorithm>
#include <cstdlib>

#include "frame_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvel::core::yrs_map;
  const auto frames = decode_update_frames(std::span<const std::uint8_t>(data, size));
  if (!frames) return 0;
  const auto again = frame_bytes(*frames);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
