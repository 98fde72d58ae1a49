/*
 * Sorts link URLs by exact text comparison, without decoding or normalizing them. The favicon
 * choice builds on the two predicates: internal links and links into the open board get none, and
 * other links get the address stored with them.
 */
#include "tarvel/plugins/link/classify.hpp"

namespace tarvel::plugin_link {

bool is_external_link(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

bool is_link_into_board(std::string_view url, std::string_view origin, std::string_view board_id) {
  if (origin.empty() || board_id.empty() || !is_external_link(url)) return false;
  const std::size_t scheme = url.find("://");
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  const std::string_view url_origin = url.substr(0, end);
  if (url_origin != origin) return false;
  // A bare origin leaves end at npos, where substr would throw.
  std::string_view path = end == std::string_view::npos ? std::string_view("/") : url.substr(end);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string_view rest;
  if (path.starts_with("board/")) {
    rest = path.substr(6);
  } else if (path.starts_with("boards/")) {
    rest = path.substr(7);
  } else {
    return false;
  }
  // "B?x=1" yields "B", while "B2" stays whole and does not match board "B".
  const std::string_view id = rest.substr(0, rest.find_first_of("/?#"));
  return !id.empty() && id == board_id;
}

std::optional<std::string> link_favicon_source(const core::EntityLink& link, const std::optional<std::string>& origin,
                                               const std::optional<std::string>& board_id) {
  if (!is_external_link(link.url)) return std::nullopt;
  if (origin && board_id && is_link_into_board(link.url, *origin, *board_id)) return std::nullopt;
  if (!link.favicon_url || link.favicon_url->empty()) return std::nullopt;
  return *link.favicon_url;
}

}  // namespace tarvel::plugin_link
