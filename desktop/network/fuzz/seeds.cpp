// Seeds for the board list reader: lists and wrapped lists with every field, mistyped and
// repeated fields, escapes and deep nesting.
#include <string>

#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"

namespace {

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_board_list");
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 4; ++i)
    list.push_back({{"id", "b" + std::to_string(i)}, {"title", "Доска"}, {"created_at", "2024-03-05T10:00:00Z"},
                    {"updated_at", "2024-04-01T09:00:00Z"}, {"project_id", "p"}, {"owner_id", "u"}, {"owner_username", "Аня"},
                    {"preview_url", "https://x/p.png"}, {"is_favorite", i % 2 == 0}});
  corpus.add(list.dump());
  corpus.add(nlohmann::json{{"boards", list}}.dump());
  corpus.add(R"([{"id":"a","id":5},{"\u0069d":"\u041f\ud83d\ude00","title":null,"is_favorite":"true"}])");
  corpus.add(R"({"boards":[{"id":"a"}],"boards":3,"x":[1,-2.5e-3,true,null,{"y":[]}]})");
  corpus.add(R"([{"id":"a","n":1e400},{"id":"b","title":"\ud800"}])");
  corpus.add("\xEF\xBB\xBF[{\"id\":\"a\",\"x\":" + std::string(125, '[') + std::string(125, ']') + "}]");
  corpus.add(std::string("[{\"id\":\"a\"}]\0\0", 14));  // NUL bytes after the list: refused by both readers
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
