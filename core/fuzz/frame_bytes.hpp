#pragma once
// Update frames laid end to end as the service sends them: what the frame
// decoder must give back, and what the fuzz seeds start from.
#include <cstdint>
#include <span>
#include <vector>

#include "tarvel/core/yrs_map/wire.hpp"

namespace tarvel::core::yrs_map {

inline void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::vector<std::uint8_t> frame_bytes(std::span<const UpdateFrame> frames) {
  std::vector<std::uint8_t> out;
  for (const auto& f : frames) {
    put_be(out, 21 + f.client_event_id.size() + f.update_bytes.size(), 4);
    out.push_back(1);
    put_be(out, static_cast<std::uint64_t>(f.seq), 8);
    put_be(out, f.header_value, 4);
    put_be(out, f.client_event_id.size(), 4);
    put_be(out, f.update_bytes.size(), 4);
    out.insert(out.end(), f.client_event_id.begin(), f.client_event_id.end());
    out.insert(out.end(), f.update_bytes.begin(), f.update_bytes.end());
  }
  return out;
}

}  // namespace tarvel::core::yrs_map
