/*
 * Splits a buffer of length-prefixed update frames into records holding an event id, a sequence
 * number, a header value and the update bytes. Decoding is all or nothing: the first bad frame
 * returns an error and drops the frames before it.
 */
#include "tarvel/core/yrs_map/wire.hpp"

#include <string_view>

#include "tarvel/utils/utf8.hpp"

namespace tarvel::core::yrs_map {
namespace {

// Version byte, 8-byte seq, 4-byte header value and two 4-byte lengths: 1 + 8 + 4 + 4 + 4 = 21.
constexpr std::size_t kHeader = 21;

// Big-endian: bytes 01 02 give 258. The caller must have checked that the bytes exist.
std::uint64_t read_be(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::expected<std::vector<UpdateFrame>, std::string> decode_update_frames(std::span<const std::uint8_t> buffer) {
  std::vector<UpdateFrame> frames;
  std::size_t pos = 0;
  while (pos < buffer.size()) {
    const std::size_t remaining = buffer.size() - pos;
    if (remaining < 4) return std::unexpected("truncated frame length");
    const std::uint64_t len = read_be(buffer.data() + pos, 4);
    pos += 4;
    // Subtracting keeps pos + len from overflowing.
    if (buffer.size() - pos < len) return std::unexpected("truncated frame body");
    const std::uint8_t* body = buffer.data() + pos;
    pos += static_cast<std::size_t>(len);

    // The length test comes first so that an empty body is never read.
    if (len < kHeader || body[0] != 1) return std::unexpected("invalid update envelope version/length");
    const std::uint64_t g = read_be(body + 13, 4);
    const std::uint64_t n = read_be(body + 17, 4);
    // 64-bit sum: two lengths near 2^32 cannot wrap into a match.
    if (len != kHeader + g + n) return std::unexpected("update envelope length mismatch");
    const std::string_view id(reinterpret_cast<const char*>(body + kHeader), static_cast<std::size_t>(g));
    if (utils::validate_utf8(id)) return std::unexpected("client_event_id is not UTF-8");

    UpdateFrame frame;
    frame.client_event_id.assign(id);
    frame.update_bytes.assign(body + kHeader + g, body + kHeader + g + n);
    frame.seq = static_cast<std::int64_t>(read_be(body + 1, 8));
    frame.header_value = static_cast<std::uint32_t>(read_be(body + 9, 4));
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace tarvel::core::yrs_map
