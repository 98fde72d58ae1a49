#pragma once
// Base64 of RFC 4648: the standard alphabet with "=" padding (document updates in envelopes)
// and the URL-safe alphabet without padding (the sign-in's PKCE values).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::client {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_url_encode_unpadded(std::span<const std::uint8_t> bytes);

// Standard alphabet; the padding must be canonical (length a multiple of 4, unused bits zero).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tarvel::client
