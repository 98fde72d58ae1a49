/*
 * Checks and rewrites web addresses for the board, and reads JSON numbers within a target type's
 * range. Addresses pass through web_url, which trims, parses and normalises them or gives nothing,
 * and leave through one serialiser or as a bare origin, so spellings that differ in host case or
 * default port come out equal. The two video functions go opposite ways: one turns an embed
 * address into a watch page, the other adds player parameters to an embed address. A valid address
 * that is not an embed one is returned normalised, not refused.
 */
#include "tarvel/desktop/board/web_urls.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <limits>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include "tarvel/utils/json.hpp"

#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop::board {

namespace {

namespace urls = boost::urls;

constexpr std::string_view kVideoHost = "youtube.com";
constexpr std::string_view kVideoWatchHost = "www.youtube.com";
constexpr std::array<std::string_view, 4> kVideoEmbedHosts{"youtube.com", "www.youtube.com", "youtube-nocookie.com",
                                                           "www.youtube-nocookie.com"};

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For " ab " the first kept index is 1 and the last 2, so the length is 2 - 1 + 1 = 2. Since a
  // first was found, a last exists too.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 become where char is signed.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An absolute http(s) URL with a host, scheme and host lower case and a default port dropped.
std::optional<urls::url> web_url(std::string_view text) {
  auto parsed = urls::parse_uri(trim(text));
  if (!parsed) return std::nullopt;
  // An owning copy: the parse result only views the caller's text, which may be gone when the
  // returned address is used.
  urls::url url(*parsed);
  url.normalize_scheme();
  const auto scheme = url.scheme_id();
  if (scheme != urls::scheme::http && scheme != urls::scheme::https) return std::nullopt;
  if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
  url.set_encoded_host(lower(std::string_view(url.encoded_host())));
  // A bare ":" and https with 443 lose the port; http with 443 keeps it.
  if (url.has_port() && (url.port().empty() || url.port_number() == urls::default_port(scheme))) url.remove_port();
  return url;
}

void append(std::string& out, urls::pct_string_view part) { out.append(part.data(), part.size()); }

// The one serialised form: an empty path is written as "/".
std::string serialise(const urls::url_view& url) {
  std::string out(url.scheme());
  out.append("://");
  if (url.has_userinfo()) {
    append(out, url.encoded_userinfo());
    out.push_back('@');
  }
  append(out, url.encoded_host());
  if (url.has_port()) {
    out.push_back(':');
    out.append(url.port().data(), url.port().size());
  }
  if (url.encoded_path().empty()) out.push_back('/');
  else append(out, url.encoded_path());
  if (url.has_query()) {
    out.push_back('?');
    append(out, url.encoded_query());
  }
  if (url.has_fragment()) {
    out.push_back('#');
    append(out, url.encoded_fragment());
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_http_url(std::string_view text) {
  auto url = web_url(text);
  if (!url) return std::nullopt;
  return serialise(*url);
}

// The blank page is compared exactly, without trimming, and needs its own test because it has
// neither a web scheme nor a host.
bool is_allowed_navigation_url(std::string_view text) { return text == "about:blank" || parse_http_url(text).has_value(); }

std::optional<std::string> canonical_youtube_watch_url(std::string_view text) {
  auto url = web_url(text);
  if (!url) return std::nullopt;
  const std::string host(url->encoded_host());
  // The dot test keeps out hosts that merely end alike. For "m.youtube.com" the index is 13 - 11 -
  // 1 = 1, a dot; "notyoutube.com" has a "t" there. The size test keeps the index from wrapping.
  const bool video_site = host == kVideoHost || (host.size() > kVideoHost.size() && host.ends_with(kVideoHost) &&
                                                 host[host.size() - kVideoHost.size() - 1] == '.');
  const auto segments = url->segments();
  // "/embed" alone gives nothing, "/embed/" comes back as it is, and "/embed/ID" becomes a watch
  // address holding only v=ID, without the old query.
  if (video_site && !segments.empty() && *segments.begin() == "embed") {
    auto second = std::next(segments.begin());
    if (second == segments.end()) return std::nullopt;
    const std::string id(trim(*second));
    if (id.empty()) return serialise(*url);
    urls::url watch;
    watch.set_scheme_id(urls::scheme::https);
    watch.set_encoded_host(kVideoWatchHost);
    watch.set_encoded_path("/watch");
    watch.params().append({"v", id});
    return serialise(watch);
  }
  return serialise(*url);
}

std::optional<std::string> origin_of(std::string_view base) {
  auto url = web_url(base);
  if (!url) return std::nullopt;
  // Appended piece by piece: GCC 12 at -O3 misreads string sums here as overlapping copies.
  std::string origin(url->scheme());
  origin.append("://");
  origin.append(url->encoded_host().data(), url->encoded_host().size());
  if (url->has_port()) {
    origin.push_back(':');
    origin.append(url->port().data(), url->port().size());
  }
  return origin;
}

std::optional<std::string> asset_base_origin() {
  auto base = utils::net::asset_base().get();
  if (!base) return std::nullopt;
  return origin_of(*base);
}

std::optional<std::string> asset_base_origin_slash() {
  auto origin = asset_base_origin();
  if (origin) origin->push_back('/');
  return origin;
}

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Values built from signed C++ integers are stored as signed even when positive, so both forms
  // are accepted; -1 and 5.0 are refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<float> json_finite_f32(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  // Checked before narrowing, because converting a double outside float's range is undefined.
  if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<float>(v);
}

std::optional<std::string> embed_player_url(std::string_view candidate, const std::optional<std::string>& origin) {
  auto url = web_url(candidate);
  if (!url) return std::nullopt;
  const std::string host(url->encoded_host());
  if (std::ranges::find(kVideoEmbedHosts, host) != kVideoEmbedHosts.end() &&
      std::string_view(url->encoded_path()).starts_with("/embed/")) {
    // The hosts without cookies are also moved to the main one.
    url->set_encoded_host(kVideoWatchHost);
    auto params = url->params();
    params.append({"autoplay", "1"});
    params.append({"playsinline", "1"});
    if (origin) {
      params.append({"origin", *origin});
      params.append({"widget_referrer", *origin + "/"});
    }
  }
  return serialise(*url);
}

}  // namespace tarvel::desktop::board
