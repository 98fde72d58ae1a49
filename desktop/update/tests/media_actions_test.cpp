// Media insertion and the PDF, file and flip-card actions through `update`: what an upload is
// handed (content type, name, probed size), the refusals without a REST connection, page
// turning and the layout of a document's pages, the downloaded file's key, the card patches.
#include <gtest/gtest.h>

#include <fstream>

#include "board_ops.hpp"
#include "board_session_fixture.hpp"
#include "media_insertion.hpp"
#include "pdf_file_flip_card.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/ui/render/offscreen.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class MediaActions : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    set_env("TARVEL_API", service.base_url());
    previous_dialogs = platform::set_file_dialogs(dialogs);
    set_media_upload_starter([this](std::string_view kind, std::string_view path, UploadedBytes bytes,
                                    std::optional<PixelSize> size) {
      uploads.push_back({std::string(kind), std::string(path), std::move(bytes), size});
      return true;
    });
    set_flip_card_image_starter([this](std::string_view name, UploadedBytes bytes, std::vector<std::uint64_t> cards,
                                       std::uint32_t w, std::uint32_t h, std::string mode) {
      card_uploads.push_back({std::string(name), std::move(bytes), std::move(cards), w, h, std::move(mode)});
      return true;
    });
    set_element_props_observer([this](std::string_view type, std::span<const std::uint64_t> ids, const json& patch) {
      sent.push_back({std::string(type), {ids.begin(), ids.end()}, patch});
    });
    state.auth_token = "test-token";
  }
  void TearDown() override {
    set_element_props_observer({});
    set_flip_card_image_starter({});
    set_media_upload_starter({});
    platform::set_file_dialogs(previous_dialogs);
    BoardSessionTest::TearDown();
  }

  fs::path picture(const std::string& name, std::uint32_t w, std::uint32_t h) {
    ui::Pixels p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128)};
    const fs::path path = dir() / name;
    EXPECT_TRUE(ui::write_png(p, path.string()).has_value());
    return path;
  }
  void show_board(const std::string& id) {
    ASSERT_TRUE(open(id));
    state.tabs.push_back(BoardTab{id, id});
    state.active_tab = 1;
  }
  bool warned(const std::string& start) {
    const auto records = logs();
    return std::ranges::any_of(records, [&](const testing::LogRecord& r) { return r.message.starts_with(start); });
  }
  static SelectedElement element(std::string type, json ui, std::uint64_t id = 9) {
    SelectedElement e;
    e.id = id;
    e.entity_type = std::move(type);
    e.ui = std::move(ui);
    return e;
  }

  struct Upload {
    std::string kind, path;
    UploadedBytes bytes;
    std::optional<PixelSize> size;
  };
  struct CardUpload {
    std::string file_name;
    UploadedBytes bytes;
    std::vector<std::uint64_t> cards;
    std::uint32_t width, height;
    std::string mode;
  };
  AppState state;
  std::vector<Upload> uploads;
  std::vector<CardUpload> card_uploads;
  std::vector<testing::SentProps> sent;
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  std::shared_ptr<platform::FileDialogs> previous_dialogs;
};

TEST_F(MediaActions, WithoutARestConnectionNoDialogOpensAndTheToolReturnsToSelect) {
  state.current_tool = "media";
  state.open_tool_group = "media";
  update(state, Message::InsertMedia{"image"});
  EXPECT_TRUE(warned("media upload skipped: no REST connection (open a server board)"));
  EXPECT_TRUE(dialogs->open_requests.empty());
  EXPECT_EQ(state.current_tool, "select");
  EXPECT_FALSE(state.open_tool_group);
  state.selection = std::vector{element("flip-card", json::object())};
  update(state, Message::ChooseFlipCardImage{});
  EXPECT_TRUE(warned("flip-card image upload skipped: no REST connection"));
  EXPECT_TRUE(dialogs->open_requests.empty());
}

TEST_F(MediaActions, APictureGoesToTheBoardWithItsProbedSize) {
  show_board("media");
  struct Case {
    const char* kind;
    fs::path file;
    std::optional<PixelSize> size;
    std::optional<platform::FileFilter> filter;
  };
  const platform::FileFilter images{"Изображения", {"png", "jpg", "jpeg", "gif"}};
  std::ofstream(dir() / "clip.webp") << "not really";
  std::ofstream(dir() / "notes.bin") << "bytes";
  const std::vector<Case> cases{
      {"image", picture("photo.JPG", 30, 20), PixelSize{30u, 20u}, images},
      {"image", dir() / "clip.webp", std::nullopt, images},  // typed past the filter, unreadable size
      {"audio", picture("a.mp3", 1, 1), std::nullopt, platform::FileFilter{"Аудио", {"mp3", "wav", "ogg", "m4a", "aac"}}},
      {"pdf", dir() / "notes.bin", std::nullopt, platform::FileFilter{"PDF", {"pdf"}}},
      {"file", dir() / "notes.bin", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    uploads.clear();
    state.current_tool = "media";
    dialogs->open_answers.push_back({c.file});
    update(state, Message::InsertMedia{c.kind});
    ASSERT_EQ(uploads.size(), 1u) << c.file;
    EXPECT_EQ(dialogs->open_requests.back().filter, c.filter) << c.file;
    EXPECT_EQ(uploads[0].kind, c.kind);
    EXPECT_EQ(uploads[0].path, c.file.string());
    EXPECT_EQ(uploads[0].size, c.size) << c.file;
    EXPECT_EQ(uploads[0].bytes->size(), fs::file_size(c.file));
    EXPECT_EQ(state.current_tool, "select");
  }
  EXPECT_EQ(dialogs->open_requests[0].title, "Выберите изображение");
  // A cancelled dialog leaves the tool; an unreadable file too, with its warning.
  state.current_tool = "media";
  update(state, Message::InsertMedia{"video"});
  EXPECT_EQ(dialogs->open_requests.back().title, "Выберите видео");
  EXPECT_EQ(state.current_tool, "media");
  dialogs->open_answers.push_back({dir() / "gone.mp4"});
  update(state, Message::InsertMedia{"video"});
  EXPECT_TRUE(warned("media read failed: "));
  EXPECT_EQ(state.current_tool, "media");
  const std::size_t asked = dialogs->open_requests.size();
  update(state, Message::InsertMedia{"hologram"});
  EXPECT_EQ(dialogs->open_requests.size(), asked);
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_EQ(file_name_of("/", "file"), "file");
}

TEST_F(MediaActions, AFlipCardPictureIsReadProbedAndHandedOn) {
  show_board("cards");
  state.selection = std::vector{element("flip-card", {{"imageMode", "cover"}}, 31)};
  dialogs->open_answers.push_back({picture("Card.JPEG", 12, 7)});
  update(state, Message::ChooseFlipCardImage{});
  EXPECT_EQ(dialogs->open_requests.back(),
            (platform::OpenFileRequest{"Выберите изображение для карточки",
                                       platform::FileFilter{"Изображения", {"png", "jpg", "jpeg", "gif"}}, false}));
  ASSERT_EQ(card_uploads.size(), 1u);
  EXPECT_EQ(card_uploads[0].cards, (std::vector<std::uint64_t>{31}));
  EXPECT_EQ(card_uploads[0].file_name, "Card.JPEG");
  EXPECT_EQ(std::pair(card_uploads[0].width, card_uploads[0].height), std::pair(12u, 7u));
  EXPECT_EQ(card_uploads[0].mode, "cover");
  // Bytes that are no picture: a notice and nothing uploaded.
  std::ofstream(dir() / "x.png") << "nope";
  dialogs->open_answers.push_back({dir() / "x.png"});
  update(state, Message::ChooseFlipCardImage{});
  EXPECT_TRUE(warned("flip-card image dimensions failed: "));
  EXPECT_EQ(board::current_notice(), "Не удалось распознать изображение");
  dialogs->open_answers.push_back({dir() / "missing.png"});
  update(state, Message::ChooseFlipCardImage{});
  EXPECT_TRUE(warned("flip-card image read failed: "));
  EXPECT_EQ(board::current_notice(), "Не удалось прочитать изображение");
  EXPECT_EQ(card_uploads.size(), 1u);
}

TEST_F(MediaActions, PdfPagesTurnWithinTheDocument) {
  struct Case {
    json pdf;
    std::int32_t step;
    std::optional<json> patch;
  };
  const json three{{"urlTemplate", "https://x/{n}/p{n}.svg"}, {"pageIndex", 2}, {"pageCount", 3}};
  const std::vector<Case> cases{
      {three, +1, std::nullopt},
      {three, -1, json{{"pageIndex", 1}, {"svgUrl", "https://x/1/p1.svg"}}},
      {three, -9, json{{"pageIndex", 0}, {"svgUrl", "https://x/0/p0.svg"}}},
      {{{"pageIndex", 0}, {"pageCount", 3}}, +1, std::nullopt},  // no template
  };
  for (const Case& c : cases) {
    sent.clear();
    state.selection = std::vector{element("pdf", {{"pdf", c.pdf}})};
    update(state, Message::SetPdfPage{c.step});
    if (!c.patch) {
      EXPECT_TRUE(sent.empty()) << c.pdf << c.step;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "pdf");
    EXPECT_EQ(sent[0].patch, *c.patch);
  }
}

TEST_F(MediaActions, TheOtherPagesOfA23PageDocumentFillRowsOfTen) {
  const auto request = pdf_pages_to_insert({{"pageCount", 23}, {"urlTemplate", "u/{n}"}, {"docId", "D"}});
  ASSERT_TRUE(request);
  EXPECT_FLOAT_EQ(request->width, 595.5f);
  EXPECT_FLOAT_EQ(request->height, 842.25f);
  EXPECT_NEAR(request->step_x - request->width, 50.535f, 1e-4);  // 6 % of 842.25
  EXPECT_NEAR(request->step_y - request->height, 50.535f, 1e-4);
  std::vector<std::pair<float, float>> places;
  for (std::uint64_t i = 1; i < request->page_count; ++i) {
    const json page = board::pdf_page_options(*request, i);
    places.emplace_back(page.at("x").get<float>(), page.at("y").get<float>());
    EXPECT_EQ(page.at("svgUrl"), "u/" + std::to_string(i));
    EXPECT_EQ(page.at("docId"), "D");
  }
  ASSERT_EQ(places.size(), 22u);
  struct Place {
    std::size_t page;
    float x, y;
  };
  // Page 1 beside page 0, 9 ends the first row, 10 and 20 start the next ones, 22 is last.
  for (const Place& p : {Place{1, 646.035f, 0}, Place{9, 9 * 646.035f, 0}, Place{10, 0, 892.785f},
                         Place{20, 0, 2 * 892.785f}, Place{22, 2 * 646.035f, 2 * 892.785f}}) {
    EXPECT_FLOAT_EQ(places[p.page - 1].first, p.x) << p.page;
    EXPECT_FLOAT_EQ(places[p.page - 1].second, p.y) << p.page;
  }
  // A document of one page, a count that is no integer or no template: nothing to insert.
  for (const json& page : {json{{"pageCount", 1}, {"urlTemplate", "u"}}, json{{"pageCount", 2.5}, {"urlTemplate", "u"}},
                           json{{"pageCount", 5}}, json{{"pageCount", -4}, {"urlTemplate", "u"}}, json("x")})
    EXPECT_FALSE(pdf_pages_to_insert(page)) << page;
}

TEST_F(MediaActions, SavingAPdfWithoutSourceKeyDownloadsItsOriginal) {
  service.command({{"cmd", "board"}, {"id", "B"}});
  service.command({{"cmd", "asset"}, {"path", "/files/boards%2FB%2Fpdf%2FD%2Foriginal.pdf"}, {"body_b64", "JVBERi0="}});
  state.tabs.push_back(BoardTab{"B", "B"});
  state.active_tab = 1;
  state.selection = std::vector{element("pdf", {{"pdf", {{"docId", "D"}, {"sourceName", "../Отчёт\n.pdf"}}}})};
  dialogs->save_answers.push_back(dir() / "out.pdf");
  std::vector<Message> done = run(update(state, Message::SaveSelectedFile{}));
  ASSERT_EQ(dialogs->save_requests.size(), 1u);
  EXPECT_EQ(dialogs->save_requests[0], (platform::SaveFileRequest{"Сохранить", "..Отчёт.pdf", std::nullopt}));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].kind(), Message::Kind::Tick);
  EXPECT_EQ(read_file(dir() / "out.pdf"), "%PDF-");
  bool presigned = false;
  for (const json& r : service.requests())
    presigned |= r.at("target") == "/boards/B/files/presign?key=boards%2FB%2Fpdf%2FD%2Foriginal.pdf";
  EXPECT_TRUE(presigned);
  // The keys by kind.
  SelectionFileInfo info;
  info.object_key = "k";
  EXPECT_EQ(selected_file_object_key("image", info, "B"), "k");
  EXPECT_EQ(selected_file_object_key("pdf", info, "B"), "");
  info.source_object_key = "src";
  info.doc_id = "D";
  EXPECT_EQ(selected_file_object_key("pdf", info, "B"), "src");
  // Nothing to download, or the home tab: no dialog.
  state.selection = std::vector{element("image", json::object())};
  EXPECT_TRUE(update(state, Message::SaveSelectedFile{}).actions().empty());
  state.active_tab = 0;
  state.selection = std::vector{element("image", {{"url", "https://x/y.png"}})};
  EXPECT_TRUE(update(state, Message::SaveSelectedFile{}).actions().empty());
  EXPECT_EQ(dialogs->save_requests.size(), 1u);
}

TEST_F(MediaActions, FlipCardPatches) {
  struct Case {
    Message message;
    json ui;
    std::optional<json> patch;
  };
  const std::vector<Case> cases{
      {Message::ToggleFlipCardImageMode{}, json::object(), json{{"imageMode", "cover"}}},
      {Message::ToggleFlipCardImageMode{}, {{"imageMode", "cover"}}, json{{"imageMode", "split"}}},
      {Message::ToggleFlipCardImageMode{}, {{"image", {{"mode", "cover"}}}}, json{{"imageMode", "split"}}},
      {Message::ToggleFlipCardOrientation{}, json::object(), json{{"orientation", "horizontal"}}},
      {Message::ToggleFlipCardOrientation{}, {{"orientation", "horizontal"}}, json{{"orientation", "vertical"}}},
      {Message::RemoveFlipCardImage{}, {{"image", {{"url", "u"}}}}, json{{"image", nullptr}}},
  };
  for (const Case& c : cases) {
    sent.clear();
    state.selection = std::vector{element("flip-card", c.ui)};
    update(state, Message(c.message));
    ASSERT_EQ(sent.size(), 1u) << c.ui;
    EXPECT_EQ(sent[0].type, "flip-card");
    EXPECT_EQ(sent[0].patch, *c.patch) << c.ui;
  }
  // Two cards, or another element: nothing.
  sent.clear();
  state.selection = std::vector{element("flip-card", json::object(), 1), element("flip-card", json::object(), 2)};
  update(state, Message::ToggleFlipCardImageMode{});
  state.selection = std::vector{element("shape", json::object())};
  update(state, Message::RemoveFlipCardImage{});
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace tarvel::desktop
