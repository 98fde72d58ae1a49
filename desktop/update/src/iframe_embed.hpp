#pragma once
// The web embed editor's input: a pasted iframe snippet or address turned into what the
// "iframe" tool places.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::desktop {

struct EmbedSpec {
  std::string url;
  std::string embed_url;
  std::string preview_url;
  std::string preview_object_key;
  std::string favicon_url;
  std::string title;
  std::string provider;
  std::string kind;  // "video" or "site"
};

// What the parse reads besides the text: the service's base (favicons), the screenshot
// setting and the wall clock's nanoseconds since the epoch (none before it).
struct EmbedContext {
  std::string api_base;
  std::optional<std::string> screenshot_base;  // none or blank: the built-in service
  std::optional<std::int64_t> now_ns;
};

// `text` is already trimmed; failures are the English texts of the debug log.
std::expected<EmbedSpec, std::string> parse_embed_input(std::string_view text, const EmbedContext& context);

std::string decode_html_entities(std::string_view text);

std::optional<std::string> site_preview_url(std::string_view canon, const EmbedContext& context);

// The "iframe" tool's options for a parsed embed.
nlohmann::json embed_tool_options(const EmbedSpec& spec);

}  // namespace tarvel::desktop
