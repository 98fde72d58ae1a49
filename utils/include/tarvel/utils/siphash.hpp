/*
 * Mixes the input eight bytes at a time into four 64-bit words seeded from the key, then folds
 * them into one result that is the same on either byte order. Any change to a constant, rotation
 * or step order changes the hashes, and so the cache file names.
 */
#pragma once
// SipHash-c-d over a byte string; SipHash-1-3 names the files of the asset cache.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvel::utils {

template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ k1;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0 ^= m;
  };
  const std::size_t n = data.size();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&m, p + i, 8);  // one load, where the byte loop is not always made one
    } else {
      // Goes from the highest byte down so that p[i] ends in the low bits, matching the
      // little-endian load.
      for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
    }
    compress(m);
  }
  // The length modulo 256 fills the top byte, leaving room for the 0 to 7 leftover bytes; 11 bytes
  // give one full block, then three bytes in bits 0 to 23 and 11 on top. Empty input still
  // compresses this block.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
  compress(last);
  v2 ^= 0xFF;
  for (int r = 0; r < FinalRounds; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

inline std::uint64_t siphash13(std::string_view data) { return siphash<1, 3>(data); }

}  // namespace tarvel::utils
