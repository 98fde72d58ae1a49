#include "tarvel/utils/net/asset_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "tarvel/utils/siphash.hpp"

namespace tarvel::utils::net {
namespace {

// Each file ends in a trailer: content length and checksum (u64 little-endian each) and a
// magic, so a truncated or damaged file is told from content and treated as a miss.
constexpr char kMagic[8] = {'t', 'v', 'a', 's', 's', 'e', 't', '1'};
constexpr std::size_t kTrailer = 24;

void put_le(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t checksum(const std::uint8_t* data, std::size_t size) {
  return siphash13(std::string_view(reinterpret_cast<const char*>(data), size));
}

// C stdio rather than streams: a read error (a directory in the file's place, say) must be a
// plain miss, never an exception.
bool read_whole(const std::filesystem::path& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Sized from the file at once: grown a block at a time, the buffer would hold up to twice the
  // file, and three times while it moves, for every picture read in parallel.
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

void AssetCacheDir::set(std::optional<std::filesystem::path> dir) {
  std::unique_lock lock(mutex_);
  dir_ = std::move(dir);
}

std::optional<std::filesystem::path> AssetCacheDir::get() const {
  std::shared_lock lock(mutex_);
  return dir_;
}

AssetCacheDir& asset_cache_dir() {
  static AssetCacheDir dir;
  return dir;
}

std::string cache_file_name(std::string_view url) {
  std::string key(url.substr(0, url.find('?')));
  key += '\xFF';
  const std::uint64_t h = siphash13(key);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(15 - i)] = kHex[(h >> (4 * i)) & 0xF];
  return out;
}

std::optional<Bytes> read_cached(const std::filesystem::path& dir, std::string_view url) {
  Bytes data;
  if (!read_whole(dir / cache_file_name(url), data) || data.size() < kTrailer) return std::nullopt;
  const std::size_t size = data.size() - kTrailer;
  const std::uint8_t* trailer = data.data() + size;
  if (std::memcmp(trailer + 16, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (get_le(trailer) != size || get_le(trailer + 8) != checksum(data.data(), size)) return std::nullopt;
  data.resize(size);
  return data;
}

void store_cached(const std::filesystem::path& dir, std::string_view url, const Bytes& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  const auto final_path = dir / cache_file_name(url);
  static std::atomic<std::uint64_t> writes{0};
  std::string unique = ".";
  unique += std::to_string(::getpid());
  unique += '-';
  unique += std::to_string(++writes);
  unique += ".tmp";
  auto tmp_path = final_path;
  tmp_path += unique;
  {
    Bytes trailer;
    put_le(trailer, bytes.size());
    put_le(trailer, checksum(bytes.data(), bytes.size()));
    trailer.insert(trailer.end(), kMagic, kMagic + sizeof kMagic);
    std::FILE* f = std::fopen(tmp_path.c_str(), "wb");
    if (!f) return;
    // An empty body has no buffer, and fwrite must not be handed a null one.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = ok && std::fwrite(trailer.data(), 1, trailer.size(), f) == trailer.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::filesystem::remove(tmp_path, ec);
      return;
    }
  }
  std::filesystem::rename(tmp_path, final_path, ec);
  if (ec) std::filesystem::remove(tmp_path, ec);
}

void evict_cached(const std::filesystem::path& dir, std::string_view url) {
  std::error_code ec;
  std::filesystem::remove(dir / cache_file_name(url), ec);
}

}  // namespace tarvel::utils::net
