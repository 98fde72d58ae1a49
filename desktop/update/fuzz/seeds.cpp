// Seeds for the clipboard payload target: payloads as the copy writes them, the array form,
// and the refusals.
#include "seed_corpus.hpp"

namespace {

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_clipboard_payload");
  corpus.add(R"({"schema_version":1,"components":[[{"type":"transform","position":[1,2],"rotation":0,"scale":[1,1]},)"
             R"({"type":"shape","shape":"rect","size":[24,24]}],[{"type":"parent","entity":4294967296}]],)"
             R"("source_entities":[4294967296,4294967297],"selected_sources":[4294967296],)"
             R"("follower_leader_sources":[null,4294967296],"center":[12,2],"groups":[[0,1]]})");
  corpus.add(R"([1,[[{"type":"transform","x":1}]],[7],null,null,[2,3],[[0,5]]])");
  corpus.add(R"({"schema_version":2,"components":[],"source_entities":[],"center":[0,0],"groups":[]})");
  corpus.add(R"({"schema_version":1,"components":[[{"type":5}]],"source_entities":[1],"center":[0,0],"groups":[]})");
  corpus.add("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
