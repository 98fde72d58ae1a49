// Seeds for the plugin configuration fuzz target: the built-in configuration
// and configurations of each form written by our writer.
#include "config_json.hpp"
#include "fuzz_table.hpp"
#include "seed_corpus.hpp"

using namespace tarvel::scene;

namespace {

bool write_configs(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_plugin_config");
  corpus.add(default_plugin_config(tarvel::fuzz::fuzz_plugin_table()));
  PluginConfig mixed{{{"grid", PluginEntry::Form::Id}, {"text", PluginEntry::Form::Object}}, PluginConfig::Form::List};
  corpus.add(plugin_config_json(mixed).dump());
  mixed.form = PluginConfig::Form::Object;
  corpus.add(plugin_config_json(mixed).dump(2));
  corpus.add(plugin_config_json(PluginConfig{{}, PluginConfig::Form::Object}).dump());
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_configs); }
