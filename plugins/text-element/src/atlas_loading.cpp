#include "tarvel/plugins/text-element/atlas_loading.hpp"

#include "tarvel/plugins/text-element/font_config.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/stop.hpp"

namespace tarvel::plugin_text_element {
namespace {

namespace net = utils::net;
using utils::tasks::Runtime;
using utils::tasks::Task;

constexpr std::string_view kLogTarget = "tarvel_plugin_text_element::font_loader";

// The program is ending: an atlas half fetched is not built.
constexpr std::string_view kEnding = "the program is ending";

// The frame loop resumes an awaiting task only on its next tick, so each await costs a frame:
// every file of an atlas is fetched and the atlas built within one blocking job.
std::expected<SdfAtlas, std::string> fetch_sdf_atlas(const std::string& meta_path, const std::string& image_path) {
  auto meta = net::fetch_text(meta_path, net::kAssetIndexCap);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (utils::stop_requested()) return std::unexpected(std::string(kEnding));
  auto image = net::fetch_bytes(image_path, net::kFontFileCap);
  if (!image) return std::unexpected(std::move(image.error()));
  if (utils::stop_requested()) return std::unexpected(std::string(kEnding));
  return build_sdf_atlas(*meta, *image);
}

std::expected<VectorAtlas, std::string> fetch_vector_atlas(const std::string& folder) {
  auto meta = net::fetch_text(folder + "/atlas_meta.json", net::kAssetIndexCap);
  if (!meta) return std::unexpected(std::move(meta.error()));
  net::Bytes binaries[4];
  const char* names[] = {"/curves.bin", "/glyphs.bin", "/grid_info.bin", "/grid.bin"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (utils::stop_requested()) return std::unexpected(std::string(kEnding));
    auto bytes = net::fetch_bytes(folder + names[i], net::kFontFileCap);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    binaries[i] = std::move(*bytes);
  }
  if (utils::stop_requested()) return std::unexpected(std::string(kEnding));
  return build_vector_atlas({*meta, binaries[0], binaries[1], binaries[2], binaries[3]});
}

}  // namespace

// The jobs are named locals: GCC 12 destroys non-trivial temporaries of a co_await expression
// twice.
Task<std::expected<SdfAtlas, std::string>> load_sdf_atlas(Runtime& runtime, std::string folder) {
  const std::string stem = sdf_file_stem(folder);
  const std::string meta_path = folder + "/" + stem + ".js";
  const std::string image_path = folder + "/" + stem + ".png";
  utils::log(utils::LogLevel::Info, kLogTarget, "Loading SDF atlas: " + meta_path + " and " + image_path);
  auto job = runtime.spawn_blocking([&meta_path, &image_path] { return fetch_sdf_atlas(meta_path, image_path); });
  co_return co_await std::move(job);
}

Task<std::expected<VectorAtlas, std::string>> load_vector_atlas(Runtime& runtime, std::string folder) {
  utils::log(utils::LogLevel::Info, kLogTarget, "Loading Vector atlas from: " + folder);
  auto job = runtime.spawn_blocking([&folder] { return fetch_vector_atlas(folder); });
  co_return co_await std::move(job);
}

}  // namespace tarvel::plugin_text_element
