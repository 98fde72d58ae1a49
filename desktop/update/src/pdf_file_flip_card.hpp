#pragma once
// The rules of the PDF, file and flip-card actions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"

namespace tarvel::desktop {

// The pages after the first of the document whose "pdf.page" component this is; none for a
// document of one page (a count missing, not an integer or below 2) or without a URL template.
std::optional<board::PdfImportRequest> pdf_pages_to_insert(const nlohmann::json& page);
// The storage key a file download asks for: a PDF's source file, else its original under the
// board by document id; the element's own key for the other kinds. Empty when none is known.
std::string selected_file_object_key(std::string_view kind, const SelectionFileInfo& info, const std::string& board_id);

}  // namespace tarvel::desktop
