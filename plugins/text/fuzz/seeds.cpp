// Seeds for the text element fuzz target: elements written by our own writer.
#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/factory.hpp"

using namespace tarvel;

namespace {

// Each literal yields two seeds, the component's own output and the literal itself, so three
// inputs make six add calls. Returns false at the first literal the reader refuses, skipping the
// rest.
bool write_elements(const std::filesystem::path& root) {
  fuzz::SeedCorpus corpus(root, "fuzz_text_element");
  const char* inputs[] = {
      R"({"type": "text.content"})",
      R"({"type": "text.content", "x": 10, "y": 20, "width": 320, "height": 90, "fontSize": 24, "fontId": "inter",
          "color": "#FF8000", "fillColor": [0.5, 0.25, 1, 0.75], "alignment": "center", "verticalAlign": "bottom",
          "autoFit": true, "minFontSize": 10, "maxFontSize": 80, "lineHeight": 1.5, "resizeMode": "fixedFont",
          "centered": true, "zIndex": 7,
          "blocks": [{"type": "paragraph", "spans": [{"text": "hi", "bold": true, "color": [1, 0, 0], "fontSize": 30}]},
                     {"type": "numberedList", "items": [{"spans": [{"text": "x"}], "indentLevel": 2}]}]})",
      R"({"spans": [{"text": "s", "bgColor": "#00FF00"}], "text": "t\nu"})",
  };
  for (const char* text : inputs) {
    // A fresh world per literal keeps entities of one input out of the next.
    core::World world;
    const core::Entity e = world.spawn_empty_entity();
    // Unlike the fuzz target, parse is called here with exceptions on, so a malformed literal
    // throws instead of returning false.
    if (!plugin_text::text_content_from_json(world, e, nlohmann::json::parse(text))) return false;
    // The result is dereferenced unchecked, which relies on the successful read just above having
    // filled e.
    corpus.add(plugin_text::text_entity_to_json(world, e)->dump());
    // The raw text keeps spellings the writer may not produce, such as an element with both
    // "spans" and "text".
    corpus.add(text);
  }
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return fuzz::seed_main(argc, argv, write_elements); }
