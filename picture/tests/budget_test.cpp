// The board's picture budget: its account of texels and bytes across leases, its one warning,
// and stills decoded into its room, with empty, cut-short and oversize files among them.

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <string>
#include <vector>

#include "tarvel/picture/budget.hpp"
#include "tarvel/picture/decode.hpp"
#include "tarvel/picture/fitted_still.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::picture {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes jpeg_of(std::uint32_t w, std::uint32_t h) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  while (info.next_scanline < h) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t(i + info.next_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// A PNG signature and header claiming w × h, nothing after it.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int k = 3; k >= 0; --k) b.push_back(std::uint8_t(v >> (8 * k)));
  for (std::uint8_t v : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(v);
  return b;
}

TEST(PictureBudget, LeasesHoldTheirCostUntilTheyGo) {
  auto budget = std::make_shared<PictureBudget>(PictureCost{1000, 8000});
  auto a = budget->take({600, 2400});
  ASSERT_TRUE(a);
  EXPECT_EQ(budget->held(), (PictureCost{600, 2400}));
  EXPECT_EQ(budget->room(), (PictureCost{400, 5600}));
  EXPECT_FALSE(budget->take({500, 0})) << "past the texels";
  EXPECT_FALSE(budget->take({0, 6000})) << "past the bytes";
  EXPECT_EQ(budget->held(), (PictureCost{600, 2400})) << "a refused take holds nothing";
  auto copy = a;
  a.reset();
  EXPECT_EQ(budget->returns(), 0u) << "held while a copy is";
  copy.reset();
  EXPECT_EQ(budget->held(), (PictureCost{}));
  EXPECT_EQ(budget->returns(), 1u);
  EXPECT_TRUE(budget->take({1000, 8000})) << "the whole budget fits once";
  EXPECT_FALSE(budget->take({1001, 0}));
}

// A load hands its room to what it keeps: its own lease counts as room for the new one, so no
// other load takes the room in between; no one else may pass the total meanwhile.
TEST(PictureBudget, ALoadsOwnLeaseIsRoomForWhatItKeeps) {
  auto budget = std::make_shared<PictureBudget>(PictureCost{1000, 8000});
  auto own = budget->take({0, 6000});
  ASSERT_TRUE(own);
  EXPECT_FALSE(budget->take({400, 5000})) << "without its own room";
  auto kept = budget->take({400, 5000}, {0, 6000});
  ASSERT_TRUE(kept);
  EXPECT_FALSE(budget->take({0, 1})) << "the total is passed until the load gives its room back";
  EXPECT_FALSE(budget->take({0, 4000}, {0, 3000})) << "past the total less what is given back";
  // The room being handed over is held once: what the board holds never reads past its total.
  EXPECT_EQ(budget->held(), (PictureCost{400, 8000}));
  own.reset();
  EXPECT_EQ(budget->held(), (PictureCost{400, 5000}));
  EXPECT_TRUE(budget->take({0, 3000}));
}

// A download's room is taken before its file is read and grows to the file once read; given
// back, it starts no loads again (it is not counted as a return).
TEST(PictureBudget, ADownloadHoldsItsRoomBeforeItsSizeIsKnown) {
  struct Case {
    std::uint64_t total, held_before, file;
    bool room, fits;
  } cases[] = {
      {std::uint64_t{144} << 20, 0, 1000, true, true},                          // the file within its room
      {std::uint64_t{144} << 20, 0, std::uint64_t{20} << 20, true, true},       // grown past it
      {std::uint64_t{144} << 20, std::uint64_t{134} << 20, std::uint64_t{12} << 20, true, false},
      {std::uint64_t{144} << 20, std::uint64_t{140} << 20, 1000, false, false},  // no room to start reading
      {8000, 0, 900, true, true},                                               // an eighth of a small budget
      {8000, 0, 1100, true, true},
      {8000, 7500, 900, false, false},
  };
  for (const Case& c : cases) {
    auto budget = std::make_shared<PictureBudget>(PictureCost{1000, c.total});
    auto others = budget->take({0, c.held_before});
    EXPECT_EQ(download_room_bytes(*budget), std::min(kDownloadRoomBytes, c.total / 8));
    auto room = take_download_room(*budget);
    ASSERT_EQ(room != nullptr, c.room) << c.total << " " << c.held_before;
    if (!room) continue;
    EXPECT_EQ(budget->held().bytes, c.held_before + download_room_bytes(*budget));
    EXPECT_EQ(fit_download(*budget, room, c.file), c.fits) << c.total << " " << c.file;
    EXPECT_EQ(room != nullptr, c.fits);
    if (c.fits) {
      EXPECT_EQ(budget->held().bytes, c.held_before + std::max(c.file, download_room_bytes(*budget)));
    }
    room.reset();
    EXPECT_EQ(budget->held().bytes, c.held_before);
    EXPECT_EQ(budget->returns(), 0u) << "a download's room going back is no return";
  }
}

TEST(PictureBudget, WarnsOnceForTheBoard) {
  int warnings = 0;
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view target, std::string_view) {
    warnings += level == utils::LogLevel::Warn && target == kBudgetLogTarget;
  });
  PictureBudget budget;
  EXPECT_FALSE(budget.cut());
  for (int i = 0; i < 5; ++i) budget.note_cut();
  utils::set_log_sink(previous);
  EXPECT_TRUE(budget.cut());
  EXPECT_EQ(warnings, 1);
}

TEST(FittedSize, KeepsTheRatioWithinThePixels) {
  EXPECT_EQ(fitted_size(400, 200, 80'000), (std::pair<std::uint32_t, std::uint32_t>{400, 200}));
  const auto [w, h] = fitted_size(4000, 2000, 80'000);
  EXPECT_LE(std::uint64_t(w) * h, 80'000u);
  EXPECT_NEAR(double(w) / h, 2.0, 0.02);
  EXPECT_EQ(fitted_size(100000, 1, 10), (std::pair<std::uint32_t, std::uint32_t>{10, 1}));
}

TEST(DecodeStillWithin, AJpegDecodesAtASmallerScale) {
  const Bytes file = jpeg_of(1600, 800);
  // 1/4 of each side fits 80,000 pixels: the decode holds no more than that.
  EXPECT_EQ(decode_peak_pixels(file, 80'000), 400u * 200u);
  auto image = decode_still_within(file, 80'000);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 400u);
  EXPECT_EQ(image->height, 200u);
  auto whole = decode_still_within(file, 1u << 30);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 1600u);
}

struct FitCase {
  const char* name;
  Bytes file;
  PictureCost total;
  std::uint32_t max_side;
  bool held;
  bool over_budget;  // of a refusal
  bool reduced;      // of a held picture
};

TEST(DecodeStillFitted, HoldsWhatTheRoomAllowsAndRefusesTheRest) {
  const Bytes jpeg = jpeg_of(1024, 512);
  const FitCase cases[] = {
      {"whole", jpeg, kBoardPictureBudget, 8192, true, false, false},
      {"device side", jpeg, kBoardPictureBudget, 256, true, false, false},
      {"room for a smaller copy", jpeg, {100'000, 1u << 30}, 8192, true, false, true},
      {"bytes for a smaller copy", jpeg, {1u << 30, 2'000'000}, 8192, true, false, true},
      {"no room", jpeg, {1'000, 1u << 30}, 8192, false, true, false},
      {"empty", {}, kBoardPictureBudget, 8192, false, false, false},
      {"cut short", Bytes(jpeg.begin(), jpeg.begin() + 200), kBoardPictureBudget, 8192, false, false, false},
      {"header of 30000 x 30000", png_header(30000, 30000), kBoardPictureBudget, 8192, false, false, false},
      {"header of 4000 x 4000 only", png_header(4000, 4000), kBoardPictureBudget, 8192, false, false, false},
      {"not a picture", Bytes{'<', 'h', 't', 'm', 'l', '>'}, kBoardPictureBudget, 8192, false, false, false},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = std::make_shared<PictureBudget>(c.total);
    auto fitted = decode_still_fitted(c.file, *budget, c.max_side, 4.0 / 3.0);
    if (fitted) fitted->in_flight.reset();
    EXPECT_EQ(budget->held(), (PictureCost{})) << "the load's own lease is gone with it";
    ASSERT_EQ(fitted.has_value(), c.held) << (fitted ? "" : fitted.error().message);
    if (!fitted) {
      EXPECT_EQ(fitted.error().over_budget, c.over_budget) << fitted.error().message;
      continue;
    }
    EXPECT_EQ(fitted->width, 1024u);
    EXPECT_EQ(fitted->height, 512u);
    EXPECT_EQ(fitted->reduced, c.reduced);
    const std::uint64_t texels = std::uint64_t(fitted->image.width) * fitted->image.height;
    EXPECT_LE(std::max(fitted->image.width, fitted->image.height), c.max_side);
    EXPECT_LE(texels * 4 / 3, c.total.pixels);
    EXPECT_LE(texels * 4 / 3 * 4, c.total.bytes);
    EXPECT_GT(texels, 0u);
  }
}

}  // namespace
}  // namespace tarvel::picture
