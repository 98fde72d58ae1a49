// Text pasted into the web embed editor goes through the iframe and address readers as it is.
// Whatever they accept must be an http(s) address, and a serialised address must read back as
// itself, the way a browser's second look at a serialised URL gives the same URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "iframe_embed.hpp"
#include "web_address.hpp"

namespace {

using tarvel::desktop::parse_web_address;

// The address serialised, parsed again and serialised again: the same text, and http(s).
void expect_stable(std::string_view text) {
  const auto first = parse_web_address(text);
  if (!first.address) return;
  const std::string once = first.address->serialise();
  const auto second = parse_web_address(once);
  if (!second.address || second.address->serialise() != once) __builtin_trap();
  if (second.address->scheme != "http" && second.address->scheme != "https") __builtin_trap();
}

void expect_web_address(const std::string& text) {
  const auto parsed = parse_web_address(text);
  if (!parsed.address || parsed.address->serialise() != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expect_stable(text);
  static const tarvel::desktop::EmbedContext context{"https://api.test/api/v1", std::nullopt, 1};
  std::string_view trimmed = text;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
  if (trimmed.empty()) return 0;
  const auto spec = tarvel::desktop::parse_embed_input(trimmed, context);
  if (!spec) return 0;
  // The page's address is one our reader serialised; the player's is built from an id, which
  // a browser may read differently ("." is a dot segment) but always as an http(s) address.
  expect_web_address(spec->url);
  expect_stable(spec->embed_url);
  if (!parse_web_address(spec->embed_url).address) __builtin_trap();
  return 0;
}
