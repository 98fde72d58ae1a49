#pragma once
// The rule for addresses that reach the fetch path from a document or a peer: http and https
// only, and no loopback, private, link-local or unspecified address after the name resolves,
// unless the host is the configured service's or the asset base's own host.

#include <expected>
#include <string>
#include <string_view>

struct sockaddr;

namespace tarvel::utils::net {

// The URL with every byte libcurl refuses (controls, space, non-ASCII, `"<>\^`{|}` and a '%'
// that starts no escape) percent-encoded; an escape already there stays. Error "URL scheme
// not allowed: {url}" unless it begins "http://" or "https://" (any case).
std::expected<std::string, std::string> peer_fetch_url(std::string_view url);

// Whether an IPv4 or IPv6 address may be reached by a peer-written URL: none of 0.0.0.0/8,
// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16, ::, ::1, fe80::/10, fec0::/10, fc00::/7,
// and an IPv4-mapped IPv6 address by the IPv4 rules. Other families are refused.
bool is_public_address(const sockaddr& address);

// The host of an absolute URL, lower case, without port, user or IPv6 brackets; empty when
// there is none.
std::string url_host(std::string_view url);

// Whether the host (as url_host gives it) is the host of the asset base or the service base.
bool is_own_host(std::string_view host);

}  // namespace tarvel::utils::net
