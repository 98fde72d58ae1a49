// The page loading task against the service stand-in on 127.0.0.1, with a local task set
// ticking like the board's frame loop and the board runtime's blocking pool behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "pdf_fixtures.hpp"
#include "stand_in.hpp"
#include "tarvel/plugins/pdf/document/glyph_outline.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_pdf;
namespace tasks = utils::tasks;

constexpr const char* kPage = "/boards/b1/pdf/doc-1/pages/0.svg";
constexpr const char* kOtherPage = "/boards/b1/pdf/doc-1/pages/1.svg";

// One closed triangle is enough to give the built document mesh vertices besides its view box.
const std::string kSmallPage =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 612 792'><path d='M0 0 L10 0 L10 10 Z'/></svg>";

class PageLoadingTask : public testing::Test {
 protected:
  PageLoadingTask() {
    utils::net::asset_base().set(service_.base_url());
    // With no cache directory, a page kept by an earlier test cannot answer a load whose requests
    // are counted here.
    utils::net::asset_cache_dir().set(std::nullopt);
    previous_sink_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(log_mutex_);
      // Only warnings under the PDF target are kept, so other log lines cannot upset the exact
      // counts. The message is copied, as the view need not outlive the call.
      if (level == utils::LogLevel::Warn && target == kPdfLogTarget) warnings_.emplace_back(message);
    });
  }
  ~PageLoadingTask() override {
    // The sink captures this, and log_mutex_ and warnings_ are destroyed before runtime_. Left in
    // place, it could be called from a pool thread after they are gone.
    utils::set_log_sink(previous_sink_);
    utils::net::asset_base().set(std::nullopt);
  }

  void serve(const std::string& path, const std::string& text) {
    service_.command({{"cmd", "pdf_page_svg"}, {"path", path}, {"text", text}});
  }
  int page_requests(const std::string& path) {
    int n = 0;
    for (const auto& r : service_.requests())
      if (r["target"] == path) ++n;
    return n;
  }
  // Ticks like frames until a result arrives; returns the frames it took.
  int run_until_result(PdfRenderer& renderer) {
    int frames = 0;
    // The cap ends a load that never finishes: 20000 frames with a sleep of at least 1 ms each, so
    // 20 seconds or more. The check below then fails, but the caller goes on.
    while (renderer.results->borrow()->empty() && frames < 20000) {
      local_.tick();
      ++frames;
      if (renderer.results->borrow()->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(renderer.results->borrow()->empty());
    return frames;
  }
  // What the per-frame preparation does with a result: the list is taken whole.
  std::vector<LoadResult> drain(PdfRenderer& renderer) {
    std::vector<LoadResult> out;
    // The swap leaves the renderer's list empty, so a later run_until_result waits for a new
    // result instead of stopping at this one.
    std::swap(out, *renderer.results->borrow_mut());
    for (auto& r : out) {
      if (renderer.in_flight_url == r.url) renderer.in_flight_url.reset();
      // The document is copied, not moved, because callers still inspect the returned results.
      renderer.pages[r.url] = r.document ? PageLoadState{PageLoaded{std::make_shared<PdfPageDocument>(*r.document)}}
                                         : PageLoadState{PageFailed{"parse/load failed"}};
    }
    return out;
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(log_mutex_);
    return warnings_;
  }

  // Declared first and so destroyed last: the service outlives the runtime whose threads send it
  // requests.
  test::ServiceStandIn service_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  tasks::LocalSet local_;
  // Must follow local_, which it refers to and has to be destroyed before.
  tasks::LocalSet::Enter enter_{local_};
  utils::LogSink previous_sink_;
  std::mutex log_mutex_;
  std::vector<std::string> warnings_;
};

TEST_F(PageLoadingTask, APageIsFetchedBuiltAndHandedBackUnderTheRequestedUrl) {
  serve(kPage, kSmallPage);
  PdfRenderer renderer({&runtime_});
  renderer.request_page_load(kPage);
  // The page is marked as loading by the request itself, before any tick.
  EXPECT_TRUE(std::holds_alternative<PageLoading>(renderer.pages.at(kPage)));
  EXPECT_EQ(renderer.in_flight_url, kPage);
  run_until_result(renderer);
  const auto results = drain(renderer);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].url, kPage);  // not the resolved URL
  ASSERT_TRUE(results[0].document);
  EXPECT_EQ(results[0].document->view_box, (std::array<float, 4>{0, 0, 612, 792}));
  EXPECT_FALSE(results[0].document->mesh_vertices.empty());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PageLoadingTask, FailuresGiveAResultWithoutADocumentAndAtMostOneWarnLine) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // none: nothing is served (404)
    std::size_t cap;
    std::string warning_prefix;       // empty: no warn line
  };
  // With its tags the body is 5 + 4096 + 6 = 4107 bytes, well past the 1024 byte cap of its case.
  const std::string big(4096, ' ');
  const Case cases[] = {
      {"missing page", std::nullopt, utils::net::kPdfPageCap,
       std::string("[pdf] failed to load page ") + kPage + ": HTTP error: "},
      {"not xml", "plain text, not a page", utils::net::kPdfPageCap, ""},
      {"doctype", "<!DOCTYPE svg><svg/>", utils::net::kPdfPageCap, ""},
      {"oversized", "<svg>" + big + "</svg>", 1024,
       std::string("[pdf] failed to load page ") + kPage + ": Body too large: response body exceeds 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope releases the mutex before the load starts; the sink and warnings() both
      // lock it, and it is not recursive.
      std::lock_guard lock(log_mutex_);
      warnings_.clear();
    }
    service_.clear_requests();
    // The first letters m, n, d and o differ, so each case has its own path and the missing page
    // finds nothing served by another case.
    const std::string path = std::string("/boards/b1/pdf/") + c.name[0] + "/pages/0.svg";
    if (c.body) serve(path, *c.body);
    PdfRenderer renderer({&runtime_, c.cap});
    renderer.request_page_load(path);
    run_until_result(renderer);
    const auto results = drain(renderer);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].url, path);
    EXPECT_FALSE(results[0].document);
    const auto w = warnings();
    if (c.warning_prefix.empty()) {
      EXPECT_TRUE(w.empty());
    } else {
      ASSERT_EQ(w.size(), 1u);
      std::string want = c.warning_prefix;
      // The table's prefixes are written with kPage, so the case's own path is put in its place
      // before comparing.
      want.replace(want.find(kPage), std::string(kPage).size(), path);
      EXPECT_EQ(w[0].substr(0, want.size()), want) << w[0];
    }
    EXPECT_EQ(page_requests(path), 1) << "a single attempt";
  }
}

TEST_F(PageLoadingTask, RequestsForKnownPagesOrWhileOneIsInFlightDoNothing) {
  serve(kPage, kSmallPage);
  serve(kOtherPage, kSmallPage);
  PdfRenderer renderer({&runtime_});
  renderer.request_page_load(kPage);
  renderer.request_page_load(kOtherPage);  // another is in flight
  // The refused request leaves no entry behind, so the page can still be asked for later.
  EXPECT_EQ(renderer.pages.size(), 1u);
  run_until_result(renderer);
  drain(renderer);
  EXPECT_TRUE(std::holds_alternative<PageLoaded>(renderer.pages.at(kPage)));
  renderer.request_page_load(kPage);  // known
  EXPECT_FALSE(renderer.in_flight_url);
  renderer.request_page_load(kOtherPage);
  EXPECT_EQ(renderer.in_flight_url, kOtherPage);
  run_until_result(renderer);
  EXPECT_EQ(drain(renderer).size(), 1u);
  EXPECT_EQ(page_requests(kPage), 1);
  EXPECT_EQ(page_requests(kOtherPage), 1);
}

TEST_F(PageLoadingTask, TheDownloadRunsOnTheBoardRuntimeAndFramesGoOnMeanwhile) {
  // The glyph outline cache is per thread: a hit on this thread shows the page was built here.
  const std::string glyph = "M0 0 L3 0 L3 7 Z";
  serve(kPage, "<svg xmlns='http://www.w3.org/2000/svg'><defs><path id='g' d='" + glyph +
                   "'/></defs><use href='#g'/></svg>");
  clear_glyph_outline_cache();
  // The delay applies twice, once for the pooled load and once for the load in place.
  service_.command({{"cmd", "fault"}, {"route", std::string("GET ") + kPage}, {"delay_ms", 300}, {"times", 2}});
  PdfRenderer on_pool({&runtime_});
  on_pool.request_page_load(kPage);
  EXPECT_GT(run_until_result(on_pool), 10) << "the frames never waited for the download";
  const auto& pooled = on_pool.results->borrow()->front().document;
  ASSERT_TRUE(pooled && pooled->glyphs.size() == 1);
  // The path text is the same, so this tells two separately built outlines apart, not two shapes.
  EXPECT_NE(glyph_outline_from_path(glyph)->first, pooled->glyphs[0].outline) << "built off this thread";
  // The lookup above filled this thread's cache. Without clearing it, the match below would not
  // show that the second load built its outline here.
  clear_glyph_outline_cache();
  // Without a runtime behind the local set the same load runs in place, inside one tick.
  PdfRenderer in_place;
  in_place.request_page_load(kPage);
  // The delayed download blocks the tick, so the result is there after the first frame.
  EXPECT_EQ(run_until_result(in_place), 1);
  const auto& here = in_place.results->borrow()->front().document;
  ASSERT_TRUE(here && here->glyphs.size() == 1);
  EXPECT_EQ(glyph_outline_from_path(glyph)->first, here->glyphs[0].outline) << "built on this thread";
}

TEST_F(PageLoadingTask, APageCutShortByTheBudgetIsKeptWithOneWarnLine) {
  serve(kPage, pdf_fixture::hostile_pages()[0]);
  PdfRenderer renderer({&runtime_});
  renderer.request_page_load(kPage);
  run_until_result(renderer);
  const auto results = drain(renderer);
  // at() throws if no result arrived, where an index would read past the end.
  ASSERT_TRUE(results.at(0).document);
  EXPECT_FALSE(results[0].document->mesh_vertices.empty()) << "the page's own path stays";
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find(kPage), std::string::npos) << w[0];
  EXPECT_NE(w[0].find("referenced elements"), std::string::npos) << w[0];
}

}  // namespace
