// Seeds for the presence target: one payload per line, alternating between the two
// participants, covering follow, present, summon, laser trails, gesture previews and
// embed activations.
#include <string>

#include "seed_corpus.hpp"

namespace {

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_presence");
  // The newline sits in its own ordinary literal because a raw string would keep the backslash and
  // n as two characters. The target counts parsed lines from 0: "other" sends the follow, "owner"
  // the present.
  corpus.add(R"({"follow":{"target":"me"}})" "\n"
             R"({"present":{"active":true}})" "\n"
             R"({"followView":{"x":10,"y":-20,"zoom":1.5}})" "\n"
             R"({"present":{"active":false}})");
  // 1e308 is finite as a double but beyond float range, and it comes with a zoom of 0.
  corpus.add(R"({"summon":{"target":null,"by":"","x":1e308,"y":0,"zoom":0}})" "\n"
             R"({"summon":{"target":null,"x":5,"y":5,"zoom":2}})");
  corpus.add(R"({"mode":"move","transforms":[{"entity":3,"x":1,"y":2}],"cursor":{"x":1,"y":2}})" "\n"
             R"({"mode":"cursor","cursor":{"x":4,"y":4}})" "\n"
             R"({"mode":"handle","handle_edit":{"entity":3,"handle":"end","x":9,"y":9}})" "\n"
             R"({"mode":"select","drag_end":true,"overlays":[{"kind":"lasso","points":[[0,0],[1,1]]}]})");
  // The second trail has a single point, too large for a float.
  corpus.add(R"({"laser":{"points":[[0,0],[10,10],[20,5]],"color":"#ff0000"}})" "\n"
             R"({"laser":{"points":[[1e300,-1e300]]},"mode":"rotate"})");
  // The last literal needs the j delimiter, since its text contains the )" that would end a plain
  // raw string.
  corpus.add(R"({"entity":7,"external_url":"https://www.youtube.com/watch?v=abc","surface_rect":{"x":0.1,"y":0.1,"width":0.5,"height":0.4},"surface_viewport":{"width":800,"height":600}})" "\n"
             R"({"plugin":"frame","selection":[1,2,3]})" "\n"
             R"j({"external_url":"javascript:alert(1)"})j");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
