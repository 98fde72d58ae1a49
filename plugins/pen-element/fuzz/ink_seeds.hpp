#pragma once
// The seeds the ink fuzz targets share: strokes in the forms peers write and in ours, and
// toolbar patches of each kind.
#include <filesystem>
#include <string>

#include "seed_corpus.hpp"

namespace tarvel::fuzz {

inline bool write_ink_seeds(const std::filesystem::path& root, const std::string& target) {
  SeedCorpus corpus(root, target);
  corpus.add(R"({"points":[[0,0],[10,5],[20,0]],"handles":null,"color":[0.2,0.4,0.6,0.5],"thickness":3,"zIndex":7})");
  corpus.add(R"({"points":[[0,0],"x",[3],[4,5,6],[1e300,2]],"handles":[{"in":[1,2],"out":null},5],"color":"#ff0000"})");
  corpus.add(R"({"points":[[1,1],[2,2],[3,1]],"color":{"r":1,"b":0.5},"position":[5,6],"scale":[2,2],"rotation":0.5,"z":4e12})");
  corpus.add(R"({"pen":{"color":"##12345678","thickness":7},"stroke":{"thickness":2},"color":" abc ","opacity":50})");
  corpus.add(R"({"freedraw":{"color":"#FFF"},"highlighter":{"alpha":0.3},"points":{}})");
  return corpus.ok();
}

}  // namespace tarvel::fuzz
