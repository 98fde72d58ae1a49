// Icons against the peers their goals name, on the generated atlases, in one run:
// - the load of the system emoji atlas from the asset cache (the job on the blocking pool, the
//   parse included) against one fread of the same file;
// - the first prepare showing 200 icons of 200 different glyphs at grid size, grids built and
//   uploaded, against the 200 glyphs' grid blocks built alone;
// - a board of 1,000 icons (50 glyphs of the emoji atlas, 48 pixels, all in view at
//   1280 × 720) with one dragged: the reuse frame against the full frame (how to read them:
//   bench::drag_full_frame), and the plugin's prepare of the one moved icon against its prepare
//   of all of them in a full pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../common/cached_asset.hpp"
#include "headless_board.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/loader.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_svg;
namespace fs = std::filesystem;
namespace tasks = utils::tasks;
using renderer::Entity;

constexpr const char* kEmojiUrl = "/assets/emoji/system_emoji.atlas";

std::vector<std::uint8_t> file_bytes(const char* relative) {
  std::ifstream in(fs::path(TARVEL_ICON_ASSETS_DIR) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const IconAtlas& parsed(const char* relative) {
  static std::unordered_map<std::string, IconAtlas> atlases;
  auto it = atlases.find(relative);
  if (it == atlases.end()) {
    const auto bytes = file_bytes(relative);
    it = atlases.emplace(relative, bench::must(parse_icon_atlas(bytes))).first;
  }
  return it->second;
}

void BM_LoadEmojiAtlasFromCache(benchmark::State& s) {
  // Nothing listens at the asset base: the load is served from the cache.
  const bench::CachedAsset cache("tarvel_svg_bench_cache", kEmojiUrl, file_bytes("emoji/system_emoji.atlas"));
  tasks::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  tasks::LocalSet local;
  tasks::LocalSet::Enter enter{local};
  LoadedAtlases loaded = utils::make_shared_cell<std::vector<LoadedAtlas>>();
  FailedAtlases failed = utils::make_shared_cell<std::vector<std::pair<std::string, std::string>>>();
  const auto budget = std::make_shared<picture::PictureBudget>();
  std::size_t glyphs = 0;
  for (auto _ : s) {
    auto task = tasks::spawn_local(load_icon_atlas(runtime, kEmojiUrl, loaded, failed, budget));
    while (!task.finished()) local.tick();
    auto list = loaded->borrow_mut();
    if (list->size() != 1) std::abort();
    glyphs = list->front().atlas.glyph_names.size();
    list->clear();
  }
  s.counters["glyphs"] = double(glyphs);
}
BENCHMARK(BM_LoadEmojiAtlasFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same file read once into memory.
void BM_FreadEmojiAtlas(benchmark::State& s) {
  const std::string path = (fs::path(TARVEL_ICON_ASSETS_DIR) / "emoji/system_emoji.atlas").string();
  for (auto _ : s) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::vector<std::uint8_t> bytes(std::size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_FreadEmojiAtlas)->Unit(benchmark::kMillisecond)->UseRealTime();

Entity place_icon(core::World& world, const std::string& name, const char* atlas, float x, float y, float side) {
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, core::Transform{.x = x, .y = y});
  (void)world.insert(e, SvgIconSource{name, atlas, side, side, std::nullopt, 1.0f});
  (void)world.insert(e, core::BoundingBox{-side / 2, -side / 2, side / 2, side / 2});
  return e;
}

constexpr std::size_t kGridIcons = 200;

struct GridBoard : bench::HeadlessBoard {
  std::vector<Entity> icons;
  GridBoard() {
    attach(std::make_unique<SvgRenderPlugin>());
    const IconAtlas& atlas = parsed("emoji/system_emoji.atlas");
    if (atlas.glyph_names.size() < kGridIcons) std::abort();
    // 100 pixels each at zoom 1: every glyph at grid size.
    for (std::size_t i = 0; i < kGridIcons; ++i)
      icons.push_back(place_icon(host.world, atlas.glyph_names[i], kEmojiUrl, float(i % 20) * 100.0f,
                                 float(i / 20) * 100.0f, 100.0f));
  }
  // A plugin of its own with the atlas loaded and on the device, no grid built yet.
  std::unique_ptr<SvgRenderPlugin> fresh() {
    auto svg = std::make_unique<SvgRenderPlugin>();
    svg->init_gpu(*host.backend()->target_mut());
    svg->loaded_list()->borrow_mut()->emplace_back(kEmojiUrl, parsed("emoji/system_emoji.atlas"));
    (void)bench::prepare_items(*this, *svg, {}, true);
    return svg;
  }
};

void BM_FirstPrepareOf200GlyphGrids(benchmark::State& s) {
  GridBoard b;
  for (auto _ : s) {
    s.PauseTiming();
    auto svg = b.fresh();
    b.wait();
    s.ResumeTiming();
    benchmark::DoNotOptimize(bench::prepare_items(b, *svg, b.icons, true));
    b.wait();
  }
}
BENCHMARK(BM_FirstPrepareOf200GlyphGrids)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The peer: the same 200 blocks, each built alone.
void BM_Build200GlyphGridsAlone(benchmark::State& s) {
  const IconAtlas& atlas = parsed("emoji/system_emoji.atlas");
  const StrokeGeometry geometry = *build_stroke_geometry(atlas);
  for (auto _ : s)
    for (std::uint32_t g = 0; g < kGridIcons; ++g) {
      auto block = build_glyph_grid(geometry, *find_glyph(atlas, atlas.glyph_names[g]));
      benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_Build200GlyphGridsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kIcons = 1000;
constexpr std::size_t kGlyphs = 50;

struct IconBoard : bench::DragBoard {
  // The board's runtime: the plugin's request of the atlas starts a load that is never ticked,
  // and the parsed atlas is handed in as the load would hand it.
  tasks::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  tasks::LocalSet local;
  tasks::LocalSet::Enter enter{local};
  std::vector<Entity> elements;
  SvgRenderPlugin* plugin = nullptr;

  IconBoard() {
    auto owned = std::make_unique<SvgRenderPlugin>(&runtime);
    plugin = owned.get();
    attach(std::move(owned));
    // The icon set has fewer than 50 glyphs: the emoji atlas gives them.
    const IconAtlas& atlas = parsed("emoji/system_emoji.atlas");
    if (atlas.glyph_names.size() < kGlyphs) std::abort();
    plugin->loaded_list()->borrow_mut()->emplace_back(kEmojiUrl, atlas);
    // 40 × 25 icons of 48 units, 32 × 28.8 apart: the camera at zoom 1 shows them all.
    for (std::size_t i = 0; i < kIcons; ++i)
      elements.push_back(place_icon(host.world, atlas.glyph_names[i % kGlyphs], kEmojiUrl,
                                 -640.0f + 16.0f + float(i % 40) * 32.0f, -360.0f + 14.4f + float(i / 40) * 28.8f,
                                 48.0f));
    set_moving(elements[kIcons / 2]);
    frame();
    frame();
    wait();
  }
};

void BM_IconDragFullFrame(benchmark::State& state) { bench::drag_full_frame<IconBoard>(state); }
void BM_IconDragReuseFrame(benchmark::State& state) { bench::drag_reuse_frame<IconBoard>(state); }
BENCHMARK(BM_IconDragFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_IconDragReuseFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_IconPrepareFullPass(benchmark::State& state) { bench::prepare_full_pass<IconBoard>(state); }
void BM_IconPrepareOneMoved(benchmark::State& state) { bench::prepare_one_moved<IconBoard>(state); }
BENCHMARK(BM_IconPrepareFullPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconPrepareOneMoved)->Unit(benchmark::kMicrosecond);

}  // namespace
