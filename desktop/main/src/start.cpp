/*
 * Gathers from the environment and the per-user files what must be settled before a window exists.
 * The asset settings go into process-wide slots, while the window's settings are returned as one
 * value for the caller to pass on. The icon travels from bytes linked into the executable through
 * the PNG decoder to the options. Missing or unreadable optional input is no error: the icon stays
 * empty, the frame delay zero and the cache directory unset.
 */
#include "tarvel/desktop/main/start.hpp"

#include <algorithm>
#include <charconv>

#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/window_file.hpp"
#include "tarvel/picture/decode.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"

// The assembler copies the icon into read-only data at build time.
__asm__(".pushsection .rodata\n"
        ".balign 16\n"
        ".global tarvel_window_icon_begin\n"
        ".hidden tarvel_window_icon_begin\n"
        "tarvel_window_icon_begin:\n"
        ".incbin \"" TARVEL_WINDOW_ICON_PNG "\"\n"
        ".global tarvel_window_icon_end\n"
        ".hidden tarvel_window_icon_end\n"
        "tarvel_window_icon_end:\n"
        ".popsection\n");
// Declared as arrays because the labels mark addresses and hold no pointer; the distance between
// the two is the PNG's size. C linkage keeps the names as the assembler wrote them.
extern "C" const unsigned char tarvel_window_icon_begin[];
extern "C" const unsigned char tarvel_window_icon_end[];

namespace tarvel::desktop {

void set_asset_settings(const shell::EnvLookup& env) {
  utils::net::asset_base().set(std::string(shell::without_trailing_slashes(shell::asset_base(env))));
  // The service's base address is stored in the same step and trimmed the same way.
  utils::net::service_base().set(std::string(shell::without_trailing_slashes(shell::api_base(env))));
  // Without a directory the setting is left untouched, not set to an empty path.
  if (auto dir = shell::asset_cache_dir(env)) utils::net::asset_cache_dir().set(std::move(*dir));
}

std::span<const unsigned char> embedded_window_icon() { return {tarvel_window_icon_begin, tarvel_window_icon_end}; }

std::optional<ui::WindowIcon> decode_window_icon(std::span<const unsigned char> png) {
  auto decoded = picture::decode_still({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  if (!decoded) return std::nullopt;
  return ui::WindowIcon{decoded->width, decoded->height, std::move(decoded->pixels)};
}

std::chrono::milliseconds frame_delay(const shell::EnvLookup& env) {
  const auto text = env("TARVEL_FRAME_DELAY_MS");
  if (!text) return {};
  unsigned ms = 0;
  // The number must fill the whole text: "16ms" stops at the "m" and gives no delay, as do "-5"
  // and a value too large for unsigned. "9000" reads well and is cut to 2000.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (error != std::errc{} || end != text->data() + text->size()) return {};
  return std::chrono::milliseconds(std::min(ms, kMaxFrameDelayMs));
}

ui::WindowOptions main_window_options(const shell::EnvLookup& env) {
  ui::WindowOptions options;
  options.title = "Tarvel";
  const WindowSize size = shell::read_window_size(shell::window_state_path(env));
  options.size = ui::Size{size.width, size.height};
  options.icon = decode_window_icon(embedded_window_icon());
  options.frame_delay = frame_delay(env);
  return options;
}

}  // namespace tarvel::desktop
