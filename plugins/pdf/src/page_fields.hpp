#pragma once
// The fields a PDF page carries in its component, its element properties and a spawn request.
#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_pdf {

template <class Page>
nlohmann::json page_fields(const Page& page) {
  return {{"docId", page.doc_id},
          {"pageIndex", page.page_index},
          {"pageCount", page.page_count},
          {"svgUrl", page.svg_url},
          {"urlTemplate", page.url_template},
          {"sourceObjectKey", page.source_object_key},
          {"sourceName", page.source_name},
          {"width", utils::json_f32(page.width)},
          {"height", utils::json_f32(page.height)}};
}

}  // namespace tarvel::plugin_pdf
