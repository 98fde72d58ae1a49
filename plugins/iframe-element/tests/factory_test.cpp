// The web embed's reader, writer, removal, selection properties and preview patch.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/plugins/iframe-element/factory.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

using nlohmann::json;

// The world must be declared before the entity, because members are initialised in that order and
// the entity is spawned from it.
struct Embed : ::testing::Test {
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  const IframeSource& source() { return *world.get<IframeSource>(e); }
  // Fills in a url when the map has none, so a test can name just the fields it is about.
  void read(json map) {
    if (!map.contains("url")) map["url"] = "a";
    ASSERT_TRUE(read_embed(world, e, map)) << map;
  }
};

TEST_F(Embed, FieldsKeysAndDefaults) {
  // Holds the input and the expected result; the url is added in the loop, and the height is
  // expected to stay at its default of 340.
  struct Row {
    json map;
    std::string embed_url;
    float width;
    IframeKind kind;
  };
  // The camelCase key takes precedence even when its value is unusable, so the number 5 hides "b"
  // and the url is used. Widths of 0 and -20 rise to 1, and 1e30 is cut to the largest side. A
  // string, or 1e39, which does not fit a float, gives the default 480. The kind is
  // case-sensitive, and in object form it counts as video only with a null value.
  const Row rows[] = {
      {{{"embed_url", ""}}, "a", 480, IframeKind::Site},
      {{{"embedUrl", 5}, {"embed_url", "b"}}, "a", 480, IframeKind::Site},
      {{{"embed_url", "b"}, {"width", 0}}, "b", 1, IframeKind::Site},
      {{{"width", -20}, {"kind", "video"}}, "a", 1, IframeKind::Video},
      {{{"width", "100"}, {"kind", "VIDEO"}}, "a", 480, IframeKind::Site},
      {{{"width", 1e39}, {"kind", {{"video", nullptr}}}}, "a", 480, IframeKind::Video},
      {{{"kind", {{"video", 1}}}}, "a", 480, IframeKind::Site},
      {{{"kind", {{"x", 1}}}}, "a", 480, IframeKind::Site},
      {{{"width", 1e30}}, "a", core::kMaxElementSide, IframeKind::Site},
  };
  for (const Row& row : rows) {
    // A fresh world for each row keeps an earlier row's components from influencing the next
    // result.
    core::World w;
    const core::Entity c = w.spawn_empty_entity();
    json map = row.map;
    map["url"] = "a";
    ASSERT_TRUE(read_embed(w, c, map));
    const IframeSource& s = *w.get<IframeSource>(c);
    EXPECT_EQ(s.embed_url, row.embed_url) << map;
    EXPECT_EQ(s.width, row.width) << map;
    EXPECT_EQ(s.height, 340) << map;
    EXPECT_EQ(s.kind, row.kind) << map;
  }
  // Mixes both key spellings, and shows that a numeric title is read as empty.
  read({{"previewUrl", "p"}, {"preview_object_key", "k"}, {"faviconUrl", "f"}, {"title", 3}, {"provider", "P"}});
  EXPECT_EQ(source().preview_url, "p");
  EXPECT_EQ(source().preview_object_key, "k");
  EXPECT_EQ(source().favicon_url, "f");
  EXPECT_EQ(source().title, "");
  EXPECT_EQ(source().provider, "P");
}

TEST_F(Embed, ABlankUrlChangesNothing) {
  // Covers ASCII and Unicode spaces, a number, a missing url, and an address ten bytes over the
  // limit. The entity is reused, so the checks below also show that no refused read left a
  // component behind.
  for (const json& map : {json{{"url", "   "}}, json{{"url", 7}}, json{{"title", "t"}}, json{{"url", "\u00a0"}},
                          json{{"url", "\u3000"}}, json{{"url", " \u3000\t\u00a0\u2028"}},
                          json{{"url", "https://x/" + std::string(kMaxEmbedUrlBytes, 'a')}}}) {
    const auto r = read_embed(world, e, map);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Missing iframe url");
    EXPECT_FALSE(world.has<core::Transform>(e));
    EXPECT_FALSE(world.has<IframeSource>(e));
  }
}

// A peer's embed of huge texts: the shown texts are cut, the addresses past the bound left out,
// an address of other spaces is still one.
TEST_F(Embed, TextsAndAddressesAreBounded) {
  // Ten mebibytes.
  const std::string huge(10 << 20, 'x');
  read({{"url", "\u00a0https://x/"},
        {"title", huge},
        {"provider", std::string(kMaxEmbedTextBytes - 1, 'p') + "я"},
        {"embedUrl", huge},
        {"previewUrl", huge},
        {"faviconUrl", huge},
        {"previewObjectKey", huge}});
  EXPECT_EQ(source().url, "\u00a0https://x/");
  // The oversized embed address is dropped, and the url takes its place.
  EXPECT_EQ(source().embed_url, source().url);
  EXPECT_EQ(source().title.size(), kMaxEmbedTextBytes);
  // The input is one byte over the limit, as the last letter takes two bytes in UTF-8. Cutting
  // exactly at the limit would split that letter, so it is dropped whole and the text ends one
  // byte short.
  EXPECT_EQ(source().provider.size(), kMaxEmbedTextBytes - 1);
  EXPECT_TRUE(source().preview_url.empty() && source().favicon_url.empty() && source().preview_object_key.empty());
}

TEST_F(Embed, PlacementStackingAndTheSetThatKeepsZ) {
  // The position array wins over x, its missing second number becomes 0, and a fractional zIndex
  // falls back to 1.
  read({{"position", {10}}, {"x", 50}, {"zIndex", 2.5}});
  EXPECT_EQ(world.get<core::Transform>(e)->x, 10);
  EXPECT_EQ(world.get<core::Transform>(e)->y, 0);
  EXPECT_EQ(world.get<core::ZIndex>(e)->z, 1);
  EXPECT_TRUE(world.has<core::ElementMarker>(e));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "iframe");
  read({{"zIndex", 7}, {"x", 99}});
  EXPECT_EQ(world.get<core::ZIndex>(e)->z, 7);
  EXPECT_EQ(world.get<core::Transform>(e)->x, 10) << "an existing Transform stays";
  // A set without zIndex keeps the stacking that the earlier read gave, while the title is
  // replaced.
  ASSERT_TRUE(set_embed(world, e, json{{"url", "a"}, {"title", "t"}}));
  EXPECT_EQ(world.get<core::ZIndex>(e)->z, 7);
  EXPECT_EQ(source().title, "t");
  ASSERT_TRUE(set_embed(world, e, json{{"url", "a"}, {"zIndex", -2147483647}}));
  EXPECT_EQ(world.get<core::ZIndex>(e)->z, -2147483647);
  // With a parent in place before the read, the embed is not marked as a top-level element. A
  // scale with one number changes x and leaves y at 1.
  const core::Entity child = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(child, core::Parent{e}));
  ASSERT_TRUE(read_embed(world, child, json{{"url", "a"}, {"position", json::array()}, {"scale", {2}}}));
  EXPECT_FALSE(world.has<core::ElementMarker>(child));
  EXPECT_EQ(world.get<core::Transform>(child)->scale_x, 2);
  EXPECT_EQ(world.get<core::Transform>(child)->scale_y, 1);
}

TEST_F(Embed, TheWriterReadsBackAndTheRemovalKeepsTheType) {
  read({{"title", "T"}, {"kind", "video"}, {"width", 500}});
  json out = *write_embed(world, e);
  // Rotation and scale are left out while they have their default values.
  EXPECT_FALSE(out.contains("rotation"));
  EXPECT_FALSE(out.contains("scale"));
  EXPECT_EQ(out["zIndex"], 1);
  EXPECT_EQ(out["kind"], "video");
  // A mirrored scale makes the writer include the transform's scale, and the copy must then match
  // in both source and transform.
  world.get_mut<core::Transform>(e)->scale_x = -2;
  out = *write_embed(world, e);
  const core::Entity copy = world.spawn_empty_entity();
  ASSERT_TRUE(read_embed(world, copy, out));
  EXPECT_EQ(*world.get<IframeSource>(copy), source());
  EXPECT_EQ(*world.get<core::Transform>(copy), *world.get<core::Transform>(e));
  EXPECT_EQ(*embed_element_props(world, e),
            (json{{"url", "a"}, {"embed_url", "a"}, {"kind", "video"}, {"title", "T"}, {"provider", ""}}));
  // The source goes first, so the factory's remove has to clear the remaining components without
  // it. The entity type survives, and the writer returns nothing once the source is gone.
  ASSERT_TRUE(world.remove<IframeSource>(e));
  ASSERT_TRUE(make_iframe_source_factory()->remove(world, e));
  EXPECT_FALSE(world.has<core::Transform>(e));
  EXPECT_FALSE(world.has<core::ZIndex>(e));
  EXPECT_FALSE(world.has<core::ElementMarker>(e));
  EXPECT_TRUE(world.has<core::EntityType>(e));
  EXPECT_FALSE(write_embed(world, e));
}

TEST_F(Embed, ThePreviewPatchTakesSnakeCaseKeysOnEmbedsOnly) {
  read({});
  const core::Entity shape = world.spawn_empty_entity();
  // The second entity is no embed; the patch must pass over it without giving it a source.
  const std::vector<core::Entity> both{e, shape};
  embed_apply_preview_patch(world, both, json{{"previewUrl", "p"}});
  EXPECT_EQ(source().preview_url, "");
  // The numeric object key does not become text, and the key stays empty.
  embed_apply_preview_patch(world, both, json{{"preview_url", "p"}, {"preview_object_key", 4}});
  EXPECT_EQ(source().preview_url, "p");
  EXPECT_EQ(source().preview_object_key, "");
  EXPECT_FALSE(world.has<IframeSource>(shape));
}

}  // namespace
}  // namespace tarvel::plugin_iframe_element
