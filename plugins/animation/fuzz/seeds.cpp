// Seeds of the animation fuzz targets: our fixture documents, small hostile documents, and
// elements written by our own writer next to hostile values.
#include <fstream>
#include <sstream>

#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/animation/factory.hpp"

namespace {

// Reads the whole file unchanged, in binary mode. A file that cannot be opened gives an empty
// string, not an error.
std::string fixture(const char* name) {
  std::ifstream in(std::string(TARVEL_LOTTIE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The corpus names are those of the two fuzz targets. True only when both corpora report ok.
bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus documents(root, "fuzz_lottie_document");
  documents.add(fixture("shapes.json"));
  documents.add(fixture("precomp.json"));
  documents.add(R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":512,"h":512})");
  // The records as arrays, their values in the order of the model's members: "5.7.4" is v, 30 fr,
  // 0 ip, 60 op, then w and h. The layer's 0, 1, 4 are ddd, ind and ty.
  documents.add(R"(["5.7.4",30,0,60,512,512,"",0,[{"id":"a","layers":[]}],[[0,1,4,"",null,null,1,[null,null,null,null,null,null,null],0,0,60,0,0,null,null,null,[["gr","g",[[3,"e",{"k":0},{"k":0}]]]],null,null,null,null]]])");
  // The shape's "nm" comes before its "ty", and one object holds the key "t" twice.
  documents.add(R"({"v":"5","fr":1,"ip":0,"op":1,"w":1,"h":1,"layers":[{"ty":4,"ks":{"a":{"k":{"t":1,"t":2}}},"shapes":[{"nm":"x","ty":"st","d":[{"n":"d","v":{"k":1}}],"c":{"k":0},"o":{"k":0},"w":{"k":0}}]}]})");

  tarvel::fuzz::SeedCorpus elements(root, "fuzz_animation_json");
  tarvel::core::World world;
  const auto e = world.spawn_empty_entity();
  (void)tarvel::plugin_animation::animation_insert_from_json(
      world, e, nlohmann::json{{"filePath", "Chemistry.json"}, {"speed", 1.5}, {"playing", false}, {"zIndex", 3}});
  // When the writer gives none, the seed is the text "null".
  elements.add(tarvel::plugin_animation::animation_to_json(world, e).value_or(nlohmann::json()).dump());
  elements.add(R"({"type":"animation","filePath":"a.json","size":-40,"targetFps":0,"w":0,"h":0})");
  // 1e39 fits a double but is above the largest float, about 3.4e38. The scale mixes a number with
  // a string.
  elements.add(R"({"filePath":"b.json","size":1e39,"targetFps":-5,"scale":[2,"x"],"rotation":1.5,"w":300,"h":1e-30})");
  // 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits.
  elements.add(R"({"filePath":"c.json","zIndex":4294967297,"x":1e300,"y":-1e300,"looping":0})");
  return documents.ok() && elements.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
