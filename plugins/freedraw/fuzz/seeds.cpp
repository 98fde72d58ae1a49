// Seeds for the fuzz_freedraw_json target.
#include "ink_seeds.hpp"

int main(int argc, char** argv) {
  return tarvel::fuzz::seed_main(argc, argv, [](const std::filesystem::path& root) {
    return tarvel::fuzz::write_ink_seeds(root, "fuzz_freedraw_json");
  });
}
