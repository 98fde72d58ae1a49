// Web embeds a yjs peer writes: a hostile one of 2 MB texts and addresses and a side of 1e30 is
// read within its bounds and its card made, the embed beside it whole, and reading writes
// nothing into the document. (An address of other spaces only is refused by the reader, whose
// own tests show it.)

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/plugins/iframe-element/preview.hpp"
#include "tarvel/plugins/iframe-element/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_iframe_element::IframeSource;

TEST(EmbedYjs, APeersHostileEmbedsAreReadWithinTheirBounds) {
  YjsProcess process;
  YjsDoc yjs(process, "embeds", 7, board_modes());
  yjs.apply(service_base());
  scene::PluginSet set = scene::plugin_set_new();
  plugin_iframe_element::register_iframe_element(set, scene::Tools::without);
  constexpr std::uint64_t kHostile = 4294967703, kPlain = 4294967704;
  // Five texts of 1 MiB: within what the document layer takes of one component (a larger one
  // is left out whole there), past what each field may hold.
  const std::string huge(1 << 20, 'x');
  const auto embed = [](std::uint64_t id, json fields) {
    fields["type"] = "iframe.source";
    return json{{"op", "spawn"}, {"entity", id}, {"components", json::array({fields})}};
  };
  const Bytes update = yjs.commit(json::array(
      {embed(kHostile, {{"url", "https://x/"}, {"title", huge}, {"provider", huge}, {"previewUrl", huge},
                        {"faviconUrl", huge}, {"embedUrl", huge}, {"width", 1e30}, {"height", 1e30}}),
       embed(kPlain, {{"url", "https://example.com/"}, {"title", "Example"}})}));
  ASSERT_FALSE(update.empty());
  const json before = yjs.snapshot();
  OurPeer ours(service_base(), 11);
  core::World world;
  receive_into_world(ours, world, set.components, update);
  plugin_iframe_element::IframeRenderPlugin plugin;
  plugin.update_world(world, {});

  const auto source = [&](std::uint64_t id) -> const IframeSource* {
    const auto e = world.resolve_entity(id);
    return e ? world.get<IframeSource>(*e) : nullptr;
  };
  const IframeSource* hostile = source(kHostile);
  ASSERT_NE(hostile, nullptr);
  EXPECT_EQ(hostile->title.size(), plugin_iframe_element::kMaxEmbedTextBytes);
  EXPECT_EQ(hostile->provider.size(), plugin_iframe_element::kMaxEmbedTextBytes);
  EXPECT_TRUE(hostile->preview_url.empty() && hostile->favicon_url.empty());
  EXPECT_EQ(hostile->embed_url, "https://x/");
  EXPECT_EQ(hostile->width, core::kMaxElementSide);
  // Every text the cards show is within the bound.
  std::size_t shown = 0;
  world.view<plugin_text::TextBoxContent>().each([&](core::Entity, const plugin_text::TextBoxContent& box) {
    shown = std::max(shown, plugin_text::blocks_to_plain_text(box.blocks).size());
  });
  EXPECT_LE(shown, plugin_iframe_element::kMaxEmbedTextBytes);
  ASSERT_NE(source(kPlain), nullptr);
  EXPECT_EQ(source(kPlain)->title, "Example");
  EXPECT_TRUE(plugin.known_embeds().contains(*world.resolve_entity(kPlain)));
  EXPECT_EQ(yjs.snapshot(), before);
}

}  // namespace
