/*
 * Checks where a URL handed over by a peer may lead. One test classifies socket addresses as
 * public or not, one checks which URLs are accepted for fetching and how their bytes are encoded,
 * and one checks which hosts count as the program's own. The first two run over tables and print
 * the failing row. The last depends on base settings that persist between calls, so it sets them
 * before asking and clears them at the end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>

#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/net/peer_address.hpp"

namespace {

namespace net = tarvel::utils::net;

// Tries IPv4 first and IPv6 only when that fails. Text that is neither records a test failure, but
// the call still goes on and returns a result.
bool public_address(const std::string& text) {
  sockaddr_storage storage{};
  if (inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
    // inet_pton writes only the address bytes. The family has to be set by hand, because it tells
    // a reader of the generic sockaddr which structure lies behind it.
    storage.ss_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr), 1) << text;
    storage.ss_family = AF_INET6;
  }
  return net::is_public_address(*reinterpret_cast<const sockaddr*>(&storage));
}

TEST(PeerAddress, LoopbackPrivateLinkLocalAndUnspecifiedAreRefusedMappedOnesByTheirIpv4) {
  const std::pair<const char*, bool> cases[] = {
      {"93.184.216.34", true},     {"8.8.8.8", true},          {"172.15.255.255", true},
      {"172.32.0.0", true},        {"192.169.0.1", true},      {"11.0.0.1", true},
      {"127.0.0.1", false},        {"127.0.0.2", false},       {"127.255.255.255", false},
      {"10.0.0.1", false},         {"172.16.0.1", false},      {"172.31.255.255", false},
      {"192.168.1.1", false},      {"169.254.169.254", false}, {"0.0.0.0", false},
      {"0.1.2.3", false},          {"2606:4700::1111", true},  {"::ffff:8.8.8.8", true},
      {"::", false},               {"::1", false},             {"fe80::1", false},
      {"febf::1", false},          {"fec0::1", false},         {"fc00::1", false},
      {"fdff::1", false},          {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
      {"::ffff:169.254.1.1", false}, {"::ffff:0.0.0.0", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(public_address(address), allowed) << address;
}

TEST(PeerAddress, UrlsKeepTheirSchemeRuleAndHaveRefusedBytesEncoded) {
  // A percent sign stays only in front of two hex digits: %D0 is kept, while "a%2" becomes
  // "a%252". Raw non-ASCII bytes are encoded one by one. A nullopt row expects an error.
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"https://cdn.test/a.png", "https://cdn.test/a.png"},
      {"HTTP://cdn.test/a.png", "HTTP://cdn.test/a.png"},
      {"https://cdn.test/laughing cat.json", "https://cdn.test/laughing%20cat.json"},
      {"https://cdn.test/%D0%BA%D0%BE%D1%82.png", "https://cdn.test/%D0%BA%D0%BE%D1%82.png"},
      {"https://cdn.test/\xD0\xBA\xD0\xBE\xD1\x82.png", "https://cdn.test/%D0%BA%D0%BE%D1%82.png"},
      {"https://cdn.test/100% <done>.svg?q=\"a|b\"", "https://cdn.test/100%25%20%3Cdone%3E.svg?q=%22a%7Cb%22"},
      {"https://cdn.test/a%2", "https://cdn.test/a%252"},
      {"https://cdn.test/tab\there\r\n", "https://cdn.test/tab%09here%0D%0A"},
      {"ftp://cdn.test/a.png", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"//cdn.test/a.png", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    const auto got = net::peer_fetch_url(url);
    // Must be an ASSERT, since the next line dereferences got whenever a value is expected.
    ASSERT_EQ(got.has_value(), expected.has_value()) << url;
    if (expected) EXPECT_EQ(*got, *expected) << url;
    else EXPECT_EQ(got.error(), std::string("URL scheme not allowed: ") + url);
  }
}

TEST(PeerAddress, OwnHostsAreTheAssetBasesAndTheServicesWhateverThePort) {
  // The expected host is lower case, without user info, port or IPv6 brackets, and is empty when
  // the text has no scheme.
  const std::pair<const char*, const char*> hosts[] = {
      {"http://127.0.0.1:8080/x", "127.0.0.1"},  {"https://User:pw@CDN.Test/a", "cdn.test"},
      {"http://[::1]:9/a", "::1"},               {"https://cdn.test?x", "cdn.test"},
      {"no scheme", ""},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(net::url_host(url), host) << url;
  net::asset_base().set("http://assets.test:8080/base");
  net::service_base().set("http://127.0.0.1:9000");
  EXPECT_TRUE(net::is_own_host("assets.test"));
  EXPECT_TRUE(net::is_own_host("127.0.0.1"));
  EXPECT_FALSE(net::is_own_host("127.0.0.2"));
  // url_host gives an empty string for text without a scheme, so an empty host must not match.
  EXPECT_FALSE(net::is_own_host(""));
  net::asset_base().set(std::nullopt);
  net::service_base().set(std::nullopt);
  EXPECT_FALSE(net::is_own_host("127.0.0.1"));
}

}  // namespace
