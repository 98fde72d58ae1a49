// Seeds for the highlighter.element.geometry fuzz target: strokes in the forms peers write and in ours.
#include "seed_corpus.hpp"

namespace {

// Each string is one component's JSON, from a well-formed stroke to ones with mixed types.
bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_highlighter_json");
  corpus.add(R"({"points":[[0,0],[10,5],[20,0]],"handles":null,"color":[0.2,0.4,0.6,0.5],"thickness":3,"zIndex":7})");
  // Points of the wrong type or length sit beside valid ones, and 1e300 is beyond the range of a
  // float.
  corpus.add(R"({"points":[[0,0],"x",[3],[4,5,6],[1e300,2]],"handles":[{"in":[1,2],"out":null},5],"color":"#ff0000"})");
  corpus.add(R"({"points":[[1,1],[2,2],[3,1]],"color":{"r":1,"b":0.5},"position":[5,6],"scale":[2,2],"rotation":0.5,"z":4e12})");
  // Gives colour and thickness in two places each, with different values.
  corpus.add(R"({"pen":{"color":"##12345678","thickness":7},"stroke":{"thickness":2},"color":" abc ","opacity":50})");
  corpus.add(R"({"freedraw":{"color":"#FFF"},"highlighter":{"alpha":0.3},"points":{}})");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
