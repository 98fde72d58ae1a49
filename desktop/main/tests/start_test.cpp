/*
 * Tests what is settled before the main window opens: its icon, size, title and frame delay, and
 * where assets are fetched from and cached. The functions under test take their variables from
 * small maps wrapped as lookups, so a case names just the variables it needs. The asset settings
 * land in process-wide values that are read back through utils::net, so they are cleared between
 * cases. The saved window size goes through a real file in a temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tarvel/desktop/main/start.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string, std::less<>>;

// The lookup owns its map, so it may outlive the argument. A missing name gives none while a
// variable set to "" gives an empty string.
shell::EnvLookup env_of(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
}

TEST(WindowIcon, TheEmbeddedPictureDecodesToRgba) {
  const auto png = embedded_window_icon();
  ASSERT_GE(png.size(), 8u);
  const auto icon = decode_window_icon(png);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 512u);
  EXPECT_EQ(icon->height, 512u);
  EXPECT_EQ(icon->pixels.size(), 512u * 512u * 4u);
  EXPECT_EQ(icon->pixels[3], 0) << "the corner is transparent";
  // Four bytes a pixel, alpha last: row 256, column 40 is pixel 131112, and its alpha is byte
  // 524451.
  EXPECT_EQ(icon->pixels[(256 * 512 + 40) * 4 + 3], 255) << "the tile is opaque";

  // Begins like a PNG but ends before the eight-byte signature is complete.
  const unsigned char broken[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_window_icon(broken).has_value());
  EXPECT_FALSE(decode_window_icon({}).has_value());
}

TEST(AssetSettings, TheBaseLosesItsTrailingSlashesAndTheCacheDirectoryIsKeptAsGiven) {
  struct Case {
    Vars vars;
    std::string base;
    std::optional<fs::path> cache;
  };
  // TARVEL_CACHE_DIR is used whole, while XDG_CACHE_HOME, which wins over HOME, and HOME get a
  // subfolder appended.
  const Case cases[] = {
      {{{"TARVEL_ASSET_BASE", "http://127.0.0.1:9/a///"}, {"TARVEL_CACHE_DIR", "D:\\cache"}},
       "http://127.0.0.1:9/a",
       fs::path("D:\\cache")},
      {{{"TARVEL_ASSET_BASE", "http://127.0.0.1:9/a"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}},
       "http://127.0.0.1:9/a",
       fs::path("/x/tarvel/assets")},
      {{{"HOME", "/h"}}, std::string(shell::without_trailing_slashes(shell::default_service_origin())), fs::path("/h/.cache/tarvel/assets")},
  };
  for (const Case& c : cases) {
    // Without this reset a directory set by the case before could pass for this one's result.
    utils::net::asset_cache_dir().set(std::nullopt);
    set_asset_settings(env_of(c.vars));
    EXPECT_EQ(utils::net::asset_base().get(), c.base);
    EXPECT_EQ(utils::net::asset_cache_dir().get(), c.cache);
  }
  utils::net::asset_cache_dir().set(std::nullopt);
  set_asset_settings(env_of({}));
  EXPECT_EQ(utils::net::asset_cache_dir().get(), std::nullopt);
}

TEST(MainWindow, TitleIconAndTheSavedSizeWhenItIsUsable) {
  const fs::path dir = fs::temp_directory_path() / ("tarvel-main-window-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The size is read from window.json in the session file's folder, so this one variable steers
  // both.
  const Vars vars{{"TARVEL_SESSION_FILE", (dir / "session.json").string()}};
  struct Case {
    const char* saved;
    ui::Size size;
  };
  // A size is taken or refused as a whole: 1280x200 gives 1024x768, not 1280x768. Fractions are
  // kept, quoted numbers are not numbers.
  const Case cases[] = {
      {R"({"width":1280,"height":720})", {1280, 720}},
      {R"({"width":1280,"height":200})", {1024, 768}},
      {R"({"width":"1280","height":720})", {1024, 768}},
      {R"({"width":200.5,"height":300})", {200.5f, 300}},
      {R"({"width":1e9,"height":1e9})", {1024, 768}},
      {nullptr, {1024, 768}},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "window.json");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // options are read.
    if (c.saved) std::ofstream(dir / "window.json") << c.saved;
    const ui::WindowOptions options = main_window_options(env_of(vars));
    EXPECT_EQ(options.size.width, c.size.width) << (c.saved ? c.saved : "no file");
    EXPECT_EQ(options.size.height, c.size.height) << (c.saved ? c.saved : "no file");
    EXPECT_EQ(options.title, "Tarvel");
    ASSERT_TRUE(options.icon.has_value());
    EXPECT_EQ(options.icon->width, 512u);
  }
  EXPECT_EQ(main_window_options(env_of({})).size.width, 1024.0f) << "without any per-user folder";
  fs::remove_all(dir);
}

TEST(MainWindow, TheFrameDelayIsWholeMillisecondsUpToTwoSeconds) {
  struct Case {
    const char* value;
    int ms;
  };
  // Too large a number is cut to 2000, as 90000 shows, but text that is not purely digits gives 0,
  // and so does 99999999999999.
  const Case cases[] = {{nullptr, 0}, {"250", 250}, {"0", 0},     {"2000", 2000}, {"90000", 2000},
                        {"-5", 0},    {"12ms", 0},  {" 40", 0},   {"", 0},        {"99999999999999", 0}};
  for (const Case& c : cases) {
    const Vars vars = c.value ? Vars{{"TARVEL_FRAME_DELAY_MS", c.value}} : Vars{};
    EXPECT_EQ(main_window_options(env_of(vars)).frame_delay.count(), c.ms) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace tarvel::desktop
