/*
 * Tests fetching with retries and a cache on disk against a real loopback server. The fixture
 * gives each test its own server and cache directory and collects the warnings that the net code
 * logs; a test tells a download from a cache hit by the server's request count, and a retry by the
 * warnings. The log sink, the base addresses and the shared cache directory are settings of the
 * whole process, so they are set per test and cleared afterwards. Tests that pass a directory to
 * fetch_with_retry do not need the shared one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "http_test_server.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/net/http_client.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = tarvel::utils::net;
using tarvel::test::HttpTestServer;
using tarvel::test::Route;

constexpr std::size_t kCap = net::kMiB;

net::Bytes bytes_of(std::string_view s) { return net::Bytes(s.begin(), s.end()); }

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables conventionally name a proxy, which could keep requests from reaching the
    // loopback server.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
    // The process id keeps parallel test runs apart, and the counter keeps tests within one
    // process apart. The directory is not created here: its first appearance is part of what the
    // tests observe.
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("tarvel-fetch-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    tarvel::utils::set_log_sink([this](tarvel::utils::LogLevel level, std::string_view target, std::string_view msg) {
      // Locked because a fetch may log from a thread other than the test's, as the concurrent test
      // does.
      std::lock_guard lock(log_mutex_);
      if (level == tarvel::utils::LogLevel::Warn && target == "tarvel_utils::net") warnings_.emplace_back(msg);
    });
    net::service_base().set(server_.base());  // the test server's loopback host is the service's
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    tarvel::utils::set_log_sink({});
    net::asset_base().set(std::nullopt);
    net::service_base().set(std::nullopt);
    net::asset_cache_dir().set(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(log_mutex_);
    return warnings_;
  }
  std::size_t files_in_cache() const {
    std::error_code ec;
    // A directory that was never created counts as empty, so "nothing was cached" reads as 0 in
    // either case.
    if (!fs::exists(dir_, ec)) return 0;
    // Counts every entry, not just finished cache files, so a forgotten temporary file breaks the
    // expected number.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  HttpTestServer server_;
  fs::path dir_;
  std::mutex log_mutex_;
  std::vector<std::string> warnings_;
};

// Fixed names, because a file stored under one name is not found under another. The query is cut
// at the first "?", so "a.png?x?y" shares the file of "a.png".
TEST(AssetCacheName, IsSipHashOfTheUrlWithoutItsQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "30406ea523c53def"},
      {"https://cdn.example.test/assets/fonts/fonts.json", "c7cc405b1c6c8c18"},
      {"https://cdn.example.test/assets/fonts/fonts.json?v=3", "c7cc405b1c6c8c18"},
      {"http://127.0.0.1:8080/a.png", "864625c82e681f2e"},
      {"http://127.0.0.1:8080/a.png?x?y", "864625c82e681f2e"},
      {"доска", "3c6d9d8e0cd55c9f"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(net::cache_file_name(url), name) << url;
}

TEST_F(Fetch, DownloadsStoresAndAnswersLaterFetchesFromTheCache) {
  server_.route("/a.png", Route::ok("PNGDATA"));
  const auto first = net::fetch_with_retry(server_.url("/a.png?v=1"), dir_, kCap);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, bytes_of("PNGDATA"));
  EXPECT_TRUE(fs::exists(dir_ / net::cache_file_name(server_.url("/a.png"))));
  EXPECT_EQ(files_in_cache(), 1u);  // no temporary file left beside it

  // Another query, same cache file: no second request.
  const auto second = net::fetch_with_retry(server_.url("/a.png?v=2"), dir_, kCap);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, bytes_of("PNGDATA"));
  EXPECT_EQ(server_.requests("/a.png"), 1);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Fetch, AnOldCacheFileIsReturnedWithoutARequest) {
  // Seeds the cache without the server; the route then offers different bytes, so a download would
  // show in the result as well as in the count.
  net::store_cached(dir_, server_.url("/font.bin"), bytes_of("old"));
  server_.route("/font.bin", Route::ok("new"));
  EXPECT_EQ(net::fetch_with_retry(server_.url("/font.bin"), dir_, kCap).value(), bytes_of("old"));
  EXPECT_EQ(server_.requests("/font.bin"), 0);
}

// A photo's bytes are held in a buffer of their own size, from the network (its declared
// length) and from the cache: many pictures are read at once, each weighed by the board's
// picture budget at the size of its file.
TEST_F(Fetch, APhotoIsHeldInABufferOfItsOwnSize) {
  std::string photo(3 * net::kMiB + 12345, '\0');
  // The multiplier alone would repeat every 256 bytes; the shifted term moves the pattern by one
  // for each 8192-byte block, so byte 0 is 0 and byte 8192 is 1. A block lost or swapped with its
  // neighbour then changes the content.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 31 + (i >> 13));
  server_.route("/photo.jpg", Route::ok(photo));
  const auto client = net::HttpClient::create();
  ASSERT_TRUE(client.has_value()) << client.error();
  net::HttpRequest request;
  request.method = "GET";
  request.url = server_.url("/photo.jpg");
  // Above the photo's size, so the limit does not cut in.
  request.max_body = 4 * net::kMiB;
  const auto sent = (*client)->send(request);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(sent->response.body, photo);
  // Capacity, not size, is what the memory costs: a buffer grown by doubling would usually end far
  // above these 64 bytes of slack.
  EXPECT_LE(sent->response.body.capacity(), photo.size() + 64);

  net::store_cached(dir_, server_.url("/cached.jpg"), bytes_of(photo));
  const auto read = net::fetch_with_retry(server_.url("/cached.jpg"), dir_, 4 * net::kMiB);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, bytes_of(photo));
  EXPECT_LE(read->capacity(), photo.size() + 64);  // the file's trailer at most
}

TEST_F(Fetch, DamagedOrUnreadableCacheFilesAreMisses) {
  server_.route("/x", Route::ok("fresh bytes"));
  const auto url = server_.url("/x");
  const auto file = dir_ / net::cache_file_name(url);

  net::store_cached(dir_, url, bytes_of("cached bytes"));
  // A single missing byte is enough to make the file a miss, and the download that follows
  // replaces it.
  fs::resize_file(file, fs::file_size(file) - 1);  // truncated
  EXPECT_EQ(net::fetch_with_retry(url, dir_, kCap).value(), bytes_of("fresh bytes"));
  EXPECT_EQ(server_.requests("/x"), 1);
  EXPECT_EQ(net::read_cached(dir_, url).value(), bytes_of("fresh bytes"));  // rewritten whole

  std::ofstream(file, std::ios::binary | std::ios::trunc) << "raw bytes without a trailer at all";
  EXPECT_EQ(net::fetch_with_retry(url, dir_, kCap).value(), bytes_of("fresh bytes"));
  EXPECT_EQ(server_.requests("/x"), 2);

  fs::remove(file);
  fs::create_directories(file);  // a directory where the file should be: unreadable, unwritable
  // The body is still returned although it cannot be stored: a failed cache write does not fail
  // the fetch.
  EXPECT_EQ(net::fetch_with_retry(url, dir_, kCap).value(), bytes_of("fresh bytes"));
  EXPECT_EQ(server_.requests("/x"), 3);

  std::ofstream(dir_ / "empty-url-file", std::ios::binary) << "";
  EXPECT_FALSE(net::read_cached(dir_, "never stored").has_value());
}

// A zero-byte asset (an empty picture, an empty animation) is a body like any other: stored,
// read back as empty, and answered from the cache in a later session.
TEST_F(Fetch, AnEmptyBodyIsCachedAndReadBackEmpty) {
  server_.route("/zero.png", Route::ok(""));
  const auto first = net::fetch_with_retry(server_.url("/zero.png"), dir_, kCap);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->empty());
  const auto cached = net::read_cached(dir_, server_.url("/zero.png"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->empty());
  const auto again = net::fetch_with_retry(server_.url("/zero.png"), dir_, kCap);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(server_.requests("/zero.png"), 1);
  net::store_cached(dir_, "direct", {});
  EXPECT_EQ(net::read_cached(dir_, "direct").value(), net::Bytes{});
}

// The test server sends "X" as the reason phrase for any status, so the "Not Found" in the message
// is derived from the code. An error status is a complete answer: one request, no warning, nothing
// stored.
TEST_F(Fetch, HttpErrorStatusIsNotRetried) {
  server_.route("/missing", Route::with_status(404, "nope"));
  server_.route("/broken", Route::with_status(500, "oops"));
  EXPECT_EQ(net::fetch_with_retry(server_.url("/missing"), dir_, kCap).error(), "HTTP error: 404 Not Found");
  EXPECT_EQ(net::fetch_with_retry(server_.url("/broken"), dir_, kCap).error(), "HTTP error: 500 Internal Server Error");
  EXPECT_EQ(server_.requests("/missing"), 1);
  EXPECT_EQ(server_.requests("/broken"), 1);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(files_in_cache(), 0u);
}

// Three attempts in all, with a warning before each new one, hence two warnings for three
// requests. The last failure is returned instead of logged.
TEST_F(Fetch, DroppedConnectionsAreRetriedThreeTimes) {
  server_.route("/drop", Route::dropped());
  const auto url = server_.url("/drop");
  const auto got = net::fetch_with_retry(url, dir_, kCap);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Fetch error: ")) << got.error();
  EXPECT_EQ(server_.requests("/drop"), 3);
  const auto w = warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "fetch retry 1/3 for " + url + ": " + got.error());
  EXPECT_EQ(w[1], "fetch retry 2/3 for " + url + ": " + got.error());
}

// No server sees these attempts, so the two warnings are the evidence that there were three.
TEST_F(Fetch, RefusedConnectionsAreRetriedThreeTimes) {
  const std::string url = "http://127.0.0.1:" + std::to_string(HttpTestServer::closed_port()) + "/a";
  const auto got = net::fetch_with_retry(url, dir_, kCap);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Fetch error: ")) << got.error();
  const auto w = warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_TRUE(w[0].starts_with("fetch retry 1/3 for " + url + ": Fetch error: ")) << w[0];
  EXPECT_TRUE(w[1].starts_with("fetch retry 2/3 for " + url + ": Fetch error: ")) << w[1];
}

TEST_F(Fetch, RedirectsAreFollowedAndAFailedTargetIsATransportError) {
  // The Location is relative, so the client has to resolve it against the server's address.
  server_.route("/moved", Route::redirect("/here"));
  server_.route("/here", Route::ok("arrived"));
  EXPECT_EQ(net::fetch_with_retry(server_.url("/moved"), dir_, kCap).value(), bytes_of("arrived"));

  const std::string dead = "http://127.0.0.1:" + std::to_string(HttpTestServer::closed_port()) + "/gone";
  server_.route("/away", Route::redirect(dead));
  const auto got = net::fetch_with_retry(server_.url("/away"), dir_, kCap);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Fetch error: ")) << got.error();
  // Each attempt starts again from the original URL rather than from the dead target, so the
  // redirect itself is requested three times.
  EXPECT_EQ(server_.requests("/away"), 3);
}

TEST_F(Fetch, TruncatedBodiesAreRetriedAndNeverCached) {
  // Ten bytes arrive, 100 were announced, and then the connection closes: the status is fine, and
  // the failure shows while reading the body.
  server_.route("/short", Route::truncated("0123456789", 100));
  const auto got = net::fetch_with_retry(server_.url("/short"), dir_, kCap);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Body read error: ")) << got.error();
  EXPECT_EQ(server_.requests("/short"), 3);
  EXPECT_EQ(warnings().size(), 2u);
  EXPECT_EQ(files_in_cache(), 0u);

  // A retry that succeeds gives the whole body and stores it.
  server_.route("/flaky", Route::truncated_first("whole body", 1));
  EXPECT_EQ(net::fetch_with_retry(server_.url("/flaky"), dir_, kCap).value(), bytes_of("whole body"));
  EXPECT_EQ(server_.requests("/flaky"), 2);
  // The list spans the whole test: two warnings from /short and one from /flaky, which is why the
  // new one is at index 2.
  EXPECT_EQ(warnings().size(), 3u);
  EXPECT_TRUE(warnings()[2].starts_with("fetch retry 1/3 for " + server_.url("/flaky") + ": Body read error: "));
  EXPECT_EQ(net::read_cached(dir_, server_.url("/flaky")).value(), bytes_of("whole body"));
}

TEST_F(Fetch, EntryPointsResolveUnderTheAssetBaseAndUseTheSharedCache) {
  server_.route("/assets/fonts/fonts.json", Route::ok(R"({"fonts":[]})"));
  // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. "ok" fills indexes 0 and 1, so
  // the error is reported at index 2.
  server_.route("/bad.txt", Route::ok("ok\xC3\x28"));
  // The base ends in a slash, and the paths below come with and without a leading one; both must
  // meet in a single slash, since the server counts the exact path.
  net::asset_base().set(server_.base() + "/");

  // No cache directory: every fetch downloads and nothing is written.
  EXPECT_EQ(net::fetch_text("/assets/fonts/fonts.json", kCap).value(), R"({"fonts":[]})");
  EXPECT_EQ(net::fetch_text("assets/fonts/fonts.json", kCap).value(), R"({"fonts":[]})");
  EXPECT_EQ(server_.requests("/assets/fonts/fonts.json"), 2);
  EXPECT_EQ(files_in_cache(), 0u);

  net::asset_cache_dir().set(dir_);
  // The first of these downloads and stores, the second reads the file, so the count goes from 2
  // to 3. The uncached call then goes to the server although a stored copy exists.
  EXPECT_TRUE(net::fetch_bytes("/assets/fonts/fonts.json", kCap).has_value());
  EXPECT_TRUE(net::fetch_bytes("/assets/fonts/fonts.json", kCap).has_value());
  EXPECT_EQ(server_.requests("/assets/fonts/fonts.json"), 3);
  EXPECT_TRUE(net::fetch_bytes_uncached("/assets/fonts/fonts.json", kCap).has_value());
  EXPECT_EQ(server_.requests("/assets/fonts/fonts.json"), 4);

  // Bytes that are not UTF-8 fail as text, and their cached copy is evicted so that the next
  // fetch downloads again instead of failing on the same bytes forever.
  EXPECT_EQ(net::fetch_text("/bad.txt", kCap).error(), "UTF-8 decode error: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_FALSE(net::read_cached(dir_, server_.url("/bad.txt")).has_value());
  EXPECT_EQ(net::fetch_bytes(server_.url("/bad.txt"), kCap).value(), bytes_of("ok\xC3\x28"));  // absolute URL as is
  // One request for the failed text and one for the bytes: fetch_bytes does not mind the encoding
  // and stores the body again.
  EXPECT_EQ(server_.requests("/bad.txt"), 2);
  EXPECT_TRUE(net::read_cached(dir_, server_.url("/bad.txt")).has_value());
  EXPECT_FALSE(net::fetch_text("/bad.txt", kCap).has_value());  // served from the cache, then evicted
  EXPECT_EQ(server_.requests("/bad.txt"), 2);
  EXPECT_FALSE(net::read_cached(dir_, server_.url("/bad.txt")).has_value());
}

TEST_F(Fetch, OrNoneDropsEveryFailureAndNeverCaches) {
  // Set on purpose: with a cache directory available, the empty count below shows that this entry
  // point does not write to it.
  net::asset_cache_dir().set(dir_);
  server_.route("/avatar.png", Route::ok("face"));
  EXPECT_EQ(net::fetch_bytes_or_none(server_.url("/avatar.png"), kCap), bytes_of("face"));
  EXPECT_EQ(files_in_cache(), 0u);
  server_.route("/gone.png", Route::with_status(404, ""));
  EXPECT_EQ(net::fetch_bytes_or_none(server_.url("/gone.png"), kCap), std::nullopt);
  // The 404 ends in nullopt without a warning, since an error status is not retried.
  EXPECT_TRUE(warnings().empty());
  const std::string dead = "http://127.0.0.1:" + std::to_string(HttpTestServer::closed_port()) + "/a.png";
  EXPECT_EQ(net::fetch_bytes_or_none(dead, kCap), std::nullopt);
  EXPECT_EQ(warnings().size(), 2u);  // three attempts, the retry warnings of the first two
}

TEST(ErrorChain, JoinsTheCausesInOrder) {
  const std::vector<std::string> chain = {"error sending request", "connection refused", "os error 111"};
  EXPECT_EQ(net::error_chain_text(chain), "error sending request -> connection refused -> os error 111");
  EXPECT_EQ(net::error_chain_text(std::vector<std::string>{"one"}), "one");
}

// The server answers one connection at a time, and the other clients wait in its listen queue. A
// thread that starts late may find the file already cached, so the number of requests is left
// open.
TEST_F(Fetch, ConcurrentFetchesOfOneUrlAllGetTheBytes) {
  const std::string body(200000, 'z');
  server_.route("/big.bin", Route::ok(body));
  const auto url = server_.url("/big.bin");
  std::vector<std::expected<net::Bytes, std::string>> results(6);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed as long as the vector keeps its size
  // until the joins below.
  for (auto& r : results) threads.emplace_back([&] { r = net::fetch_with_retry(url, dir_, kCap); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    // A slot starts out as an empty success, so has_value() alone would not notice one that was
    // never written; comparing the bytes does.
    EXPECT_EQ(*r, bytes_of(body));
  }
  // Every writer had its own temporary file: the cached file is whole and none is left over.
  EXPECT_EQ(net::read_cached(dir_, url).value(), bytes_of(body));
  EXPECT_EQ(files_in_cache(), 1u);
  EXPECT_EQ(net::fetch_with_retry(url, dir_, kCap).value(), bytes_of(body));
}

}  // namespace
