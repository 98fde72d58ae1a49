// Media uploads against the stand-in: the chunked body and its progress, what each kind puts
// on the board (sizes, posters from the real ffmpeg, the PDF's first page), the failure texts
// and notices, the upload counter on every way out, and the element's tool reached through
// a real board's frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "board_fixture.hpp"
#include "pdf_fixtures.hpp"
#include "frame_stepper.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::LogCapture;

// Byte i is seed + 31·i + i/512, cut to 8 bits. The last term keeps neighbouring stretches apart:
// byte 0 is 7, byte 512 is 8, byte 65536 is 135, so two adjacent chunks sent in the wrong order
// fail a byte comparison. The pattern starts over after 131072 bytes.
UploadBytes bytes_of(std::size_t n, std::uint8_t seed = 7) {
  auto out = std::make_shared<std::vector<std::uint8_t>>(n);
  for (std::size_t i = 0; i < n; ++i) (*out)[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return out;
}

std::string output_path(const std::string& name) { return std::string(TARVEL_BOARD_TEST_OUTPUT_DIR) + "/" + name; }

// A clip the real ffmpeg makes; its path.
std::string make_clip(const std::string& name, const std::string& source) {
  // The name lands in a shell command without quotes, so it must hold no spaces or shell
  // characters. The file stays in the output directory, and -y lets the next run overwrite it
  // without a prompt.
  const std::string path = output_path(name);
  const std::string command = "ffmpeg -loglevel error -y " + source + " " + path;
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. On failure the path
  // still comes back and the test goes on to fail at its own checks.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// A path that can't be opened gives an empty vector, not a null pointer, so a missing clip shows
// up as an upload of size 0.
UploadBytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every progress value the uploads store, in order.
struct ProgressLog {
  // The listener is global and captures this, so the log has to stay where it was built while it
  // listens. Keep one log alive at a time: the destructor clears the listener no matter which log
  // set it.
  ProgressLog() {
    set_upload_progress_listener([this](std::uint32_t p) {
      // Uploads report from the runtime's tasks while the test thread reads through taken(), hence
      // the lock on both sides.
      std::lock_guard lock(mutex);
      values.push_back(p);
    });
  }
  ~ProgressLog() { set_upload_progress_listener({}); }
  std::vector<std::uint32_t> taken() {
    std::lock_guard lock(mutex);
    return values;
  }
  std::mutex mutex;
  std::vector<std::uint32_t> values;
};

// Drives UploadBody directly, with no HTTP involved, by asking for successive offsets until a read
// gives 0 bytes.
TEST(UploadBodyTest, EachChunkTakenReportsTheShareSent) {
  struct Case {
    std::size_t size;
    std::vector<std::uint32_t> progress;
  };
  // Percentages are rounded down. For 204800 bytes, chunks of 65536 give 32, 64 and 96, and the
  // 8192 bytes left over give 100. For 65537 bytes the first chunk is 99.99…%, reported as 99, and
  // the last single byte brings 100. An empty body reports nothing.
  const std::vector<Case> cases = {
      {204800, {32, 64, 96, 100}},
      {0, {}},
      {65536, {100}},
      {65537, {99, 100}},
      {10, {100}},
  };
  for (const Case& c : cases) {
    // Built anew per case, so the values of one size don't run into the next.
    ProgressLog log;
    const UploadBytes bytes = bytes_of(c.size);
    UploadBody body(bytes);
    // Read as the HTTP client does: buffers of 16 KiB, so a chunk takes several reads.
    std::vector<char> got;
    std::vector<char> buffer(16384);
    // The offset moves on by what was really returned, which may be less than the buffer, and 0
    // marks the end. For size 0 the very first read ends the loop.
    for (std::uint64_t at = 0;;) {
      const std::size_t n = body.read(at, buffer);
      if (n == 0) break;
      // A read has to stop at the chunk's edge even when the buffer has room, since progress is
      // counted per chunk. With 65537 bytes the fifth read starts at 65536 and returns 1 byte.
      EXPECT_LE(at % UploadBody::kChunkSize + n, UploadBody::kChunkSize) << "a read crossed a chunk";
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      at += n;
    }
    EXPECT_EQ(log.taken(), c.progress) << c.size;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes->begin(), bytes->end(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << c.size;
  }
  // A resend from the start counts again, capped at the whole.
  ProgressLog log;
  UploadBody body(bytes_of(100));
  // Smaller than the 100-byte body, so one read can't finish the chunk. That 100 is reported all
  // the same shows that progress counts a chunk when it is first taken, not when its last byte has
  // been read.
  std::vector<char> buffer(64);
  (void)body.read(0, buffer);
  (void)body.read(0, buffer);
  // The second read at offset 0 counts the 100 bytes once more, 200 of 100, and the cap keeps this
  // at 100 instead of 200.
  EXPECT_EQ(log.taken(), (std::vector<std::uint32_t>{100, 100}));
}

TEST(UploadKindsTest, EachKindHasItsSegmentFieldTypeAndDialog) {
  struct Case {
    const char* kind;
    const char* file;
    const char* segment;
    const char* field;
    const char* type;
    const char* title;
    std::size_t extensions;
  };
  // The image type follows the extension whatever its case, and a name without one falls back to
  // image/png. The other kinds have a fixed type: v.webm is still sent as video/mp4. A count of 0
  // extensions goes with the empty filter name checked below: the dialog for plain files has no
  // filter.
  const std::vector<Case> cases = {
      {"image", "a.PNG", "images", "image", "image/png", "Выберите изображение", 4},
      {"image", "b.JPeG", "images", "image", "image/jpeg", "Выберите изображение", 4},
      {"image", "c.gif", "images", "image", "image/gif", "Выберите изображение", 4},
      {"image", "noext", "images", "image", "image/png", "Выберите изображение", 4},
      {"audio", "s.mp3", "audio", "audio", "audio/mpeg", "Выберите аудио", 5},
      {"video", "v.webm", "video", "video", "video/mp4", "Выберите видео", 4},
      {"pdf", "d.pdf", "pdf", "pdf", "application/pdf", "Выберите PDF", 1},
      {"file", "x.zip", "files", "file", "application/octet-stream", "Выберите файл", 0},
  };
  for (const Case& c : cases) {
    const UploadKindSpec* spec = upload_kind_spec(c.kind);
    ASSERT_TRUE(spec) << c.kind;
    EXPECT_EQ(spec->segment, c.segment) << c.kind;
    EXPECT_EQ(spec->field_name, c.field) << c.kind;
    EXPECT_EQ(spec->dialog_title, c.title) << c.kind;
    EXPECT_EQ(spec->extensions.size(), c.extensions) << c.kind;
    EXPECT_EQ(upload_content_type(c.kind, c.file), c.type) << c.file;
  }
  EXPECT_TRUE(upload_kind_spec("file")->filter_name.empty());
  // An unknown kind gives null, which callers have to check before they use the spec.
  EXPECT_FALSE(upload_kind_spec("sticker"));
}

class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
  }
  void SetUp() override {
    // The board must exist in the service before a test uploads to it; job() uses the same id.
    service.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"id", "b1"}, {"title", "Доска"}}}});
    // The counter is shared by the whole process, so tests compare with the value found here
    // instead of with 0.
    in_flight_before = uploads_in_flight().load();
  }

  // Fills a job the way a picked file would, with the file name cut from the path:
  // /home/u/Фото.png is sent as Фото.png. The kind must be one upload_kind_spec knows, because its
  // result is used unchecked. Tests change single fields afterwards to provoke a failure.
  MediaUploadJob job(const std::string& kind, const std::string& path, UploadBytes bytes,
                     std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size = std::nullopt) {
    MediaUploadJob j;
    j.local_events_tx = channel.first;
    j.kind = kind;
    // Has to come before the move on the next line, which leaves bytes empty.
    j.size = bytes ? bytes->size() : 0;
    j.bytes = std::move(bytes);
    // The trailing slash is deliberate input: joining the base with a route has to cope with it.
    // The PDF and flip-card tests also pass a base without one.
    j.api_base = service.base_url() + "/";
    j.board_id = "b1";
    j.token = "test-token";
    j.file_name = std::filesystem::path(path).filename().string();
    j.local_path = path;
    j.upload_segment = std::string(upload_kind_spec(kind)->segment);
    j.field_name = std::string(upload_kind_spec(kind)->field_name);
    j.content_type = upload_content_type(kind, j.file_name);
    // Without a size the flag stays unset, which is how a job says that the picture's dimensions
    // could not be read.
    if (image_size) {
      j.image_size_known = true;
      std::tie(j.image_width, j.image_height) = *image_size;
    }
    j.x = 10.0f;
    j.y = -20.0f;
    return j;
  }

  // Starts the upload and waits until it has ended (the counter is back).
  void run(MediaUploadJob j) {
    // Relies on the counter being raised before this call returns; otherwise the wait below could
    // pass before the upload had begun. ADroppedUploadGivesItsCountBack checks exactly that.
    spawn_media_upload(runtime, std::move(j));
    // Callers read the queue, the log and the notice right after this, so an upload must give its
    // count back last, after it has queued or reported its outcome. A timeout here ends run() but
    // not the calling test.
    ASSERT_TRUE(eventually([&] { return uploads_in_flight().load() == in_flight_before; }, std::chrono::seconds(30)));
  }

  // Takes what is queued now without waiting, so call it after run(). It also empties the channel,
  // which lets a loop of cases reuse it.
  std::vector<LocalOperation> operations() {
    std::vector<LocalOperation> out;
    while (auto op = channel.second.try_recv()) out.push_back(std::move(*op));
    return out;
  }
  // The one select-tool operation the upload queued.
  std::optional<SelectToolOperation> selected_tool() {
    auto ops = operations();
    // An extra operation counts as a failure just as a missing one does, so a check on the result
    // also proves that nothing else was queued. The operations are consumed either way.
    if (ops.size() != 1 || !std::holds_alternative<SelectToolOperation>(ops[0])) return std::nullopt;
    return std::get<SelectToolOperation>(ops[0]);
  }
  json uploads() { return service.command({{"cmd", "uploads"}, {"board", "b1"}}).at("uploads"); }

  // Declared before the runtime and so destroyed after it: uploads still running when a test ends
  // early lose their runtime before their service.
  tarvel::test::ServiceStandIn service;
  utils::tasks::Runtime runtime;
  std::pair<utils::tasks::Sender<LocalOperation>, utils::tasks::Receiver<LocalOperation>> channel =
      utils::tasks::unbounded_channel<LocalOperation>();
  std::uint64_t in_flight_before = 0;
};

TEST_F(UploadTest, AnImageStreamsItsExactBytesWithProgressAndIsSpawnedFitted) {
  ProgressLog progress;
  const UploadBytes bytes = bytes_of(204800);
  run(job("image", "/home/u/Фото.png", bytes, std::pair{1600u, 900u}));
  EXPECT_EQ(progress.taken(), (std::vector<std::uint32_t>{32, 64, 96, 100}));

  const json received = uploads();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].at("field"), "image");
  EXPECT_EQ(received[0].at("file_name"), "Фото.png");
  EXPECT_EQ(received[0].at("type"), "image/png");
  EXPECT_EQ(received[0].at("size"), 204800);
  // The recorded bytes are compared whole, because a matching size alone would not show chunks
  // that were repeated or swapped.
  auto sent = client::base64_decode(received[0].at("bytes_b64").get<std::string>());
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::equal(sent->begin(), sent->end(), bytes->begin(), bytes->end())) << "the stand-in got other bytes";

  const auto op = selected_tool();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->tool, "image");
  EXPECT_TRUE(op->options.at("url").get<std::string>().ends_with("?signature=stand-in")) << op->options.dump();
  EXPECT_TRUE(op->options.at("object_key").get<std::string>().ends_with("Фото.png"));
  EXPECT_EQ(op->options.at("filename"), "Фото.png");
  // 1600x900 is scaled by 800/1600 = 0.5, which gives 800x450.
  EXPECT_EQ(op->options.at("width"), 800);
  EXPECT_EQ(op->options.at("height"), 450);
  EXPECT_EQ(op->options.at("spawn"), true);
  const auto requests = service.requests();
  EXPECT_EQ(requests.back().at("headers").at("authorization"), "Bearer test-token");
}

TEST_F(UploadTest, ImageSizesFitWithin800AndAnUnknownSizeIs400By300) {
  struct Case {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    int width, height;
  };
  // A picture that already fits is not enlarged. 4000x1 is scaled by 0.2, which would leave a
  // height of 0.2, so the height is held at 1. For 900x1600 the taller side sets the scale: 0.5
  // gives 450x800.
  const std::vector<Case> cases = {{std::pair{300u, 200u}, 300, 200},
                                   {std::nullopt, 400, 300},
                                   {std::pair{4000u, 1u}, 800, 1},
                                   {std::pair{900u, 1600u}, 450, 800}};
  for (const Case& c : cases) {
    run(job("image", "p.jpg", bytes_of(10), c.size));
    const auto op = selected_tool();
    ASSERT_TRUE(op);
    EXPECT_EQ(op->options.at("width"), c.width);
    EXPECT_EQ(op->options.at("height"), c.height);
  }
  EXPECT_EQ(uploads()[0].at("type"), "image/jpeg");
}

TEST_F(UploadTest, AnEmptyFileIsOneEmptyBodyAndTheProgressStaysZero) {
  ProgressLog progress;
  run(job("file", "/tmp/empty.bin", bytes_of(0)));
  EXPECT_TRUE(progress.taken().empty());
  // The listener hears nothing for an empty body, so the stored percentage is read directly.
  EXPECT_EQ(upload_progress_percent().load(), 0u);
  const json received = uploads();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].at("size"), 0);
  const auto op = selected_tool();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->tool, "file");
  EXPECT_EQ(op->options.at("fileName"), "empty.bin");
  EXPECT_EQ(op->options.at("sizeBytes"), 0);
}

TEST_F(UploadTest, AVideoGetsAPosterFromTheRealFfmpeg) {
  // The clip's measures are chosen to be recognisable in the result: 640x360 and two seconds long.
  const std::string clip = make_clip("upload_640x360.mp4", "-f lavfi -i testsrc=s=640x360:r=25:d=2 -pix_fmt yuv420p");
  run(job("video", clip, read_file(clip)));
  const auto op = selected_tool();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->tool, "video");
  // The 640x360 clip comes out at 0.75 of its size with its proportions kept. These are not the
  // 320x180 used when no poster can be made, so the numbers also prove that the clip was really
  // examined.
  EXPECT_EQ(op->options.at("width"), 480);
  EXPECT_EQ(op->options.at("height"), 270);
  EXPECT_NEAR(op->options.at("duration").get<double>(), 2.0, 0.1);
  EXPECT_FALSE(op->options.at("poster_url").get<std::string>().empty());
  EXPECT_TRUE(op->options.at("poster_object_key").get<std::string>().ends_with("poster.png"));
  const json received = uploads();
  ASSERT_EQ(received.size(), 2u);  // the clip, then its poster
  EXPECT_EQ(received[0].at("type"), "video/mp4");
  EXPECT_EQ(received[1].at("file_name"), "poster.png");
  EXPECT_EQ(received[1].at("type"), "image/png");
}

TEST_F(UploadTest, WithoutFfmpegAVideoIsSpawnedWithoutAPoster) {
  LogCapture log;
  // The clip has to be made before PATH is changed, since make_clip runs ffmpeg too.
  const std::string clip = make_clip("upload_no_poster.mp4", "-f lavfi -i testsrc=s=640x360:r=25:d=1 -pix_fmt yuv420p");
  // Copied into a string because the pointer getenv returns may no longer hold the old value after
  // setenv.
  const std::string path = std::getenv("PATH");
  const std::string empty = output_path("no-ffmpeg-here");
  std::filesystem::create_directories(empty);
  // Pointing PATH at an empty directory hides ffmpeg for the upload without touching the machine's
  // installation.
  setenv("PATH", empty.c_str(), 1);
  run(job("video", clip, read_file(clip)));
  // Restored before the first ASSERT of this body, so a failure below can't leave later tests
  // without ffmpeg. A timeout inside run() returns here as well.
  setenv("PATH", path.c_str(), 1);
  const auto op = selected_tool();
  ASSERT_TRUE(op);
  // With nothing measured the video gets a fixed 320x180 and a duration of 0. The missing poster
  // is logged, yet the video itself is still placed.
  EXPECT_EQ(op->options.at("width"), 320);
  EXPECT_EQ(op->options.at("height"), 180);
  EXPECT_EQ(op->options.at("duration"), 0.0);
  EXPECT_EQ(op->options.at("poster_url"), "");
  EXPECT_EQ(op->options.at("poster_object_key"), "");
  EXPECT_TRUE(log.has("video poster extraction failed"));
  // One record: the clip went up and no poster followed it.
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(UploadTest, AnAudioFileCarriesItsMeasuredLength) {
  const std::string clip = make_clip("upload_sound.wav", "-f lavfi -i sine=frequency=440:duration=1.5");
  run(job("audio", clip, read_file(clip)));
  const auto op = selected_tool();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->tool, "audio");
  EXPECT_NEAR(op->options.at("duration").get<double>(), 1.5, 0.05);
  EXPECT_EQ(op->options.at("filename"), "upload_sound.wav");
  // The file is a WAV, but audio is sent as audio/mpeg whatever the extension.
  EXPECT_EQ(uploads()[0].at("type"), "audio/mpeg");
}

TEST_F(UploadTest, RefusalsAndOddAnswersGiveTheirTextsAndNotices) {
  struct Case {
    const char* name;
    const char* kind;
    json answer;  // a scripted answer, or null for a size limit of 5 bytes
    const char* log;
    std::optional<std::string> notice;
  };
  // Two groups differ in what the user sees. A refused upload or an unreadable answer shows a
  // notice, and for a 413 the text names the kind. An answer that parses but lacks what the kind
  // needs is logged and leaves the notice alone. An empty presigned_url counts as no url even with
  // a url beside it. Log texts ending in a colon and a space are prefixes, followed by details
  // that vary.
  const std::vector<Case> cases = {
      {"a PDF over the size limit", "pdf", nullptr, "media upload failed: HTTP 413: payload too large",
       "PDF слишком большой — превышен лимит размера"},
      {"an image over the size limit", "image", nullptr, "media upload failed: HTTP 413: payload too large",
       "Изображение слишком большое — превышен лимит размера"},
      {"a service error with its own words", "image", {{"status", 500}, {"value", {{"error", "disk"}}}},
       "media upload failed: HTTP 500: disk", "Не удалось загрузить файл"},
      {"a service error in plain text", "file", {{"status", 502}, {"text", "bad gateway"}},
       "media upload failed: HTTP 502: bad gateway", "Не удалось загрузить файл"},
      {"an answer that is no JSON", "audio", {{"status", 200}, {"text", "<html>"}}, "media upload failed: upload json: ",
       "Не удалось загрузить файл"},
      {"an empty presigned url beside a url", "image", {{"value", {{"presigned_url", ""}, {"url", "http://x/y"}}}},
       "media upload returned no url", std::nullopt},
      {"no url at all", "file", {{"value", {{"object_key", "k"}}}}, "media upload returned no url", std::nullopt},
      {"a PDF of no pages", "pdf",
       {{"value", {{"docId", "d"}, {"pageCount", 0}, {"pageSvgUrlTemplate", "/p/{n}.svg"}}}},
       "pdf: unexpected upload response: ", std::nullopt},
      {"a PDF without a page template", "pdf", {{"value", {{"docId", "d"}, {"pageCount", 2}}}},
       "pdf: unexpected upload response: ", std::nullopt},
      {"a PDF with an empty page template", "pdf",
       {{"value", {{"docId", "d"}, {"pageCount", 2}, {"pageSvgUrlTemplate", ""}}}}, "pdf: unexpected upload response: ",
       std::nullopt},
  };
  for (const Case& c : cases) {
    LogCapture log;
    service.command({{"cmd", "clear_upload_answers"}});
    service.command({{"cmd", "upload_limit"}, {"bytes", c.answer.is_null() ? json(5) : json(nullptr)}});
    if (!c.answer.is_null()) {
      json answer = c.answer;
      answer["cmd"] = "upload_answer";
      answer["segment"] = upload_kind_spec(c.kind)->segment;
      service.command(answer);
    }
    // A known notice set beforehand makes "shows nothing" testable: in the cases without a notice
    // this text must still stand afterwards.
    show_notice("before");
    run(job(c.kind, std::string("f.") + c.kind, bytes_of(64)));
    EXPECT_TRUE(log.has(c.log)) << c.name;
    EXPECT_EQ(current_notice(), c.notice.value_or("before")) << c.name;
    EXPECT_TRUE(operations().empty()) << c.name;
  }
}

TEST_F(UploadTest, AnAnswerWithOnlyAUrlUsesIt) {
  // With no presigned_url key at all, url takes its place, unlike the case above where
  // presigned_url is there but empty.
  service.command({{"cmd", "upload_answer"}, {"segment", "audio"}, {"value", {{"url", "http://cdn/s.mp3"}}}});
  run(job("audio", "s.mp3", bytes_of(16)));
  const auto op = selected_tool();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->options.at("url"), "http://cdn/s.mp3");
  EXPECT_EQ(op->options.at("object_key"), "");
  EXPECT_EQ(op->options.at("duration"), 0.0);  // not decodable
}

TEST_F(UploadTest, APdfPutsItsFirstPageAtTheJobsPlace) {
  struct Case {
    std::string base_suffix;
    json answer;
    std::string svg_url;  // after the base, or whole when absolute
    bool absolute;
  };
  // Both occurrences of {n} become 0, the index of the first page. The relative template is joined
  // to a base ending in a slash and must not gain a second one; the absolute template is used as
  // it stands.
  const std::vector<Case> cases = {
      {"/", {{"docId", "d1"}, {"pageCount", 3}, {"pageSvgUrlTemplate", "/pdf/d1/{n}.svg?p={n}"}},
       "/pdf/d1/0.svg?p=0", false},
      {"", {{"docId", "d2"}, {"pageCount", 1}, {"pageWidth", 100}, {"pageHeight", 50},
            {"pageSvgUrlTemplate", "https://cdn.example/{n}"}, {"sourceObjectKey", "k"}, {"sourceName", "a.pdf"}},
       "https://cdn.example/0", true},
  };
  for (const Case& c : cases) {
    service.command({{"cmd", "upload_answer"}, {"segment", "pdf"}, {"value", c.answer}});
    MediaUploadJob j = job("pdf", "doc.pdf", bytes_of(300));
    j.api_base = service.base_url() + c.base_suffix;
    run(std::move(j));
    const auto op = selected_tool();
    ASSERT_TRUE(op);
    EXPECT_EQ(op->tool, "pdf");
    const json& o = op->options;
    EXPECT_EQ(o.at("svgUrl"), c.absolute ? c.svg_url : service.base_url() + c.svg_url) << o.dump();
    EXPECT_EQ(o.at("pageIndex"), 0);
    EXPECT_EQ(o.at("pageCount"), c.answer.at("pageCount"));
    // The second arguments are the expected defaults: an answer without page sizes gives 595.5 by
    // 842.25, as the first case does. Unlike pictures, pages are not fitted to 800.
    EXPECT_EQ(o.at("width"), c.answer.value("pageWidth", 595.5));
    EXPECT_EQ(o.at("height"), c.answer.value("pageHeight", 842.25));
    EXPECT_EQ(o.at("sourceObjectKey"), c.answer.value("sourceObjectKey", ""));
    EXPECT_EQ(o.at("x"), 10.0);
    EXPECT_EQ(o.at("y"), -20.0);
    EXPECT_EQ(o.at("spawn"), true);
  }
}

TEST_F(UploadTest, ARealPdfIsConvertedAndItsPagesAreServedForThePageReader) {
  const auto dir = std::filesystem::path(output_path("pdf-upload"));
  const auto pdf = pdf_fixture::make_pdf(dir, pdf_fixture::solid_png(8, 8, 0x80FF0080u),
                                         pdf_fixture::solid_png(8, 8, 0x00FF00FFu));
  ASSERT_TRUE(pdf);
  run(job("pdf", pdf->string(), read_file(pdf->string())));
  const auto op = selected_tool();
  ASSERT_TRUE(op);
  const json& o = op->options;
  EXPECT_EQ(o.at("pageCount"), 2);
  EXPECT_EQ(o.at("width"), 612);
  EXPECT_EQ(o.at("height"), 792);
  const std::string first = o.at("svgUrl");
  ASSERT_TRUE(first.ends_with("/pages/0.svg")) << first;
  // The page route is public: the page fetch sends no token.
  utils::net::service_base().set(service.base_url());
  // Dropping five characters removes "0.svg", which leaves the folder of the pages; page 1 is then
  // asked for by name.
  for (const auto& url : {first, first.substr(0, first.size() - 5) + "1.svg"}) {
    const auto text = utils::net::fetch_text(url, utils::net::kPdfPageCap);
    ASSERT_TRUE(text) << text.error();
    const auto doc = plugin_pdf::build_pdf_document(*text);
    ASSERT_TRUE(doc) << url;
    EXPECT_FALSE(doc->glyph_placements.empty()) << url;
  }
  // Two pages mean indexes 0 and 1, so index 2 has to fail.
  EXPECT_FALSE(utils::net::fetch_text(first.substr(0, first.size() - 5) + "2.svg", utils::net::kPdfPageCap));
  utils::net::service_base().set(std::nullopt);
}

TEST_F(UploadTest, AFlipCardPictureIsAPluginCommandOnItsCards) {
  struct Case {
    std::string mode;
    std::string sent;
  };
  // The match is exact: "cover" stays, while "Cover" and the empty string both turn into "split".
  for (const Case& c : std::vector<Case>{{"cover", "cover"}, {"split", "split"}, {"Cover", "split"}, {"", "split"}}) {
    FlipCardImageJob j;
    j.local_events_tx = channel.first;
    j.api_base = service.base_url();
    j.board_id = "b1";
    j.token = "test-token";
    j.file_name = "card.gif";
    j.bytes = bytes_of(40);
    j.content_type = upload_content_type("image", j.file_name);
    // These are 2^32 + 1 and 2^32 + 2. Cut to 32 bits they would arrive as 1 and 2, so the check
    // below catches an id that lost its upper half.
    j.entity_ids = {4294967297u, 4294967298u};
    j.image_width = 1600;
    j.image_height = 900;
    j.mode = c.mode;
    spawn_flip_card_image_upload(runtime, std::move(j));
    ASSERT_TRUE(eventually([&] { return uploads_in_flight().load() == in_flight_before; }));
    auto ops = operations();
    ASSERT_EQ(ops.size(), 1u);
    // The picture goes to cards that already exist, so a command for their plugin is queued
    // instead of a tool selection.
    const auto* command = std::get_if<PluginCommandOperation>(&ops[0]);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command, "flip-card");
    EXPECT_EQ(command->entity_ids, (std::vector<std::uint64_t>{4294967297u, 4294967298u}));
    const json& image = command->argument.at("image");
    EXPECT_EQ(image.at("mode"), c.sent) << c.mode;
    EXPECT_EQ(image.at("width"), 1600);  // not fitted
    EXPECT_EQ(image.at("filename"), "card.gif");
    EXPECT_FALSE(image.at("objectKey").get<std::string>().empty());
  }
  EXPECT_EQ(uploads()[0].at("type"), "image/gif");
  EXPECT_EQ(uploads()[0].at("field"), "image");

  LogCapture log;
  // An answer without a url does show a notice here, whereas a media upload with the same kind of
  // answer only logs it.
  service.command({{"cmd", "upload_answer"}, {"segment", "images"}, {"value", json::object()}});
  FlipCardImageJob j;
  j.local_events_tx = channel.first;
  j.api_base = service.base_url();
  j.board_id = "b1";
  j.token = "test-token";
  j.file_name = "x.png";
  j.bytes = bytes_of(4);
  j.content_type = "image/png";
  spawn_flip_card_image_upload(runtime, std::move(j));
  ASSERT_TRUE(eventually([&] { return uploads_in_flight().load() == in_flight_before; }));
  EXPECT_TRUE(log.has("flip-card image upload returned no url"));
  EXPECT_EQ(current_notice(), "Не удалось загрузить изображение");
  EXPECT_TRUE(operations().empty());
}

TEST_F(UploadTest, ABadContentTypeOrAnUnreachableServiceFailsBeforeAnythingIsCreated) {
  LogCapture log;
  MediaUploadJob bad = job("image", "a.png", bytes_of(8));
  // This type can't be made into a multipart part, so the job ends before a request is sent.
  bad.content_type = "not a type";
  run(std::move(bad));
  EXPECT_TRUE(log.has("media upload failed: multipart part: "));
  MediaUploadJob away = job("image", "a.png", bytes_of(8));
  // Nothing is expected to listen on port 1 of this machine, so the connection is refused at once
  // instead of timing out.
  away.api_base = "http://127.0.0.1:1";
  run(std::move(away));
  EXPECT_TRUE(log.has("media upload failed: upload request: "));
  EXPECT_TRUE(operations().empty());
  EXPECT_TRUE(uploads().empty());
}

TEST_F(UploadTest, ADroppedUploadGivesItsCountBack) {
  // The delay keeps the request unanswered long enough for its runtime to be destroyed in the
  // middle of the upload.
  service.command({{"cmd", "fault"}, {"route", "POST /boards/b1/images"}, {"delay_ms", 600}});
  {
    // A runtime of its own, so the end of this block drops the running upload while the fixture's
    // channel and service live on.
    utils::tasks::Runtime own;
    spawn_media_upload(own, job("image", "slow.png", bytes_of(1000)));
    // Checked without waiting: the count goes up inside the spawn call, not when the task first
    // runs.
    EXPECT_EQ(uploads_in_flight().load(), in_flight_before + 1);
    ASSERT_TRUE(eventually([&] { return !service.requests().empty(); }));  // on its way, its answer held back
  }
  // Also without waiting: once the runtime is gone the count must be back, although the upload
  // never reached its normal end.
  EXPECT_EQ(uploads_in_flight().load(), in_flight_before);
  EXPECT_TRUE(operations().empty());
}

class UploadOnBoardTest : public testing::BoardTest {};

TEST_F(UploadOnBoardTest, AnUploadOnTheActiveBoardReachesTheElementsToolOnANextFrame) {
  seed("up", json::array());
  auto built = build_board_session(device, queue, loaded("up"));
  ASSERT_TRUE(built) << built.error();
  board_runtimes_tls().insert("up", std::move(*built));
  // start_media_upload gets no board id and sends to the active board, so the board has to be
  // registered and made active first.
  active_board_id_tls() = "up";
  const std::uint64_t before = uploads_in_flight().load();

  ASSERT_TRUE(start_media_upload("image", "/tmp/pic.png", bytes_of(500), std::pair{320u, 200u}));
  // An unknown kind is refused on the spot. The single record checked at the end shows that
  // nothing was sent for it.
  EXPECT_FALSE(start_media_upload("sticker", "/tmp/x", bytes_of(1), std::nullopt));
  ASSERT_TRUE(eventually([&] { return uploads_in_flight().load() == before; }, std::chrono::seconds(20)));
  {
    BoardRegistry registry = board_runtimes_tls();
    // The upload has ended, but its operation is only queued; the scene changes when a frame takes
    // it up.
    EXPECT_TRUE(registry.find("up")->scene->tool_manager.active() != "image");  // not before the frame
  }
  testing::FrameStepper stepper;
  {
    BoardRegistry registry = board_runtimes_tls();
    (void)stepper.step(device, *registry.find("up"), "up", {});
  }
  BoardRegistry registry = board_runtimes_tls();
  renderer::CanvasHost& host = *registry.find("up")->scene;
  // The tool took the upload's options and placed the picture in the same frame, then handed
  // back to the select tool.
  EXPECT_EQ(host.tool_manager.active(), "select");
  std::vector<std::string> placed;
  // Gathers the pictures that now exist in the scene, so a tool that was selected but placed
  // nothing would be noticed.
  host.world.view<plugin_image_element::ImageSource>().each(
      [&](core::Entity, const plugin_image_element::ImageSource& s) { placed.push_back(s.url); });
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_TRUE(placed[0].ends_with("?signature=stand-in")) << placed[0];
  // The cast gives null if another kind of tool is registered under this name, which the next line
  // turns into a failure.
  const auto* tool = dynamic_cast<const plugin_image_element::ImageTool*>(host.tool_manager.tool("image"));
  ASSERT_TRUE(tool);
  ASSERT_TRUE(tool->url);
  EXPECT_TRUE(tool->url->ends_with("?signature=stand-in")) << *tool->url;
  // 320x200 already fits within 800, so the size arrives unscaled. The tool keeps its options
  // after handing back to select.
  EXPECT_EQ(std::pair(tool->width, tool->height), std::pair(320.0f, 200.0f));
  const json received = service.command({{"cmd", "uploads"}, {"board", "up"}}).at("uploads");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].at("file_name"), "pic.png");
}

}  // namespace
}  // namespace tarvel::desktop::board
