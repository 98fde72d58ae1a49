#pragma once
// The seed side of a fuzz target: a generator program writes inputs made by our
// own encoders into <dir>/<target>/seed-<n>, where the fuzzer starts from them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace tarvel::fuzz {

class SeedCorpus {
 public:
  SeedCorpus(const std::filesystem::path& root, std::string_view target) : dir_(root / target) {
    std::filesystem::create_directories(dir_);
  }

  void add(std::span<const std::uint8_t> bytes) {
    std::ofstream f(dir_ / ("seed-" + std::to_string(count_++)), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ok_ = ok_ && f.good();
  }
  void add(std::string_view text) {
    add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  int count_ = 0;
  bool ok_ = true;
};

// main() of a generator: `<program> <dir>`; write(dir) fills the corpora and
// answers whether every seed was written.
inline int seed_main(int argc, char** argv, bool (*write)(const std::filesystem::path& root)) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  if (!write(argv[1])) {
    std::fprintf(stderr, "%s: a seed could not be written\n", argv[0]);
    return 1;
  }
  return 0;
}

}  // namespace tarvel::fuzz
