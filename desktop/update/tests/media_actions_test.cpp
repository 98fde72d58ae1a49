// Media insertion and the PDF, file and flip-card actions through `update`: what reaches the
// stand-in and the board from an upload (content type, name, probed size), the refusals
// without a REST connection, page turning and the layout of a document's pages (down to the
// service's document), the downloaded file's key, the card patches.
#include <gtest/gtest.h>

#include <fstream>

#include "board_ops.hpp"
#include "board_session_fixture.hpp"
#include "media_files.hpp"
#include "pdf_file_flip_card.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/renderer/host/selection.hpp"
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
    // The dialogs are set process-wide, so the previous ones are kept and put back in TearDown.
    previous_dialogs = platform::set_file_dialogs(dialogs);
    set_element_props_observer([this](std::string_view type, std::span<const std::uint64_t> ids, const json& patch) {
      // The ids are copied, since a span does not own the memory it views.
      sent.push_back({std::string(type), {ids.begin(), ids.end()}, patch});
    });
    state.auth_token = "test-token";
    // The counter is shared by the whole process, so the end of this test's uploads is judged
    // against its value at the start, not against zero.
    in_flight_before = board::uploads_in_flight().load();
  }
  void TearDown() override {
    // Cleared before the fixture is destroyed, because the callback writes into this object's
    // `sent`.
    set_element_props_observer({});
    platform::set_file_dialogs(previous_dialogs);
    BoardSessionTest::TearDown();
  }

  // Writes a PNG of w × h grey pixels whatever extension the name has. A "photo.JPG" therefore
  // holds PNG bytes, which lets a case tell a type taken from the name from a size read out of the
  // content.
  fs::path picture(const std::string& name, std::uint32_t w, std::uint32_t h) {
    // Widened to size_t before multiplying, so that w × h × 4 is not computed in 32 bits.
    ui::Pixels p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128)};
    const fs::path path = dir() / name;
    EXPECT_TRUE(ui::write_png(p, path.string()).has_value());
    return path;
  }
  // Opens the board and makes its tab the active one. A failed ASSERT here leaves this helper but
  // not the case that called it.
  void show_board(const std::string& id) {
    ASSERT_TRUE(open(id));
    state.tabs.push_back(BoardTab{id, id});
    state.active_tab = 1;
  }
  // Compares the start of the message, because some warnings end in an error text that varies.
  bool warned(const std::string& start) {
    const auto records = logs();
    return std::ranges::any_of(records, [&](const testing::LogRecord& r) { return r.message.starts_with(start); });
  }
  // The default id 9 is arbitrary; cases that check ids pass their own.
  static SelectedElement element(std::string type, json ui, std::uint64_t id = 9) {
    SelectedElement e;
    e.id = id;
    e.entity_type = std::move(type);
    e.ui = std::move(ui);
    return e;
  }

  // Waits for the uploads started so far to end; then what they queued for the board's next
  // frame, and what the stand-in received.
  std::vector<board::LocalOperation> finished_uploads() {
    // The wait has to come before the draining: an operation queued by an upload that is still
    // running would otherwise be missed, or turn up in the next call's result.
    EXPECT_TRUE(testing::eventually([&] { return board::uploads_in_flight().load() == in_flight_before; },
                                    std::chrono::seconds(30)));
    std::vector<board::LocalOperation> out;
    while (auto op = session().local_events_rx->try_recv()) out.push_back(std::move(*op));
    // Draining removes the operations, so a call returns what was queued since the previous one.
    // Nothing is applied to the board unless the case also steps the session.
    return out;
  }
  json received_uploads() { return service.command({{"cmd", "uploads"}, {"board", board_id}}).at("uploads"); }

  AppState state;
  std::uint64_t in_flight_before = 0;
  std::vector<testing::SentProps> sent;
  // Shared, so the case can go on queuing answers and reading requests after the platform has been
  // given the object.
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  std::shared_ptr<platform::FileDialogs> previous_dialogs;
};

// No board is opened here, which is what leaves the upload without a connection. The refusal must
// come before the dialog, so that nobody picks a file that cannot be sent.
TEST_F(MediaActions, WithoutARestConnectionNoDialogOpensAndTheToolReturnsToSelect) {
  state.current_tool = "media";
  state.open_tool_group = "media";
  update(state, Message::InsertMedia{"image"});
  EXPECT_TRUE(warned("media upload skipped: no REST connection (open a server board)"));
  EXPECT_TRUE(dialogs->open_requests.empty());
  // A refused insertion still hands the tool back and closes its group.
  EXPECT_EQ(state.current_tool, "select");
  EXPECT_FALSE(state.open_tool_group);
  state.selection = std::vector{element("flip-card", json::object())};
  update(state, Message::ChooseFlipCardImage{});
  EXPECT_TRUE(warned("flip-card image upload skipped: no REST connection"));
  EXPECT_TRUE(dialogs->open_requests.empty());
}

TEST_F(MediaActions, AnUploadReachesTheServiceTypedAndTheBoardWithItsProbedSize) {
  show_board("media");
  struct Case {
    const char* kind;
    fs::path file;
    std::optional<platform::FileFilter> filter;
    const char* segment;
    const char* type;
    std::optional<std::pair<int, int>> size;  // of the new picture; pictures only
  };
  // Compared whole with the request, so both the label and the order of the extensions count.
  const platform::FileFilter images{"Изображения", {"png", "jpg", "jpeg", "gif"}};
  // Neither file holds real media: the first makes the size probe fail, the second has an
  // extension that names no known type.
  std::ofstream(dir() / "clip.webp") << "not really";
  std::ofstream(dir() / "notes.bin") << "bytes";
  // The type comes from the extension without regard to case (JPG gives image/jpeg), and the kind
  // fills in where the extension does not help: notes.bin goes out as application/pdf when
  // inserted as a PDF and as application/octet-stream when inserted as a file. The content is not
  // consulted, since a.mp3 is a PNG inside and still goes out as audio/mpeg.
  const std::vector<Case> cases{
      {"image", picture("photo.JPG", 30, 20), images, "images", "image/jpeg", std::pair{30, 20}},
      // Typed past the filter, its size unreadable: a PNG of the board's default size.
      {"image", dir() / "clip.webp", images, "images", "image/png", std::pair{400, 300}},
      {"audio", picture("a.mp3", 1, 1), platform::FileFilter{"Аудио", {"mp3", "wav", "ogg", "m4a", "aac"}}, "audio",
       "audio/mpeg", std::nullopt},
      {"pdf", dir() / "notes.bin", platform::FileFilter{"PDF", {"pdf"}}, "pdf", "application/pdf", std::nullopt},
      {"file", dir() / "notes.bin", std::nullopt, "files", "application/octet-stream", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    state.current_tool = "media";
    // The answer has to be queued before the message, as the dialog opens inside `update`.
    dialogs->open_answers.push_back({c.file});
    update(state, Message::InsertMedia{c.kind});
    EXPECT_EQ(dialogs->open_requests.back().filter, c.filter) << c.file;
    EXPECT_EQ(state.current_tool, "select");
    const std::vector<board::LocalOperation> ops = finished_uploads();
    const json received = received_uploads();
    ASSERT_EQ(received.size(), i + 1) << c.file;
    EXPECT_EQ(received[i].at("segment"), c.segment);
    EXPECT_EQ(received[i].at("file_name"), c.file.filename().string());
    EXPECT_EQ(received[i].at("type"), c.type) << c.file;
    EXPECT_EQ(received[i].at("size"), fs::file_size(c.file));
    ASSERT_EQ(ops.size(), 1u) << c.file;
    // A finished upload does not create an element itself: it queues a tool selection, with the
    // kind as the tool and the size in its options.
    const auto* made = std::get_if<board::SelectToolOperation>(&ops[0]);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->tool, c.kind);
    if (c.size) {
      EXPECT_EQ(made->options.at("width"), c.size->first) << c.file;
      EXPECT_EQ(made->options.at("height"), c.size->second) << c.file;
    }
  }
  EXPECT_EQ(dialogs->open_requests[0].title, "Выберите изображение");
  // A cancelled dialog leaves the tool; an unreadable file too, with its warning; an unknown
  // kind asks for nothing.
  state.current_tool = "media";
  // No answer is queued, so the dialog counts as cancelled, though its request is still recorded.
  update(state, Message::InsertMedia{"video"});
  EXPECT_EQ(dialogs->open_requests.back(),
            (platform::OpenFileRequest{"Выберите видео", platform::FileFilter{"Видео", {"mp4", "mov", "webm", "m4v"}}, false}));
  EXPECT_EQ(state.current_tool, "media");
  // The name is chosen but no such file was created, so reading it fails.
  dialogs->open_answers.push_back({dir() / "gone.mp4"});
  update(state, Message::InsertMedia{"video"});
  EXPECT_TRUE(warned("media read failed: "));
  EXPECT_EQ(state.current_tool, "media");
  const std::size_t asked = dialogs->open_requests.size();
  update(state, Message::InsertMedia{"hologram"});
  EXPECT_EQ(dialogs->open_requests.size(), asked);
  // None of the three attempts above added an upload.
  EXPECT_EQ(received_uploads().size(), cases.size());
  // A root path has no file name, so the fallback given as second argument is returned.
  EXPECT_EQ(file_name_of("/", "file"), "file");
}

TEST_F(MediaActions, AFlipCardPictureIsReadProbedAndUploaded) {
  show_board("cards");
  // Card 31 need not exist on the board: the id just has to come back in the queued command, and
  // "cover" as the picture's mode.
  state.selection = std::vector{element("flip-card", {{"imageMode", "cover"}}, 31)};
  dialogs->open_answers.push_back({picture("Card.JPEG", 12, 7)});
  update(state, Message::ChooseFlipCardImage{});
  EXPECT_EQ(dialogs->open_requests.back(),
            (platform::OpenFileRequest{"Выберите изображение для карточки",
                                       platform::FileFilter{"Изображения", {"png", "jpg", "jpeg", "gif"}}, false}));
  const std::vector<board::LocalOperation> ops = finished_uploads();
  const json received = received_uploads();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].at("file_name"), "Card.JPEG");
  EXPECT_EQ(received[0].at("type"), "image/jpeg");
  ASSERT_EQ(ops.size(), 1u);
  // Unlike an inserted picture, this one becomes a plugin command addressed to the card, not a
  // tool selection.
  const auto* command = std::get_if<board::PluginCommandOperation>(&ops[0]);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->command, "flip-card");
  EXPECT_EQ(command->entity_ids, (std::vector<std::uint64_t>{31}));
  const json& image = command->argument.at("image");
  // The size is read from the picture itself, 12 × 7 as written above, although the name says JPEG
  // and the bytes are PNG.
  EXPECT_EQ(image.at("width"), 12);
  EXPECT_EQ(image.at("height"), 7);
  EXPECT_EQ(image.at("mode"), "cover");
  // Bytes that are no picture: a notice and nothing uploaded.
  std::ofstream(dir() / "x.png") << "nope";
  dialogs->open_answers.push_back({dir() / "x.png"});
  update(state, Message::ChooseFlipCardImage{});
  // InsertMedia falls back to 400 × 300 when a picture cannot be probed; a flip card refuses it
  // instead.
  EXPECT_TRUE(warned("flip-card image dimensions failed: "));
  EXPECT_EQ(board::current_notice(), "Не удалось распознать изображение");
  dialogs->open_answers.push_back({dir() / "missing.png"});
  update(state, Message::ChooseFlipCardImage{});
  EXPECT_TRUE(warned("flip-card image read failed: "));
  EXPECT_EQ(board::current_notice(), "Не удалось прочитать изображение");
  // Both refusals happen before an upload starts, so no operation is queued and the count stays at
  // the one from the first picture.
  EXPECT_TRUE(finished_uploads().empty());
  EXPECT_EQ(received_uploads().size(), 1u);
}

TEST_F(MediaActions, PdfPagesTurnWithinTheDocument) {
  struct Case {
    json pdf;
    std::int32_t step;
    std::optional<json> patch;
  };
  // Page indexes start at 0, so index 2 of 3 is the last page. {n} stands twice in the template,
  // and both places must be filled.
  const json three{{"urlTemplate", "https://x/{n}/p{n}.svg"}, {"pageIndex", 2}, {"pageCount", 3}};
  // The target is clamped to the document: 2 + 1 stays at 2 and sends nothing, while 2 - 9 = -7
  // becomes 0. Without a template there is no address for the new page, so no patch goes out
  // either.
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
  // No size is given, so the default 595.5 × 842.25 applies. The gap is 6 % of the height in both
  // directions, 0.06 × 842.25 = 50.535, which makes the steps 646.035 across and 892.785 down.
  const auto request = pdf_pages_to_insert({{"pageCount", 23}, {"urlTemplate", "u/{n}"}, {"docId", "D"}});
  ASSERT_TRUE(request);
  EXPECT_FLOAT_EQ(request->width, 595.5f);
  EXPECT_FLOAT_EQ(request->height, 842.25f);
  EXPECT_NEAR(request->step_x - request->width, 50.535f, 1e-4);  // 6 % of 842.25
  EXPECT_NEAR(request->step_y - request->height, 50.535f, 1e-4);
  std::vector<std::pair<float, float>> places;
  // Starts at 1 because page 0 is the element already on the board, so 23 pages leave 22 places.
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
    // `places` begins with page 1, hence the - 1. Page 22 is in column 22 mod 10 = 2 and row 22 /
    // 10 = 2.
    EXPECT_FLOAT_EQ(places[p.page - 1].first, p.x) << p.page;
    EXPECT_FLOAT_EQ(places[p.page - 1].second, p.y) << p.page;
  }
  // A document of one page, a count that is no integer or no template: nothing to insert.
  for (const json& page : {json{{"pageCount", 1}, {"urlTemplate", "u"}}, json{{"pageCount", 2.5}, {"urlTemplate", "u"}},
                           json{{"pageCount", 5}}, json{{"pageCount", -4}, {"urlTemplate", "u"}}, json("x")})
    EXPECT_FALSE(pdf_pages_to_insert(page)) << page;
}

// A document's first page on a real board, sized by nothing but the defaults: its other 22
// pages become elements of the service's document, in rows of ten beside and below it.
TEST_F(MediaActions, InsertingAllPagesWritesThemIntoTheBoardDocument) {
  const std::string id = "pdf-pages";
  seed(id);
  constexpr std::uint64_t kFirst = 5 * testing::kClientBand + 1;  // another client put it there
  // The seeded element shows page 5 and has a position but no width or height. The insertion
  // therefore has to fall back to the default size, turn this element to page 0 and still create
  // page 5 as a new one.
  service.command({{"cmd", "seed_entities"},
                   {"board", id},
                   {"entities",
                    {{{"entity", kFirst},
                      {"components",
                       {{{"type", "pdf.page"}, {"svgUrl", "https://cdn/D/5.svg"}, {"urlTemplate", "https://cdn/D/{n}.svg"},
                         {"docId", "D"}, {"pageIndex", 5}, {"pageCount", 23}, {"sourceName", "plan.pdf"},
                         {"x", 100}, {"y", 200}}}}}}}});
  // Built by hand after the seeding, so the client finds the page in the document it loads.
  auto built = build(id);
  ASSERT_TRUE(built);
  board::board_runtimes_tls().insert(id, std::move(built));
  board::active_board_id_tls() = id;
  board_id = id;
  // Feeds what the service sends into the session until the host has received its client ordinal;
  // the insertion below starts only after that.
  ASSERT_TRUE(testing::eventually([&] {
    std::vector<client::RealtimeEvent> events;
    while (auto e = session().inbox->try_recv()) events.push_back(std::move(*e));
    step(session(), std::move(events));
    return host().client_ids.client_ordinal.has_value();
  }));
  const auto first = host().world.resolve_entity(kFirst);
  ASSERT_TRUE(first);
  // Checks that the seeded component was loaded as a PDF page before the case relies on it.
  ASSERT_TRUE(host().world.has<plugin_pdf::PdfPageSource>(*first));
  const renderer::Entity chosen[] = {*first};
  renderer::select_entities(host(), chosen);

  update(state, Message::InsertPdfPages{});
  // The message by itself does not finish the insertion; the steps let the session carry out what
  // was queued.
  step();
  step();
  EXPECT_EQ(host().tool_manager.active(), "select");  // the pdf tool handed back

  // Page i of the document at (100 + (i mod 10) × 646.035, 200 + (i div 10) × 892.785):
  // a gap of 50.535, 6 % of the default height.
  auto expect_pages = [](const std::vector<std::pair<std::uint32_t, json>>& pages) {
    // Leaves only the lambda when the count is wrong, so the case continues after it.
    ASSERT_EQ(pages.size(), 23u);
    for (const auto& [index, page] : pages) {
      SCOPED_TRACE(page.dump());
      EXPECT_EQ(page.at("svgUrl"), "https://cdn/D/" + std::to_string(index) + ".svg");
      EXPECT_EQ(page.at("docId"), "D");
      EXPECT_EQ(page.at("pageCount"), 23);
      EXPECT_EQ(page.at("urlTemplate"), "https://cdn/D/{n}.svg");
      EXPECT_EQ(page.at("sourceName"), "plan.pdf");
      // Page 13, for example, is in column 3 and row 1: x = 100 + 3 × 646.035 = 2038.105, y = 200
      // + 892.785 = 1092.785. The tolerance leaves room for coordinates kept as floats.
      EXPECT_NEAR(page.at("x").get<double>(), 100 + (index % 10) * 646.035, 1e-2);
      EXPECT_NEAR(page.at("y").get<double>(), 200 + (index / 10) * 892.785, 1e-2);
      // The first page keeps the fields its document gave it: none for the size.
      if (index == 0 && !page.contains("width")) continue;
      EXPECT_NEAR(page.at("width").get<double>(), 595.5, 1e-3);
      EXPECT_NEAR(page.at("height").get<double>(), 842.25, 1e-3);
    }
  };
  json document;
  // The service receives the edits asynchronously, so its document is polled until 23 live pages
  // are there. The last answer stays in `document` for the checks below.
  ASSERT_TRUE(testing::eventually([&] {
    document = service.command({{"cmd", "document"}, {"board", id}});
    std::size_t pages = 0;
    for (const auto& [key, entity] : document.at("entities").items())
      pages += entity.value("alive", false) && entity.contains("components") && entity["components"].contains("pdf.page");
    return pages == 23;
  }, std::chrono::seconds(20))) << document.dump();
  // The document as yjs reads it holds each page's fields; the first page shows page 0 again.
  std::vector<std::pair<std::uint32_t, json>> stored;
  // The entities are keyed by stable id as decimal text, not by page, so the pages are collected
  // first and sorted afterwards.
  for (const auto& [key, entity] : document.at("entities").items()) {
    const json& fields = entity["components"]["pdf.page"]["fields"];
    stored.emplace_back(fields.at("pageIndex").get<std::uint32_t>(), fields);
    if (key == std::to_string(kFirst)) {
      EXPECT_EQ(fields.at("pageIndex"), 0) << fields;
    }
  }
  std::ranges::sort(stored, {}, &std::pair<std::uint32_t, json>::first);
  // After sorting, index i at position i proves that no page is missing and none is doubled.
  for (std::uint32_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i].first, i);
  expect_pages(stored);
  // Writing the pages must not have led to a request to reload the board.
  EXPECT_TRUE(board::take_reload_requests().empty());

  // A second client built from the service's document reads the same 23 pages.
  auto second = build(id);
  ASSERT_TRUE(second);
  std::vector<std::pair<std::uint32_t, json>> read;
  const core::World& world = second->scene->world;
  world.view<plugin_pdf::PdfPageSource>().each([&](core::Entity e, const plugin_pdf::PdfPageSource& p) {
    // The position is held in the Transform, not in the page component, so every page needs one.
    const auto* t = world.get<core::Transform>(e);
    read.emplace_back(p.page_index, json{{"svgUrl", p.svg_url}, {"docId", p.doc_id}, {"pageCount", p.page_count},
                                         {"urlTemplate", p.url_template}, {"sourceName", p.source_name},
                                         {"width", p.width}, {"height", p.height}, {"x", t->x}, {"y", t->y}});
  });
  std::ranges::sort(read, {}, &std::pair<std::uint32_t, json>::first);
  expect_pages(read);

  // The last page's toolbar turns it back one page, in the world and in the document.
  std::optional<core::Entity> last;
  // Index 22 belongs to exactly one element, as checked above, so the search has a single match.
  host().world.view<plugin_pdf::PdfPageSource>().each([&](core::Entity e, const plugin_pdf::PdfPageSource& p) {
    if (p.page_index == 22) last = e;
  });
  ASSERT_TRUE(last);
  const std::uint64_t last_id = host().world.entity_stable_id(*last).value_or(0);
  // The selection is filled with the element's real props and stable id, so that the patch finds
  // it in the world.
  state.selection = std::vector{element("pdf", *plugin_pdf::pdf_page_element_props(host().world, *last), last_id)};
  update(state, Message::SetPdfPage{-1});
  // The world changes within `update` itself, 22 - 1 = 21; the document follows after the step.
  EXPECT_EQ(host().world.get<plugin_pdf::PdfPageSource>(*last)->page_index, 21u);
  step();
  ASSERT_TRUE(testing::eventually([&] {
    // An absent entity yields a null value rather than an exception, so the poll simply tries
    // again.
    const json entity = service.command({{"cmd", "document"}, {"board", id}}).at("entities").value(std::to_string(last_id), json());
    return entity.is_object() && entity["components"]["pdf.page"]["fields"].value("svgUrl", "") == "https://cdn/D/21.svg";
  }, std::chrono::seconds(20)));

  // Nothing selected: nothing more is written.
  renderer::select_entities(host(), {});
  update(state, Message::InsertPdfPages{});
  step();
  std::size_t pages = 0;
  host().world.view<plugin_pdf::PdfPageSource>().each([&](core::Entity, const plugin_pdf::PdfPageSource&) { ++pages; });
  EXPECT_EQ(pages, 23u);
}

TEST_F(MediaActions, SavingAPdfWithoutSourceKeyDownloadsItsOriginal) {
  service.command({{"cmd", "board"}, {"id", "B"}});
  service.command({{"cmd", "asset"}, {"path", "/files/boards%2FB%2Fpdf%2FD%2Foriginal.pdf"}, {"body_b64", "JVBERi0="}});
  state.tabs.push_back(BoardTab{"B", "B"});
  state.active_tab = 1;
  // Without a source key, the key is built from the board and document ids:
  // boards/B/pdf/D/original.pdf. The suggested name loses its slash and line break, so it cannot
  // point into another folder.
  state.selection = std::vector{element("pdf", {{"pdf", {{"docId", "D"}, {"sourceName", "../Отчёт\n.pdf"}}}})};
  dialogs->save_answers.push_back(dir() / "out.pdf");
  // Running the task performs the download and the write to the chosen path, then answers with a
  // single Tick.
  std::vector<Message> done = run(update(state, Message::SaveSelectedFile{}));
  ASSERT_EQ(dialogs->save_requests.size(), 1u);
  EXPECT_EQ(dialogs->save_requests[0], (platform::SaveFileRequest{"Сохранить", "..Отчёт.pdf", std::nullopt}));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].kind(), Message::Kind::Tick);
  EXPECT_EQ(read_file(dir() / "out.pdf"), "%PDF-");
  bool presigned = false;
  // The file is fetched through a presigned address, with the key percent-encoded as one query
  // value (/ as %2F).
  for (const json& r : service.requests())
    presigned |= r.at("target") == "/boards/B/files/presign?key=boards%2FB%2Fpdf%2FD%2Foriginal.pdf";
  EXPECT_TRUE(presigned);
  // The keys by kind.
  SelectionFileInfo info;
  info.object_key = "k";
  // An image is found by its object key. A PDF ignores that key and, having neither source key nor
  // document id, gives an empty one.
  EXPECT_EQ(selected_file_object_key("image", info, "B"), "k");
  EXPECT_EQ(selected_file_object_key("pdf", info, "B"), "");
  info.source_object_key = "src";
  info.doc_id = "D";
  // A source key takes precedence over the key built from the document id.
  EXPECT_EQ(selected_file_object_key("pdf", info, "B"), "src");
  // Nothing to download, or the home tab: no dialog.
  state.selection = std::vector{element("image", json::object())};
  EXPECT_TRUE(update(state, Message::SaveSelectedFile{}).actions().empty());
  // This image does have an address, so it is the home tab that prevents the download.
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
  // Missing fields count as their defaults, split and vertical, so the first toggle leads to cover
  // and horizontal. The mode may stand in imageMode or inside the image, and both are honoured.
  // Removal sends an explicit null, since leaving the key out of a patch would not say that the
  // picture goes.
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
    // The cases are const, so the message is copied before `update` takes it.
    update(state, Message(c.message));
    ASSERT_EQ(sent.size(), 1u) << c.ui;
    EXPECT_EQ(sent[0].type, "flip-card");
    EXPECT_EQ(sent[0].patch, *c.patch) << c.ui;
  }
  // Two cards, or another element: nothing.
  sent.clear();
  // The card actions need exactly one selected flip card; two cards or a shape send no patch.
  state.selection = std::vector{element("flip-card", json::object(), 1), element("flip-card", json::object(), 2)};
  update(state, Message::ToggleFlipCardImageMode{});
  state.selection = std::vector{element("shape", json::object())};
  update(state, Message::RemoveFlipCardImage{});
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace tarvel::desktop
