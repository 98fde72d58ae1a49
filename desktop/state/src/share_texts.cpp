/*
 * Builds the two strings a board is shared with, a plain link and an iframe snippet, both joined
 * to an asset base whose trailing slashes are cut first.
 */
#include "tarvel/desktop/state/share_texts.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::desktop {
namespace {

std::string_view share_base_without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

}  // namespace

std::string board_share_link(std::string_view asset_base, std::string_view board_id) {
  return std::string(share_base_without_trailing_slashes(asset_base)) + "/board/" + std::string(board_id);
}

std::optional<std::string> embed_iframe_code(std::string_view asset_base, const ShareDialog& share) {
  // Without a token there is no snippet at all, rather than an iframe whose address lacks one.
  if (!share.embed_token) return std::nullopt;
  return "<iframe src=\"" + std::string(share_base_without_trailing_slashes(asset_base)) + "/embed/" +
         client::percent_encode_component(share.board_id) +
         "?embed_token=" + client::percent_encode_component(*share.embed_token) +
         "\" width=\"800\" height=\"600\" style=\"border:0;border-radius:8px\" allowfullscreen></iframe>";
}

}  // namespace tarvel::desktop
