#pragma once
// Loading one page SVG: fetch it through the one fetch path (capped at kPdfPageCap by
// default), build its page vector document and append the outcome to the renderer's result
// list. The download and the build run on the board runtime's blocking pool, so opening a long
// PDF never holds the window; the result is appended on the thread of the local task set.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/plugins/pdf/document/records.hpp"
#include "tarvel/utils/net/download_caps.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_pdf {

inline constexpr const char* kPdfLogTarget = "tarvel_plugin_pdf::plugin";

struct LoadResult {
  std::string url;  // exactly as requested, before resolution against the asset base
  std::optional<PdfPageDocument> document;
};

// Single-thread shared list: tasks append, the frame takes the whole list out.
using LoadResults = utils::Shared<std::vector<LoadResult>>;

struct PageLoading {};
struct PageLoaded {
  std::shared_ptr<const PdfPageDocument> document;
};
struct PageFailed {
  std::string message;
};
using PageLoadState = std::variant<PageLoading, PageLoaded, PageFailed>;

struct PdfLoadContext {
  // The board runtime whose blocking pool runs the download and the build; none runs them
  // in place on the local set's thread.
  utils::tasks::Runtime* runtime = nullptr;
  std::size_t max_page_bytes = utils::net::kPdfPageCap;
};

// Appends exactly one LoadResult. A failed fetch writes one warn line
// "[pdf] failed to load page {url}: {error}"; a page whose build stopped at its work budget
// one warn line naming the page and the limit.
utils::tasks::Task<void> pdf_load_page_task(PdfLoadContext context, std::string url, LoadResults results);

}  // namespace tarvel::plugin_pdf
