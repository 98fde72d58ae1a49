#include "tarvel/plugins/text-element/atlas_loading.hpp"

#include "tarvel/plugins/text-element/font_config.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace net = utils::net;
using utils::tasks::Runtime;
using utils::tasks::Task;

constexpr std::string_view kLogTarget = "tarvel_plugin_text_element::font_loader";

// The job is a named local: GCC 12 destroys non-trivial temporaries of a co_await expression
// twice.
Task<std::expected<net::Bytes, std::string>> fetch_bytes_on(Runtime& runtime, std::string path) {
  auto job = runtime.spawn_blocking([&path] { return net::fetch_bytes(path); });
  co_return co_await std::move(job);
}

Task<std::expected<std::string, std::string>> fetch_text_on(Runtime& runtime, std::string path) {
  auto job = runtime.spawn_blocking([&path] { return net::fetch_text(path); });
  co_return co_await std::move(job);
}

}  // namespace

Task<std::expected<SdfAtlas, std::string>> load_sdf_atlas(Runtime& runtime, std::string folder) {
  const std::string stem = sdf_file_stem(folder);
  const std::string meta_path = folder + "/" + stem + ".js";
  const std::string image_path = folder + "/" + stem + ".png";
  utils::log(utils::LogLevel::Info, kLogTarget, "Loading SDF atlas: " + meta_path + " and " + image_path);
  auto meta = co_await fetch_text_on(runtime, meta_path);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  auto image = co_await fetch_bytes_on(runtime, image_path);
  if (!image) co_return std::unexpected(std::move(image.error()));
  co_return build_sdf_atlas(*meta, *image);
}

Task<std::expected<VectorAtlas, std::string>> load_vector_atlas(Runtime& runtime, std::string folder) {
  utils::log(utils::LogLevel::Info, kLogTarget, "Loading Vector atlas from: " + folder);
  auto meta = co_await fetch_text_on(runtime, folder + "/atlas_meta.json");
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  auto curves = co_await fetch_bytes_on(runtime, folder + "/curves.bin");
  if (!curves) co_return std::unexpected(std::move(curves.error()));
  auto glyphs = co_await fetch_bytes_on(runtime, folder + "/glyphs.bin");
  if (!glyphs) co_return std::unexpected(std::move(glyphs.error()));
  auto grid_info = co_await fetch_bytes_on(runtime, folder + "/grid_info.bin");
  if (!grid_info) co_return std::unexpected(std::move(grid_info.error()));
  auto grid = co_await fetch_bytes_on(runtime, folder + "/grid.bin");
  if (!grid) co_return std::unexpected(std::move(grid.error()));
  co_return build_vector_atlas({*meta, *curves, *glyphs, *grid_info, *grid});
}

}  // namespace tarvel::plugin_text_element
