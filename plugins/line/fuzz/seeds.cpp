// Seeds for the connector fuzz target: each component alone and all together.
#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"

namespace {

// Writes seven JSON texts as starting inputs, using the keys and entity bits the fuzz target
// knows. A text without those keys still reaches the label reader, which is how the two bare
// labels work.
bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_connector_json");
  corpus.add(R"({"textEntity":4294967297,"positionT":0.3,"offset":0,"horizontal":false})");
  corpus.add(R"({"geometry":{"startX":0,"startY":0,"endX":100,"endY":0,"ctrl1X":0,"ctrl1Y":50,"ctrl2X":100,"ctrl2Y":50},)"
             R"("label":{"textEntity":4294967297,"positionT":0.5}})");
  // Position 1.7 lies beyond the end of the path and "no" is not a boolean, so the label reader
  // meets a bad range and a bad type.
  corpus.add(R"({"polyline":{"points":[[0,0],[0,40],[100,40],[100,0]],"orthogonal":true},)"
             R"("binding":{"start":{"target":4294967296,"anchor":"autoCenter","side":"left"}},)"
             R"("label":{"textEntity":4294967297,"positionT":1.7,"horizontal":"no"}})");
  // Two handle entries for three points, the second one empty.
  corpus.add(R"({"polyline":{"points":[[0,0],[50,30],[100,0]],"autoSmooth":true,"handles":[{"out":[0,9]},{}]}})");
  // One below 2^32, so it matches none of the entities the target spawns.
  corpus.add(R"({"textEntity":4294967295})");
  corpus.add(R"({"line":{"style":"elbowV","startX":10,"startY":20,"endX":50,"endY":80,"handles":[{"in":[1,2]}]},)"
             R"("binding":{"end":{"target":4294967296,"anchor":"fixedSide","side":"right","t":0.25}},)"
             R"("patch":{"lineType":"straight","pattern":"dotted","thickness":3,"color":"#00ff00"}})");
  // 1e12 does not fit a 32-bit integer.
  corpus.add(R"({"line":{"points":[[0,0],[40,0],[40,40]],"orthogonal":true,"userRouted":true,"zIndex":1e12},)"
             R"("binding":{"start":{"target":4294967296,"anchor":"fixedPoint","side":"top","local":[3,4]}},)"
             R"("patch":{"lineType":"elbow","labelHorizontal":false,"labelFontSize":30}})");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
