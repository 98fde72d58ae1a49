// Seeds for the mind-map fuzz targets: a node as our writer writes it, odd
// field values, and node lists with loops, foreign roots and deep branches.
#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"

namespace {

// Fills one corpus per fuzz target and stops at the first that reports a failure. The inner block
// ends the first corpus, and the world used to build its seed, before the second begins.
bool write_seeds(const std::filesystem::path& root) {
  {
    tarvel::fuzz::SeedCorpus corpus(root, "fuzz_mindmap_node_json");
    tarvel::core::World world;
    const auto e = world.spawn_empty_entity();
    (void)tarvel::plugin_mind_map::read_mindmap_node(world, e, {{"title", "Plan"}, {"side", "left"}, {"zIndex", 3}});
    corpus.add(tarvel::plugin_mind_map::write_mindmap_node(world, e).value_or(nlohmann::json()).dump());
    // 1e39 fits a double but lies beyond the largest float, about 3.4e38.
    corpus.add(R"({"fontSize":"big","width":1e39,"height":-3,"shape":"circle","direction":"diagonal"})");
    // 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits.
    corpus.add(R"({"branchColor":"#ÿÿ","connectorStyle":"rounded","auto":"yes","order":4294967297,"position":[1]})");
    // The ids need more than 32 bits, "Left" differs from "left" only in case, and 1e-40 is below
    // the smallest normal float.
    corpus.add(R"({"parent":4294967296,"root":8589934593,"collapsed":true,"side":"Left","fontSize":1e-40})");
    if (!corpus.ok()) return false;
  }
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_mindmap_relayout");
  // Small numbers are list positions, which the target swaps for entity ids: here entry 2 hangs
  // under 1, and 1 under 0.
  corpus.add(R"([{"root":0,"x":0},{"root":0,"parent":0,"side":"right"},{"root":0,"parent":1,"order":-1}])");
  // Entries 1 and 2 are their own parents, and entry 3 hangs under the first of them.
  corpus.add(R"([{"root":0},{"root":0,"parent":1},{"root":0,"parent":2},{"root":0,"parent":1,"collapsed":true}])");
  // Entries 0 and 1 name each other as both root and parent, a loop of two.
  corpus.add(R"([{"root":1,"parent":1},{"root":0,"parent":0,"width":1e39},{"root":0,"parent":0,"connectorStyle":"elbow"}])");
  // The first child listed lies lower (y 300) than the second (y 150), so list order and position
  // disagree.
  corpus.add(R"([{"direction":"vertical","auto":false},{"root":0,"parent":0,"x":5,"y":300,"side":"down"},)"
             R"({"root":0,"parent":0,"x":5,"y":150,"side":"left"}])");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
