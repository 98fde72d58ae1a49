/*
 * Checks and normalises fetch URLs and classifies the addresses behind them. peer_fetch_url admits
 * http and https only and percent-encodes bytes that may not stand raw in a URL. is_public_address
 * judges a numeric socket address by its range, while is_own_host compares a host name with the
 * hosts of the asset and service bases, using url_host to extract them. Nothing here resolves
 * names or opens connections.
 */
#include "tarvel/utils/net/peer_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::utils::net {
namespace {

char url_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must already be lower case, since only the text is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (url_lower(text[i]) != prefix[i]) return false;
  return true;
}

bool url_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool needs_escape(unsigned char b) {
  if (b <= 0x20 || b >= 0x7F) return true;
  return std::string_view("\"<>\\^`{|}").find(static_cast<char>(b)) != std::string_view::npos;
}

bool public_v4(std::uint32_t a) {  // host order
  const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
           in(0xAC100000, 12) || in(0xC0A80000, 16));
}

}  // namespace

std::expected<std::string, std::string> peer_fetch_url(std::string_view url) {
  if (!starts_with_nocase(url, "http://") && !starts_with_nocase(url, "https://"))
    return std::unexpected("URL scheme not allowed: " + std::string(url));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto b = static_cast<unsigned char>(url[i]);
    // A complete escape such as %2F passes through, so an encoded URL is not encoded twice; a lone
    // % becomes %25.
    const bool escape_start = b == '%' && i + 2 < url.size() && url_hex_digit(url[i + 1]) && url_hex_digit(url[i + 2]);
    if (needs_escape(b) || (b == '%' && !escape_start)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

bool is_public_address(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    return public_v4(ntohl(v4.sin_addr.s_addr));
  }
  if (address.sa_family != AF_INET6) return false;
  sockaddr_in6 v6;
  // The referenced storage must really hold a sockaddr_in6, because this reads more bytes than a
  // plain sockaddr has.
  std::memcpy(&v6, &address, sizeof v6);
  std::array<std::uint8_t, 16> b;
  std::memcpy(b.data(), &v6.sin6_addr, 16);
  const bool zero_prefix = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
  if (zero_prefix && b[10] == 0xFF && b[11] == 0xFF) {  // ::ffff:a.b.c.d
    return public_v4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15]);
  }
  if (zero_prefix && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1) {
    return false;  // :: and ::1
  }
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // fec0::/10
  if ((b[0] & 0xFE) == 0xFC) return false;                  // fc00::/7
  return true;
}

std::string url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority is cut off first, so an @ or a colon in the path or query cannot be mistaken for
  // part of it.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  // A bracketed IPv6 literal contains colons, so it ends at the bracket and not at the port
  // separator. Without a closing bracket the host is empty.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    host = close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::string out(host);
  for (char& c : out) c = url_lower(c);
  return out;
}

bool is_own_host(std::string_view host) {
  // url_host returns an empty string when it finds no host, and two such results must not count as
  // a match.
  if (host.empty()) return false;
  for (const AssetBase* base : {&asset_base(), &service_base()}) {
    // The argument must be lower case, as url_host returns it; scheme and port play no part.
    if (const auto url = base->get(); url && url_host(*url) == host) return true;
  }
  return false;
}

}  // namespace tarvel::utils::net
