// The selection toolbar's sections for one media element: turning and laying out the pages
// of a PDF, downloading an element's file, and a flip card's orientation and picture.
#include "pdf_file_flip_card.hpp"

#include <memory>
#include <utility>

#include "active_host.hpp"
#include "board_ops.hpp"
#include "families.hpp"
#include "media_files.hpp"
#include "media_insertion.hpp"
#include "proposed_file_name.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/desktop/network/export_tasks.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/ui/picture_ops.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

constexpr const char* kFlipCardLogTarget = "tarvel::board::upload";

// Shared by the page turn and the flip-card changes. It collects the selected ids at the time of
// the call and does nothing without a selection.
void apply_to_selection(const AppState& state, std::string_view type, json patch) {
  if (!state.selection) return;
  const std::vector<std::uint64_t> ids = collect_selected_ids(*state.selection);
  patch_selected_elements(type, ids, std::move(patch));
}

void set_pdf_page(const AppState& state, std::int32_t step) {
  if (!state.selection) return;
  const SelectionFileInfo info = selection_file_info(*state.selection, "pdf");
  if (info.url_template.empty()) return;
  // A page count of 0 still gives 0 as the last page, so the clamp below never gets an upper bound
  // under its lower one.
  const std::int64_t last = std::max<std::int64_t>(std::int64_t(info.page_count) - 1, 0);
  // Widened to 64 bits before adding, so a large step can't overflow. With 5 pages at index 4, a
  // step of 1 gives 5, clamped to 4.
  const std::int64_t page = std::clamp<std::int64_t>(std::int64_t(info.page_index) + step, 0, last);
  // At either end the clamped page equals the current one, and no patch is sent.
  if (page == info.page_index) return;
  // The index and the page's URL change in one patch, so the element doesn't point at one page
  // while showing another.
  apply_to_selection(state, "pdf",
                     {{"pageIndex", page}, {"svgUrl", board::pdf_page_url(info.url_template, std::uint64_t(page))}});
}

void insert_pdf_pages() {
  // Filled inside the host callback and read after it. It stays empty when there is no selected
  // entity, no "pdf.page" component or nothing to insert, and then no import starts.
  std::optional<board::PdfImportRequest> request;
  on_active_host([&](renderer::CanvasHost& host) {
    const std::vector<renderer::Entity> selected = renderer::selected_entities(host);
    if (selected.empty()) return;
    // With several elements selected, only the first one is examined and changed.
    const auto components = renderer::entity_component_snapshot(host, selected.front());
    if (!components) return;
    const auto page = components->find("pdf.page");
    if (page == components->end()) return;
    request = pdf_pages_to_insert(page->second);
    if (!request) return;
    // The selected element is put back to page 0, since the import brings only the pages after the
    // first.
    const renderer::Entity first[] = {selected.front()};
    renderer::apply_plugin_command(host, "pdf", first,
                                   {{"pageIndex", 0}, {"svgUrl", board::pdf_page_url(request->url_template, 0)}});
  });
  if (request) board::pdf_import_task(*request);
}

AppTask save_selected_file(const AppState& state) {
  if (!state.selection) return AppTask::none();
  const std::optional<std::string_view> kind = selection_media_kind(*state.selection);
  if (!kind) return AppTask::none();
  const auto board_id = active_board_tab_id(state);
  if (!board_id) return AppTask::none();
  const SelectionFileInfo info = selection_file_info(*state.selection, *kind);
  std::string object_key = selected_file_object_key(*kind, info, *board_id);
  // Checked before the dialog, so the user isn't asked for a place to save a file that has neither
  // a storage key nor a URL.
  if (object_key.empty() && info.url.empty()) return AppTask::none();
  const auto path = platform::file_dialogs().save({"Сохранить", proposed_file_name(info.display_name), std::nullopt});
  if (!path) return AppTask::none();
  // Both the key and the URL are passed on; either one alone is enough to get this far.
  return download_file_task(shell::api_base(), state.auth_token, *board_id, std::move(object_key), info.url,
                            path->string());
}

void choose_flip_card_image(const AppState& state) {
  if (!state.selection || !selection_is_single_flip_card(*state.selection)) return;
  const FlipCardModes modes = selection_flip_card_modes(*state.selection);
  // The ids and the image mode are taken before the dialog opens, so the upload is meant for the
  // card selected when the action began.
  std::vector<std::uint64_t> ids = collect_selected_ids(*state.selection);
  // Without a connection the upload could not start, so the user isn't asked for a file.
  if (!active_board_rest()) {
    utils::log(utils::LogLevel::Warn, kFlipCardLogTarget, "flip-card image upload skipped: no REST connection");
    return;
  }
  // The image upload's own filter, under the card's title.
  platform::OpenFileRequest request = media_open_request(*board::upload_kind_spec("image"));
  request.title = "Выберите изображение для карточки";
  const std::vector<std::filesystem::path> chosen = platform::file_dialogs().open(request);
  if (chosen.empty()) return;
  auto bytes = read_whole_file(chosen.front());
  if (!bytes) {
    utils::log(utils::LogLevel::Warn, kFlipCardLogTarget, "flip-card image read failed: " + bytes.error());
    board::show_notice("Не удалось прочитать изображение");
    return;
  }
  // The size is read while the bytes are still here, as they are moved into the shared buffer
  // below. Unlike a plain media insertion, a flip card can't go on without a size, so an
  // unrecognised picture stops here with a notice.
  const auto size = ui::picture_dimensions({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!size) {
    utils::log(utils::LogLevel::Warn, kFlipCardLogTarget,
               "flip-card image dimensions failed: " + chosen.front().string() + ": not a picture");
    board::show_notice("Не удалось распознать изображение");
    return;
  }
  // The board types the picture by its name's extension and sets the cards' "image".
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  if (!board::start_flip_card_image_upload(file_name_of(chosen.front(), "image"), std::move(shared), std::move(ids),
                                           size->first, size->second, modes.image_mode))
    utils::log(utils::LogLevel::Warn, kFlipCardLogTarget, "flip-card image upload skipped: no REST connection");
}

}  // namespace

std::optional<board::PdfImportRequest> pdf_pages_to_insert(const json& page) {
  if (!page.is_object()) return std::nullopt;
  const auto count = page.find("pageCount");
  // nlohmann::json counts unsigned numbers as integers too, so each is read in its own type.
  // Reading a huge unsigned count as signed could turn it negative and fail the test.
  const bool two_or_more = count != page.end() && count->is_number_integer() &&
                           (count->is_number_unsigned() ? count->get<std::uint64_t>() >= 2 : count->get<std::int64_t>() >= 2);
  const auto url = page.find("urlTemplate");
  // The order matters: get_ref throws on a value that isn't a string, so the type is tested before
  // the text.
  if (!two_or_more || url == page.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return std::nullopt;
  return board::pdf_import_request(page);
}

std::string selected_file_object_key(std::string_view kind, const SelectionFileInfo& info, const std::string& board_id) {
  // For a PDF the preference is the source key, then a path built from the document id: board "b1"
  // and document "d7" give "boards/b1/pdf/d7/original.pdf". With neither, the key is empty and the
  // caller must rely on the URL.
  if (kind != "pdf") return info.object_key;
  if (!info.source_object_key.empty()) return info.source_object_key;
  if (!info.doc_id.empty()) return "boards/" + board_id + "/pdf/" + info.doc_id + "/original.pdf";
  return {};
}

AppTask update_pdf_file_flip_card(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::SetPdfPage: set_pdf_page(state, message.get<Message::SetPdfPage>().step); break;
    case K::InsertPdfPages: insert_pdf_pages(); break;
    // The one action here that returns a task of its own; the others do their work during the call
    // and end with an empty task.
    case K::SaveSelectedFile: return save_selected_file(state);
    case K::ToggleFlipCardOrientation:
      if (state.selection && selection_is_single_flip_card(*state.selection)) {
        const FlipCardModes modes = selection_flip_card_modes(*state.selection);
        // Any value other than "vertical", an empty one included, turns into "vertical".
        apply_to_selection(state, "flip-card", {{"orientation", modes.orientation == "vertical" ? "horizontal" : "vertical"}});
      }
      break;
    case K::ToggleFlipCardImageMode:
      if (state.selection && selection_is_single_flip_card(*state.selection)) {
        const FlipCardModes modes = selection_flip_card_modes(*state.selection);
        // Likewise, only "cover" turns into "split"; every other value becomes "cover".
        apply_to_selection(state, "flip-card", {{"imageMode", modes.image_mode == "cover" ? "split" : "cover"}});
      }
      break;
    case K::RemoveFlipCardImage:
      if (state.selection && selection_is_single_flip_card(*state.selection))
        apply_to_selection(state, "flip-card", {{"image", nullptr}});
      break;
    case K::ChooseFlipCardImage: choose_flip_card_image(state); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
