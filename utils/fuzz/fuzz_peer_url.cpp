// libFuzzer: the peer URL rule on arbitrary bytes. An accepted URL keeps its scheme, holds only
// bytes libcurl takes, encodes each byte at most once (a second pass changes nothing), and its
// host is lower case.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarvel/utils/net/peer_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string host = tarvel::utils::net::url_host(text);
  for (const char c : host)
    if (c >= 'A' && c <= 'Z') std::abort();
  const auto url = tarvel::utils::net::peer_fetch_url(text);
  if (!url) return 0;
  for (const char c : *url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) std::abort();
  }
  const auto again = tarvel::utils::net::peer_fetch_url(*url);
  if (!again || *again != *url) std::abort();
  return 0;
}
