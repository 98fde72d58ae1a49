// "pdf.page" against the yjs npm peer of the board document: a page we write reaches the peer
// with every key, and what a peer writes (fallback keys, a position array) reaches our world;
// a peer's page without a string URL is skipped and the rest of its transaction stays.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_pdf::PdfPageSource;

// Both ids lie above 32 bits (2^32 + 5 and 2^32 + 6), so an id cut to 32 bits on the way would no
// longer match its page.
constexpr std::uint64_t kPageId = 4294967301;
constexpr std::uint64_t kOtherId = 4294967302;

class PdfPageYjs : public ::testing::Test {
 protected:
  // Both documents start from the same service_base(), so each side's later update builds on
  // content the other already holds. The schema is taken from the registry after register_pdf, so
  // "pdf.page" is in it; where a key is also in the board's own table, the board's storage mode
  // replaces it.
  PdfPageYjs() : ours(service_base(), 11), yjs(process, "pdf-pages", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_pdf::register_pdf(set, scene::Tools::without);
    auto schema = core::yrs_map::doc_schema_table_from_registry(set.components);
    for (const auto& [key, mode] : board_schema().storage_modes) schema.storage_modes[key] = mode;
    ours.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
  }

  // The peer's transaction applied to our document and from it to our world; the texts of
  // the commands our world refused.
  std::vector<std::string> remote(const json& ops) {
    // Collects refusals instead of stopping at the first, so a test can see that commands after a
    // refused one still took effect. A command that cannot be localized is passed over and does
    // not show up in the result.
    std::vector<std::string> refused;
    const Bytes update = yjs.commit(ops);
    EXPECT_FALSE(update.empty());
    auto changes = core::yrs_map::apply_remote_update(ours.state, update);
    EXPECT_TRUE(changes.has_value());
    if (!changes) return refused;
    // Entities for all spawns are reserved before the loop, ahead of the first command being
    // turned from document ids to local ones.
    core::reserve_spawn_entities(world, changes->commands);
    for (const auto& command : changes->commands) {
      auto local = core::localize_world_command(world, set.components, command);
      if (!local) continue;
      auto applied = core::apply_world_command_core(set.components, world, *local);
      if (!applied) refused.push_back(applied.error().text);
    }
    return refused;
  }

  // Must stay declared before `yjs`, which is constructed with it: members are built in
  // declaration order and destroyed in reverse, so the process outlives the document using it.
  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
  scene::PluginSet set;
  core::World world;
};

TEST_F(PdfPageYjs, OurPageReachesThePeerWithEveryKey) {
  const core::Entity e = world.world_reserve_entity();
  world.bind_stable_id(kPageId, e);
  const json page = {{"type", "pdf.page"},     {"svgUrl", "/boards/b/pdf/d/pages/2.svg"},
                     {"docId", "d"},           {"pageIndex", 2},
                     {"pageCount", 5},         {"urlTemplate", "/boards/b/pdf/d/pages/{n}.svg"},
                     {"sourceObjectKey", "k"}, {"sourceName", "a.pdf"},
                     {"width", 612.0},         {"height", 792.0},
                     {"x", 10.0},              {"y", 20.0},
                     {"rotation", 0.5},        {"scale", {2.0, 3.0}},
                     {"zIndex", 7}};
  // The local spawn names the entity by its bits in this world, while the command sent below names
  // the same page by its stable id; the two numbers are not interchangeable.
  const core::WorldCommand spawn = core::WorldCommand::Spawn{e.to_bits(), {utils::JsonBox(page)}};
  ASSERT_TRUE(core::apply_world_command_core(set.components, world, spawn).has_value());
  // What our writer gives is what travels.
  const auto written = set.components.lookup("pdf.page")->to_json(world, e);
  ASSERT_TRUE(written);
  const std::pair<std::uint64_t, core::WorldCommand> sent{kPageId,
                                                           core::WorldCommand::Spawn{kPageId, {utils::JsonBox(*written)}}};
  yjs.apply(ours.commit(std::span(&sent, 1)));
  const json theirs = by_id(yjs.snapshot());
  ASSERT_TRUE(theirs.contains(std::to_string(kPageId))) << theirs.dump();
  const json& got = theirs[std::to_string(kPageId)]["pdf.page"];
  // Compares in one direction: extra keys at the peer pass, and a key the peer lacks reads as null
  // and fails. Numbers compare by value, so a width of 612.0 that comes back as 612 still matches.
  for (const auto& [key, value] : page.items()) EXPECT_EQ(got.value(key, json()), value) << key << ": " << got.dump();
}

TEST_F(PdfPageYjs, APeersPageIsReadWithItsFallbackKeysAndABadOneIsSkipped) {
  // Two pages in one transaction. The first has both a position array and an x of 99; the array
  // must win, so x is expected to be 10. The second has a number as its URL.
  const auto refused = remote(json::array(
      {json{{"op", "spawn"},
            {"entity", kPageId},
            {"components",
             {{{"type", "pdf.page"}, {"svg_url", "https://cdn/p.svg"}, {"doc_id", "D"}, {"position", {10, 20}},
               {"x", 99}, {"pageIndex", 1}}}}},
       json{{"op", "spawn"}, {"entity", kOtherId}, {"components", {{{"type", "pdf.page"}, {"svgUrl", 5}}}}}}));
  // The exact list matters: one entry shows that the second page was refused and the first was
  // not.
  EXPECT_EQ(refused, (std::vector<std::string>{"Missing svgUrl"}));
  const auto page = world.resolve_entity(kPageId);
  ASSERT_TRUE(page);
  const auto* source = world.get<PdfPageSource>(*page);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->svg_url, "https://cdn/p.svg");
  EXPECT_EQ(source->doc_id, "D");
  EXPECT_EQ(source->page_index, 1u);
  EXPECT_EQ(world.get<core::Transform>(*page)->x, 10);
  EXPECT_EQ(world.get<core::Transform>(*page)->y, 20);
  const auto other = world.resolve_entity(kOtherId);
  // Either outcome is accepted for the refused page: its id resolves to nothing, or to an entity
  // that carries no page source.
  EXPECT_TRUE(!other || world.get<PdfPageSource>(*other) == nullptr);
}

}  // namespace
