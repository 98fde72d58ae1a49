#pragma once
// Web addresses that leave the board for the browser or a web view: only http(s)
// passes, serialised in one normal form, and the video site's embed links are
// rewritten into the forms its player and watch page expect.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::desktop::board {

// Trimmed, parsed and serialised (scheme and host lower case, a default port dropped, an
// empty path as "/"); none for a parse error or a scheme other than http and https.
std::optional<std::string> parse_http_url(std::string_view text);

// The pages an embedded web view may open: exactly "about:blank", or what `parse_http_url` accepts.
bool is_allowed_navigation_url(std::string_view text);

// An embed link of the video site becomes its https watch page on www with "v" = the video
// id; other accepted URLs come back serialised. None where `parse_http_url` gives none, or
// for an embed path without an id segment.
std::optional<std::string> canonical_youtube_watch_url(std::string_view text);

// The asset base's origin: scheme "://" host, with ":" port when not the scheme's default;
// none without an http(s) asset base.
std::optional<std::string> asset_base_origin();
std::optional<std::string> origin_of(std::string_view base);
// The origin followed by "/".
std::optional<std::string> asset_base_origin_slash();

// A non-negative integer, however it was stored (parsed text gives unsigned, built values signed).
std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value);

// The number as a 32-bit float when it is a number whose 32-bit value is finite.
std::optional<float> json_finite_f32(const nlohmann::json& value);

// The URL a web view loads for an embed: the video site's four embed hosts with an
// "/embed/" path move to its main www host and get autoplay, playsinline and, with an
// origin, origin and widget_referrer; anything else is only serialised. None for a parse
// error or a scheme other than http and https.
std::optional<std::string> embed_player_url(std::string_view candidate, const std::optional<std::string>& origin);

}  // namespace tarvel::desktop::board
