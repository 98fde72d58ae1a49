#pragma once
// A page SVG's text read into a page vector document. Absent only when the text is not
// well-formed XML: malformed, a document type declaration, or an undeclared namespace prefix.
// Everything below the parse is lenient. The only side effect is this thread's glyph outline
// cache.

#include <optional>
#include <string_view>

#include "tarvel/plugins/pdf/document/records.hpp"
#include "tarvel/plugins/pdf/document/walker.hpp"

namespace tarvel::plugin_pdf {

std::optional<PdfPageDocument> build_pdf_document(std::string_view text, const PdfBuildLimits& limits = {},
                                                  PdfBuildReport* report = nullptr);

}  // namespace tarvel::plugin_pdf
