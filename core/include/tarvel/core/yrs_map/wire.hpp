#pragma once
// Binary update frames sent by the service: a buffer is frames laid end to end, each a
// big-endian u32 body length followed by a version-1 update envelope:
//   version (1) | seq (u64) | header_value (u32) | g (u32) | n (u32) | client_event_id (g) | update (n)

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tarvel::core::yrs_map {

struct UpdateFrame {
  std::string client_event_id;           // UTF-8
  std::vector<std::uint8_t> update_bytes;  // a Yjs v1 update
  std::int64_t seq = 0;                  // compared as signed by every consumer
  std::uint32_t header_value = 0;

  friend bool operator==(const UpdateFrame&, const UpdateFrame&) = default;
};

// All or nothing: every frame in buffer order, or the first error:
// "truncated frame length", "truncated frame body", "invalid update envelope version/length",
// "update envelope length mismatch", "client_event_id is not UTF-8".
std::expected<std::vector<UpdateFrame>, std::string> decode_update_frames(std::span<const std::uint8_t> buffer);

}  // namespace tarvel::core::yrs_map
