// Decodes of a picture file in a fresh process, the first as the program decodes a picture it
// shows: prints each decode's milliseconds (the file's reading and the process's start aside).
// `first_decode FILE [COUNT]`, one decode unless COUNT says more.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "tarvel/plugins/image-element/loader.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(std::size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!in) return 1;
  const int count = argc == 3 ? std::atoi(argv[2]) : 1;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto decoded = tarvel::plugin_image_element::decode_image_bytes(bytes);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!decoded) return 1;
    std::printf("%.3f\n", ms);
  }
  return 0;
}
