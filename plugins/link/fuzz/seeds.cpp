// Seeds for the favicon decode: a PNG, icons with a PNG and with a DIB inside, a BMP, a GIF, an
// HTML page in place of an icon, and cut-off copies of each picture.
#include <cstdint>
#include <vector>

#include "seed_corpus.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) { b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)); }
void put32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
}

// A 1 × 1 red PNG (8-bit RGB).
const Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
                    0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8,
                    0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00,
                    0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
// A 1 × 1 GIF.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0, ',', 0, 0, 0, 0,
                    1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};

// A 2 × 2 DIB of `bits` (24 or 32) with its mask, as an icon holds it.
Bytes dib(std::uint16_t bits) {
  Bytes b;
  put32(b, 40), put32(b, 2), put32(b, 4), put16(b, 1), put16(b, bits);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  const std::size_t row = 8;  // two pixels padded to four bytes
  for (std::size_t i = 0; i < 2 * row; ++i) b.push_back(std::uint8_t(40 * i));
  for (int i = 0; i < 8; ++i) b.push_back(i == 4 ? 0x80 : 0);
  return b;
}

Bytes ico(const std::vector<Bytes>& entries) {
  Bytes b;
  put16(b, 0), put16(b, 1), put16(b, std::uint32_t(entries.size()));
  std::uint32_t offset = 6 + 16 * std::uint32_t(entries.size());
  for (const Bytes& e : entries) {
    b.insert(b.end(), {2, 2, 0, 0});
    put16(b, 1), put16(b, 32), put32(b, std::uint32_t(e.size())), put32(b, offset);
    offset += std::uint32_t(e.size());
  }
  for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}

Bytes bmp() {
  Bytes d = dib(24);
  d[8] = 2;  // a plain BMP states the height of its colours alone
  Bytes b = {'B', 'M'};
  put32(b, std::uint32_t(14 + d.size())), put32(b, 0), put32(b, 54);
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_favicon_decode");
  const std::vector<Bytes> pictures = {kPng, ico({kPng}), ico({dib(32), kPng, dib(24)}), bmp(), kGif};
  for (const Bytes& p : pictures) {
    corpus.add(p);
    corpus.add(std::span(p).first(p.size() / 2));
  }
  corpus.add("<!doctype html><html><head><title>404</title></head><body>not an icon</body></html>");
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
