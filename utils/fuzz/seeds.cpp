// Seeds for the reader-kit fuzz target: tagged records of both forms, values of
// every kind, and doubles whose text is hard to get shortest.
#include <cstring>

#include "tarvel/utils/json.hpp"

#include "seed_corpus.hpp"

using nlohmann::json;

namespace {

bool write_reader_kit(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_json_reader");
  const json values[] = {
      {{"kind", "point"}, {"x", 5}, {"label", "a\tb"}},
      json::array({"point", 5, "label", nullptr}),
      {{"kind", "list"}, {"items", json::array({1, 2, 3})}},
      json::array({"any", {{"k", -1}}}),
      {{"kind", "nope"}},
      json(-1), json(18446744073709551615u), json(5.0), json(1e16), json(nullptr), json(true),
      json("\u200b\x01 text"),
  };
  for (const auto& v : values) corpus.add(v.dump());
  for (double d : {0.1, -0.0, 4294967296.0, 1.5e-7, 5e-324, 1.7976931348623157e308}) {
    std::uint8_t bytes[sizeof d];
    std::memcpy(bytes, &d, sizeof d);
    corpus.add(bytes);
  }
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_reader_kit); }
