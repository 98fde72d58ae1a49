// Seeds for the presence preview fuzz target: the previews our select tool sends, and the forms
// past their bounds a peer may send.
#include <string>

#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"

namespace {

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_presence_preview");
  corpus.add(R"({"cursor":{"x":10,"y":20},"mode":"cursor","client_id":"c1","display_name":"Анна"})");
  // 4294967302 is 2^32 + 6, so an id cut to 32 bits would come out as 6.
  corpus.add(R"({"cursor":{"x":1,"y":2},"mode":"move","primary":[4294967302],)"
             R"("transforms":[{"entity":4294967302,"position":[10.5,-3],"scale":[1,1],"rotation":0.5}]})");
  corpus.add(R"({"mode":"resize","transforms":[{"entity":4294967302,"position":[0,0],"scale":[2,1],)"
             R"("rotation":0,"width":320,"height":160}]})");
  corpus.add(R"({"mode":"handle","handle_edit":{"entity":4294967302,"handle_id":1,"position":[3,4]}})");
  // Here `transforms` is a string, a form the fuzz target's check passes over because it examines
  // only lists.
  corpus.add(R"({"laser":{"x":5,"y":6},"transforms":"x","handle_edit":{"position":[1e300,0]}})");
  // 1e39 is a finite double but above the largest float, about 3.4e38. Other entries are a bare
  // number, a zero width and a position with one coordinate.
  corpus.add(R"({"cursor":{"x":1e39,"y":0},"transforms":[1,{"position":[1e39,0]},{"scale":[1e6,1]},)"
             R"({"width":0,"height":5},{"width":1e6,"height":5},{"rotation":-1e39},{"position":[1]}]})");
  nlohmann::json many = {{"mode", "move"}, {"transforms", nlohmann::json::array()}};
  // `{i, i}` becomes a JSON array because its items are not key pairs, while the pairs starting
  // with a string make an object.
  for (int i = 0; i < 1100; ++i) many["transforms"].push_back({{"entity", i}, {"position", {i, i}}});
  corpus.add(many.dump());
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
