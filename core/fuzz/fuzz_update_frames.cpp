// Decodes arbitrary bytes as update frames; a successful decode must re-encode to the input.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tarvel/core/yrs_map/wire.hpp"

namespace {

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frames = tarvel::core::yrs_map::decode_update_frames(std::span<const std::uint8_t>(data, size));
  if (!frames) return 0;
  std::vector<std::uint8_t> again;
  for (const auto& f : *frames) {
    put_be(again, 21 + f.client_event_id.size() + f.update_bytes.size(), 4);
    again.push_back(1);
    put_be(again, static_cast<std::uint64_t>(f.seq), 8);
    put_be(again, f.header_value, 4);
    put_be(again, f.client_event_id.size(), 4);
    put_be(again, f.update_bytes.size(), 4);
    again.insert(again.end(), f.client_event_id.begin(), f.client_event_id.end());
    again.insert(again.end(), f.update_bytes.begin(), f.update_bytes.end());
  }
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
