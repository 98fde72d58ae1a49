// The embed preview pass on a board of embeds (half sites, half videos, each with a preview
// and a site icon): a full pass over unchanged embeds against a plain loop reading what the pass
// compares, and the incremental pass (nothing changed, one title changed) on 1,000 embeds
// against the same pass on a board of one.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/plugins/iframe-element/factory.hpp"
#include "tarvel/plugins/iframe-element/preview.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

struct Board {
  core::World world;
  plugin_iframe_element::IframeRenderPlugin plugin;
  std::vector<core::Entity> embeds;

  explicit Board(int n) {
    for (int i = 0; i < n; ++i) {
      const core::Entity e = world.spawn_empty_entity();
      (void)plugin_iframe_element::read_embed(
          world, e,
          json{{"url", "https://example.com/" + std::to_string(i)}, {"title", "Page " + std::to_string(i)},
               {"provider", "Example"}, {"kind", i % 2 ? "video" : "site"}, {"preview_url", "https://p/" + std::to_string(i)},
               {"favicon_url", "https://f/icon.png"}, {"x", (i % 40) * 500}, {"y", (i / 40) * 400}});
      embeds.push_back(e);
    }
    plugin.update_world(world, {});
    world.tracker() = {};
  }
};

void FullPassUnchanged(benchmark::State& state) {
  Board b(1000);
  for (auto _ : state) {
    b.world.tracker().everything_changed = true;
    b.plugin.update_world(b.world, {});
    b.world.tracker() = {};
  }
}
BENCHMARK(FullPassUnchanged);

// What the full pass reads to find nothing to write: the embed's components and each child's.
void PlainLoopOverTheSameComponents(benchmark::State& state) {
  Board b(1000);
  for (auto _ : state) {
    std::size_t seen = 0;
    for (const core::Entity e : b.embeds) {
      seen += b.world.get<plugin_iframe_element::IframeSource>(e)->title.size();
      seen += b.world.get<core::ZIndex>(e)->z + (b.world.get<core::BoundingBox>(e) ? 1 : 0);
    }
    for (const auto& [key, child] : b.plugin.owned_children()) {
      seen += b.world.get<core::Transform>(child) ? 1 : 0;
      seen += b.world.get<core::BoundingBox>(child) ? 1 : 0;
      seen += b.world.get<core::ZIndex>(child) ? 1 : 0;
      seen += b.world.get<plugin_shape_element::Geometry>(child) ? 1 : 0;
      seen += b.world.get<plugin_shape_element::Fill>(child) ? 1 : 0;
      seen += b.world.get<plugin_image_element::ImageSource>(child) ? 1 : 0;
      seen += b.world.get<plugin_text::TextBoxContent>(child) ? 1 : 0;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(PlainLoopOverTheSameComponents);

void IncrementalNothingChanged(benchmark::State& state) {
  Board b(static_cast<int>(state.range(0)));
  for (auto _ : state) b.plugin.update_world(b.world, {});
}
BENCHMARK(IncrementalNothingChanged)->Arg(1)->Arg(1000);

void IncrementalOneTitleChanged(benchmark::State& state) {
  Board b(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    b.world.get_mut<plugin_iframe_element::IframeSource>(b.embeds[0])->title = (++n % 2) ? "A" : "B";
    b.world.tracker().mark_changed<plugin_iframe_element::IframeSource>(b.embeds[0]);
    b.plugin.update_world(b.world, {});
    b.world.tracker() = {};
  }
}
BENCHMARK(IncrementalOneTitleChanged)->Arg(1)->Arg(1000);

}  // namespace

