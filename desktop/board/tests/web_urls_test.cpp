// The address checks of links, embeds and web-view navigation, as tables of their edge cases.
#include "tarvel/desktop/board/web_urls.hpp"

#include <gtest/gtest.h>

#include <limits>
#include "tarvel/utils/json.hpp"
#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop::board {
namespace {

// An empty expected value means the address must be refused, which the tests keep apart from an
// address that comes back unchanged.
struct UrlCase {
  const char* input;
  std::optional<std::string> expected;
};

// Results are compared as exact text, so the rows pin each step of the normalising: outer blanks
// go, scheme and host turn to lower case while the path keeps its capitals, and an empty path
// becomes "/". A port is dropped only where it is the scheme's default: 443 for https and 80 for
// http go, 8080 stays.
TEST(WebUrls, OnlyHttpAndHttpsParseAndComeBackNormalised) {
  const std::vector<UrlCase> cases{
      {"  https://example.com/a?b=1#c \t", "https://example.com/a?b=1#c"},
      {"HTTPS://Example.COM/Path", "https://example.com/Path"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"ftp://example.com/file", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  // EXPECT_EQ carries on after a failure, so the input is printed to tell which row failed.
  for (const UrlCase& c : cases) EXPECT_EQ(parse_http_url(c.input), c.expected) << c.input;
}

// The blank page is matched to the letter: a trailing blank or capitals are enough to refuse it,
// and so is another about: page.
TEST(WebUrls, WebViewsMayOpenBlankAndWebPagesOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"about:blank", true},       {"about:blank ", false}, {"ABOUT:BLANK", false}, {"about:config", false},
      {"https://example.com", true}, {"http://127.0.0.1:8080/x", true}, {"file:///tmp/x", false},
      {"javascript:void(0)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_navigation_url(c.url), c.allowed) << c.url;
}

// The id is the path part after /embed/: "/embed/abc123?start=5#t" gives "watch?v=abc123", with
// query and fragment dropped. The bare and the m. host both lead to the www address. Other web
// pages come back as they are, and notyoutube.com shows that a host merely ending in the right
// letters does not count.
TEST(WebUrls, VideoEmbedLinksBecomeWatchLinks) {
  const std::vector<UrlCase> cases{
      {"https://www.youtube.com/embed/abc123?start=5#t", "https://www.youtube.com/watch?v=abc123"},
      {"https://YOUTUBE.COM/embed/xyz", "https://www.youtube.com/watch?v=xyz"},
      {"https://m.youtube.com/embed/q", "https://www.youtube.com/watch?v=q"},
      {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
      {"https://www.youtube.com/shorts/abc", "https://www.youtube.com/shorts/abc"},
      {"https://www.youtube.com/embed", std::nullopt},
      {"https://www.youtube.com/embed/", "https://www.youtube.com/embed/"},
      {"https://example.com/embed/abc", "https://example.com/embed/abc"},
      {"https://notyoutube.com/embed/abc", "https://notyoutube.com/embed/abc"},
      {"ftp://www.youtube.com/embed/abc", std::nullopt},
  };
  for (const UrlCase& c : cases) EXPECT_EQ(canonical_youtube_watch_url(c.input), c.expected) << c.input;
}

TEST(WebUrls, TheAssetBaseOriginKeepsOnlySchemeHostAndAnOddPort) {
  struct Case {
    std::optional<std::string> base;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases{
      {"https://tarvel.app:443/app/", "https://tarvel.app"},
      {"http://127.0.0.1:8080/x?y#z", "http://127.0.0.1:8080"},
      {" http://[::1]:81/ ", "http://[::1]:81"},
      {"file:///srv/app", std::nullopt},
      {"tarvel.app", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The functions under test take no argument and read this process-wide setting, so each row
    // has to store its base before the calls.
    utils::net::asset_base().set(c.base);
    EXPECT_EQ(asset_base_origin(), c.origin) << c.base.value_or("(none)");
    EXPECT_EQ(asset_base_origin_slash(), c.origin ? std::optional(*c.origin + "/") : std::nullopt);
  }
  // The setting outlives this test, so it is cleared whatever row came last.
  utils::net::asset_base().set(std::nullopt);
}

TEST(WebUrls, OnlyFiniteNumbersReadAsFloats) {
  using nlohmann::json;
  // The JSON library stores fractions, signed and unsigned integers as separate kinds, so the
  // first three checks cover one of each.
  EXPECT_EQ(json_finite_f32(json(1.5)), 1.5f);
  EXPECT_EQ(json_finite_f32(json(-3)), -3.0f);
  EXPECT_EQ(json_finite_f32(json(std::uint64_t{7})), 7.0f);
  // 1e39 is finite as a double but above the largest float, about 3.4e38, so the range has to be
  // judged for the narrower type.
  EXPECT_EQ(json_finite_f32(json(1e39)), std::nullopt);
  EXPECT_EQ(json_finite_f32(json(std::numeric_limits<double>::infinity())), std::nullopt);
  // Nothing is converted to a number: text that spells one, a boolean, null and an array holding
  // one all read as none.
  EXPECT_EQ(json_finite_f32(json("1.5")), std::nullopt);
  EXPECT_EQ(json_finite_f32(json(true)), std::nullopt);
  EXPECT_EQ(json_finite_f32(json(nullptr)), std::nullopt);
  EXPECT_EQ(json_finite_f32(json::array({1})), std::nullopt);
}

}  // namespace
}  // namespace tarvel::desktop::board
