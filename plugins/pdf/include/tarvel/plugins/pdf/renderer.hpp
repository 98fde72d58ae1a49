#pragma once
// The pdf plugin's renderer state for page loading: which pages are loading, loaded or
// failed, the one load in flight, and the list the load tasks hand their results back on.

#include <optional>
#include <string>
#include <unordered_map>

#include "tarvel/plugins/pdf/page_loading.hpp"

namespace tarvel::plugin_pdf {

class PdfRenderer {
 public:
  explicit PdfRenderer(PdfLoadContext load = {}) : load_(load) {}

  // Starts loading `url` on the current thread's local task set, unless the page has an entry
  // (in any state) or another load is in flight; a refused request leaves no trace.
  void request_page_load(std::string url);

  LoadResults results = utils::make_shared_cell<std::vector<LoadResult>>();
  std::unordered_map<std::string, PageLoadState> pages;
  std::optional<std::string> in_flight_url;

 private:
  PdfLoadContext load_;
};

}  // namespace tarvel::plugin_pdf
