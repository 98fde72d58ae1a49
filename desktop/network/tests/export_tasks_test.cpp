// Image export, file downloads and media bytes against the stand-in.
#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/export_tasks.hpp"
#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using ExportTasks = testing::NetworkTest;

TEST_F(ExportTasks, TheImageRequestCarriesFormatAndLimitAndTheFileIsWritten) {
  struct Case {
    std::string format;
    std::optional<std::uint32_t> max_px;
    std::string target;
  };
  // Without a limit the max_px parameter is left out altogether, not sent empty or as zero.
  const std::vector<Case> cases{{"png", 2048, "/boards/b1/export/image?format=png&max_px=2048"},
                                {"png", std::nullopt, "/boards/b1/export/image?format=png"},
                                {"jpeg", std::nullopt, "/boards/b1/export/image?format=jpeg"},
                                {"pdf", std::nullopt, "/boards/b1/export/image?format=pdf"}};
  for (const Case& c : cases) {
    // Forgets the previous case's request, so that the first one recorded below belongs to this
    // case.
    service_.clear_requests();
    // The name depends on the format alone, and png comes twice. The second png export replaces
    // the first file, so four exports leave the three files counted at the end; a leftover
    // temporary file would raise that count.
    const fs::path path = dir() / ("board." + c.format);
    const auto exported =
        one<Message::BoardImageExported>(export_board_image_task(api(), "test-token", "b1", c.format, path, c.max_px));
    ASSERT_TRUE(exported.result.has_value()) << exported.result.error();
    EXPECT_EQ(*exported.result, path.string());
    EXPECT_EQ(service_.requests().at(0).at("target"), c.target);
    EXPECT_TRUE(read_file(path).value_or("").starts_with(c.format + " of b1")) << c.format;
  }
  // Only the file itself is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 3);
}

TEST_F(ExportTasks, RefusalsKeepTheServicesWordsAndNeverReplaceTheFile) {
  const fs::path path = dir() / "report.png";
  // Written before any export, at the very path the exports are given. Its text is read back after
  // the last case, so one check covers the refused answers and the failed write.
  std::ofstream(path) << "the user's older file";
  struct Case {
    nlohmann::json knob;
    std::string error;
  };
  // The task puts its own prefix before the inner error, hence the doubled words. The answer's
  // body follows the status line after a space, and that space stays when the body is empty.
  const std::vector<Case> cases{
      {{{"status", 500}, {"body", "oops"}}, "export failed: export failed: HTTP 500 Internal Server Error oops"},
      {{{"status", 500}, {"body", ""}}, "export failed: export failed: HTTP 500 Internal Server Error "},
      {{{"body", ""}}, "export failed: export bytes: empty body"}};
  for (const Case& c : cases) {
    nlohmann::json k = c.knob;
    k["route"] = "GET /boards/b1/export/image";
    k["times"] = 1;
    fault(k);
    const auto exported =
        one<Message::BoardImageExported>(export_board_image_task(api(), "test-token", "b1", "png", path, std::nullopt));
    EXPECT_EQ(exported.result.error(), c.error);
  }
  // A target that cannot be written (its folder is a file) fails as a write.
  const fs::path unwritable = path / "inside.png";
  // No fault is set for this request, so the image arrives and the error can only come from
  // writing it.
  const auto failed = one<Message::BoardImageExported>(
      export_board_image_task(api(), "test-token", "b1", "png", unwritable, std::nullopt));
  ASSERT_FALSE(failed.result.has_value());
  EXPECT_TRUE(failed.result.error().starts_with("write failed: ")) << failed.result.error();
  EXPECT_EQ(read_file(path), "the user's older file");
}

TEST_F(ExportTasks, ADownloadFallsBackToThePlainUrlWhenPresigningIsRefused) {
  // The two addresses hold different bytes, so the content of the saved file tells which one was
  // fetched.
  service_.command({{"cmd", "asset"}, {"path", "/files/k1"}, {"body_b64", "c2lnbmVk"}});     // "signed"
  service_.command({{"cmd", "asset"}, {"path", "/assets/plain"}, {"body_b64", "cGxhaW4="}});  // "plain"
  const fs::path path = dir() / "file.bin";
  (void)run(download_file_task(api(), "test-token", "b1", "k1", api() + "/assets/plain", path));
  EXPECT_EQ(read_file(path), "signed");
  // Only the presign request is refused, and only once. The file still holds "signed" from the
  // first download, so reading "plain" also shows that an existing file is replaced.
  fault({{"route", "GET /boards/b1/files/presign"}, {"status", 403}, {"times", 1}});
  const auto messages = run(download_file_task(api(), "test-token", "b1", "k1", api() + "/assets/plain", path));
  ASSERT_EQ(messages.size(), 1u);
  // The message carries no outcome: success shows in the file and a failed fetch in the log.
  EXPECT_EQ(messages[0].kind(), Message::Kind::Tick);
  EXPECT_EQ(read_file(path), "plain");

  // No URL at all: nothing is fetched; a failed fetch is logged and writes nothing.
  fault({{"route", "GET /boards/b1/files/presign"}, {"status", 403}, {"times", 1}});
  service_.clear_requests();
  (void)run(download_file_task(api(), "test-token", "b1", "k1", "", dir() / "none.bin"));
  // Not even an empty file may appear.
  EXPECT_FALSE(fs::exists(dir() / "none.bin"));
  (void)run(download_file_task(api(), "test-token", "b1", "", api() + "/assets/missing", dir() / "none.bin"));
  EXPECT_FALSE(fs::exists(dir() / "none.bin"));
  const auto records = logs();
  ASSERT_FALSE(records.empty());
  // The last record is the one that counts, as the earlier downloads may have logged something
  // too.
  EXPECT_EQ(records.back().level, utils::LogLevel::Warn);
  EXPECT_EQ(records.back().target, "tarvel::network");
  EXPECT_TRUE(records.back().message.starts_with("download fetch failed: ")) << records.back().message;
}

TEST_F(ExportTasks, MediaBytesCarryTheElementAndAreEmptyOnFailure) {
  service_.command({{"cmd", "asset"}, {"path", "/assets/clip"}, {"body_b64", "Y2xpcA=="}});  // "clip"
  // The key is empty, so the address is used as given. The element's id and duration pass through
  // unchanged, which lets the receiver match the bytes to their element.
  const auto video = one<Message::VideoBytesLoaded>(
      video_source_task(api(), "test-token", "b1", "", api() + "/assets/clip", 42, 1.5f));
  EXPECT_EQ(std::string(video.bytes.begin(), video.bytes.end()), "clip");
  EXPECT_EQ(video.element_id, 42u);
  // Exact comparison is fine here: 1.5 has an exact float value and is only handed through.
  EXPECT_EQ(video.duration, 1.5f);
  EXPECT_TRUE(requests_to("/boards/b1/files/presign").empty()) << "no key, no presign";
  const auto audio = one<Message::AudioBytesLoaded>(
      audio_source_task(api(), "test-token", "b1", "", api() + "/assets/missing", 7, 0.0f));
  // A failed fetch still sends its message, with no bytes but with the element's id, so the
  // receiver learns which element got nothing.
  EXPECT_TRUE(audio.bytes.empty());
  EXPECT_EQ(audio.element_id, 7u);
}

}  // namespace
}  // namespace tarvel::desktop
