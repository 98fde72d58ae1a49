// Seeds for the frame fuzz target: frames written by our writer, presets,
// "none" colours and the nested forms of a style patch.
#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/factory.hpp"

namespace {

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_frame_json");
  tarvel::core::World world;
  const auto e = world.spawn_empty_entity();
  (void)tarvel::plugin_frame::frame_insert_from_json(world, e, nlohmann::json::object());
  corpus.add(tarvel::plugin_frame::frame_component_to_json(world, e).value_or(nlohmann::json()).dump());
  corpus.add(R"({"sizePreset":"a4","orientation":"landscape","title":"A\nB","x":10,"y":-5})");
  corpus.add(R"({"fillColor":"NONE","strokeColor":"##ff000080","strokeWidth":-3,"fillOpacity":150})");
  corpus.add(R"({"stroke":{"color":"#00ff00","width":4,"style":"dotted","opacity":50},"fill":{"color":"none"}})");
  corpus.add(R"({"titleColor":"+abc","titleFillColor":"#123456","titleFillOpacity":40,"notes":"n","zIndex":7})");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
