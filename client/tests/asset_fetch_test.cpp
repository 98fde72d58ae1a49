// The fetch path against the service stand-in: every download's cap, and the rule for
// addresses a document or a peer wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "service_fixture.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::client {
namespace {

namespace fs = std::filesystem;
namespace net = utils::net;
using nlohmann::json;

class AssetFetch : public testing::Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    net::service_base().set(service_.base_url());
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("tarvel-asset-fetch-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  }
  void TearDown() override {
    net::service_base().set(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void asset(const std::string& path, const std::string& body) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    service_.command({{"cmd", "asset"}, {"path", path}, {"body_b64", base64_encode(std::span(bytes, body.size()))}});
  }
  std::size_t cached_files() const {
    std::error_code ec;
    if (!fs::exists(dir_, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

constexpr std::size_t kCap = 4096;

// One byte over the cap is refused at once, announced or streamed, and nothing is kept; the
// cap itself passes. A cached body over a smaller cap is downloaded again.
TEST_F(AssetFetch, ABodyOneByteOverItsCapIsRefusedWithOrWithoutContentLength) {
  asset("/assets/over.bin", std::string(kCap + 1, 'o'));
  asset("/assets/streamed.bin", std::string(kCap + 1, 's'));
  fault({{"route", "GET /assets/streamed.bin"}, {"chunked", true}});
  asset("/assets/exact.bin", std::string(kCap, 'e'));
  const std::string expected = "Body too large: response body exceeds " + std::to_string(kCap) + " bytes";
  for (const char* path : {"/assets/over.bin", "/assets/streamed.bin"}) {
    const auto got = net::fetch_with_retry(service_.base_url() + path, dir_, kCap);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error(), expected) << path;
    EXPECT_EQ(requests_to(path).size(), 1u) << path;  // the same answer again would be too large
  }
  EXPECT_EQ(cached_files(), 0u);
  const auto exact = net::fetch_with_retry(service_.base_url() + "/assets/exact.bin", dir_, kCap);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), kCap);
  EXPECT_EQ(cached_files(), 1u);

  const auto smaller = net::fetch_with_retry(service_.base_url() + "/assets/exact.bin", dir_, kCap - 1);
  ASSERT_FALSE(smaller.has_value());
  EXPECT_EQ(requests_to("/assets/exact.bin").size(), 2u);
  EXPECT_EQ(cached_files(), 0u);
}

// Loopback, private and link-local addresses other than the service's own host fetch nothing,
// also behind a redirect; a space in a peer's file name is sent encoded.
TEST_F(AssetFetch, APeerWrittenAddressReachesNoPrivateHostButTheServicesOwn) {
  asset("/assets/laughing%20cat.json", "{}");
  const std::string port = service_.base_url().substr(service_.base_url().rfind(':'));
  const std::string to_other_loopback = "http://127.0.0.2" + port + "/assets/laughing%20cat.json";
  fault({{"route", "GET /assets/away"}, {"status", 302}, {"headers", {{"location", to_other_loopback}}}});
  struct Case {
    std::string url;
    std::string error;
  };
  const Case refused[] = {
      {to_other_loopback, "Fetch error: address not allowed: 127.0.0.2"},
      {"http://10.0.0.1" + port + "/assets/fonts/fonts.json", "Fetch error: address not allowed: 10.0.0.1"},
      {"http://[::ffff:192.168.1.1]/i.png", "Fetch error: address not allowed: ::ffff:192.168.1.1"},
      {service_.base_url() + "/assets/away", "Fetch error: address not allowed: 127.0.0.2"},
      {"file:///etc/passwd", "URL scheme not allowed: file:///etc/passwd"},
  };
  for (const Case& c : refused) {
    const auto got = net::fetch_with_retry(c.url, std::nullopt, kCap);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error(), c.error) << c.url;
  }
  // Every loader's entry point takes the same path: a font index a peer points elsewhere.
  EXPECT_EQ(net::fetch_text("http://10.0.0.1/assets/fonts/fonts.json", kCap).error(),
            "Fetch error: address not allowed: 10.0.0.1");
  EXPECT_EQ(requests_to("/assets/laughing%20cat.json").size(), 0u);
  EXPECT_EQ(requests_to("/assets/away").size(), 1u);

  const auto own = net::fetch_with_retry(service_.base_url() + "/assets/laughing cat.json", std::nullopt, kCap);
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(std::string(own->begin(), own->end()), "{}");
}

}  // namespace
}  // namespace tarvel::client
