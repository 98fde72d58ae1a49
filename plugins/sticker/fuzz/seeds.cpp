// Seeds for the sticker fuzz target: a note written by our writer, gradients,
// reactions, authors and the colour forms.
#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/stack_factory.hpp"

namespace {

// Writes starting inputs for two fuzz targets, one corpus for notes and one for stacks. Each
// corpus begins with JSON that the plugin's own writer made from a freshly read entity, so the
// fuzzer starts from the full set of written keys. Hand-written texts then add optional fields,
// other spellings and values of the wrong type or range.
bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_sticker_json");
  tarvel::core::World world;
  const auto e = world.spawn_empty_entity();
  (void)tarvel::plugin_sticker::read_sticker(world, e, nlohmann::json{{"text", "a\nb"}, {"authorUserId", "u"}});
  corpus.add(tarvel::plugin_sticker::sticker_to_json(world, e).value_or(nlohmann::json()).dump());
  corpus.add(R"({"type":"sticker","width":320,"height":90,"color":"#11223380","fillType":"radial","fillColorEnd":{"r":0.2},"fillAngle":1.5})");
  // The middle reaction has no emoji, between two complete ones.
  corpus.add(R"({"reactions":[{"emoji":"x","userId":"u1"},{"userId":"u2"},{"emoji":"y","userId":"u3","displayName":"D"}]})");
  corpus.add(R"({"blocks":[{"type":"paragraph","spans":[{"text":"hi","bold":true}]}],"padding":0.2,"zIndex":1e12})");
  corpus.add(R"({"fillType":"conic","textColor":"AABBCCDD","alignment":"right","verticalAlign":"top","z":-3})");
  // 1e39 is a valid double but past the largest float, about 3.4e38; the name has spaces to trim.
  corpus.add(R"({"width":-1,"height":1e39,"fontSize":"big","authorDisplayName":"  Ann  ","x":1e30})");
  tarvel::fuzz::SeedCorpus stacks(root, "fuzz_sticker_stack_json");
  const auto s = world.spawn_empty_entity();
  (void)tarvel::plugin_sticker::read_sticker_stack(world, s, nlohmann::json{{"color", "#AEE1FF"}, {"width", 60}});
  stacks.add(tarvel::plugin_sticker::sticker_stack_to_json(world, s).value_or(nlohmann::json()).dump());
  stacks.add(R"({"text":"a\nb","fontSize":40,"width":400,"height":300})");
  stacks.add(R"({"blocks":"x","text":7,"color":42,"width":"big","height":-5,"x":1e39})");
  // Broken entries sit beside a good one at both levels, spans and blocks.
  stacks.add(R"({"blocks":[{"type":"paragraph","spans":[{"text":"t"},5,null]},{"junk":true}],"fontSize":1e39})");
  // A failure in either corpus fails the whole run.
  return corpus.ok() && stacks.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
