#include "tarvel/plugins/pdf/page_loading.hpp"

#include <expected>

#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/tasks/blocking.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_pdf {

namespace {

struct FetchedPage {
  std::expected<std::optional<PdfPageDocument>, std::string> document;
  std::string exceeded_limit;
};

}  // namespace

utils::tasks::Task<void> pdf_load_page_task(PdfLoadContext context, std::string url, LoadResults results) {
  // The text lives only inside the job: it is released as soon as the build returns.
  auto job = [url = std::string(url), cap = context.max_page_bytes]() -> FetchedPage {
    auto text = utils::net::fetch_text(url, cap);
    if (!text) return {std::unexpected(std::move(text.error())), {}};
    PdfBuildReport report;
    auto document = build_pdf_document(*text, {}, &report);
    return {std::move(document), std::move(report.exceeded_limit)};
  };
  // Two statements: GCC 12 miscompiles a co_await inside a conditional expression.
  FetchedPage page;
  if (context.runtime) {
    page = co_await context.runtime->spawn_blocking(std::move(job));
  } else {
    page = co_await utils::tasks::on_blocking_pool(std::move(job));
  }
  std::optional<PdfPageDocument> document;
  if (!page.document) {
    utils::log(utils::LogLevel::Warn, kPdfLogTarget, "[pdf] failed to load page " + url + ": " + page.document.error());
  } else {
    document = std::move(*page.document);
    if (!page.exceeded_limit.empty())
      utils::log(utils::LogLevel::Warn, kPdfLogTarget,
                 "[pdf] page " + url + " is cut short at its limit of " + page.exceeded_limit);
  }
  results->borrow_mut()->push_back({std::move(url), std::move(document)});
}

void PdfRenderer::request_page_load(std::string url) {
  if (pages.contains(url) || in_flight_url) return;
  pages.emplace(url, PageLoading{});
  in_flight_url = url;
  // The handle is dropped: nobody awaits or cancels the load.
  (void)utils::tasks::spawn_local(pdf_load_page_task(load_, std::move(url), results));
}

}  // namespace tarvel::plugin_pdf
