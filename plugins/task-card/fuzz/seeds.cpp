// Seeds for the task-card fuzz target: cards written by our writer, every optional field, and
// the malformed forms a peer may send.
#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/task-card/components.hpp"

namespace {

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_task_card_json");
  tarvel::core::World world;
  const auto e = world.spawn_empty_entity();
  const auto factory = tarvel::plugin_task_card::make_task_card_factory();
  (void)factory->insert_from_json(world, e, {{"type", "task-card"}});
  // The card is read from a bare type, so this seed holds the defaults as the codec writes them.
  // If nothing could be written, the seed is the text "null".
  corpus.add(factory->to_json(world, e).value_or(nlohmann::json()).dump());
  // Adjacent raw literals join into one JSON text.
  corpus.add(R"({"type":"task-card","title":"Отчёт","width":300,"height":120,"status":"s","statusLabel":"В работе",)"
             R"("statusColor":"#94A3B8","assignee":"u","assigneeName":"Анна","tagIds":["a"],)"
             R"("tags":[{"id":"a","label":"A","color":"#f00"}],"startDate":"2024-03-07","endDate":"2024-03-21",)"
             R"("collapsedHeight":60,"titleFontSize":20,"rotation":1.5,"scale":[2,1],"zIndex":3})");
  // Wrong kinds and ranges in one record: 1e39 is a valid JSON number but exceeds the largest
  // float, about 3.4e38.
  corpus.add(R"({"width":"big","height":1e39,"titleFontSize":-1,"tags":"x","zIndex":2.5,"position":[1,"a"]})");
  // Here the containers are well formed and the faults sit in their elements: numeric or empty ids
  // and a numeric label.
  corpus.add(R"({"tags":[{"id":1,"label":2},{"id":"","label":"x"}],"tagIds":["a",1,""],"collapsedHeight":null})");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
