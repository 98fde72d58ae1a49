// Which links are external, which point into the open board, and which favicon a badge shows.
#include <gtest/gtest.h>

#include "tarvel/plugins/link/classify.hpp"

namespace tarvel::plugin_link {
namespace {

TEST(LinkClasses, ExternalAndIntoTheBoard) {
  EXPECT_TRUE(is_external_link("https://"));
  EXPECT_TRUE(is_external_link("http://a"));
  EXPECT_FALSE(is_external_link("HTTPS://a"));
  EXPECT_FALSE(is_external_link("/board/B"));
  EXPECT_FALSE(is_external_link(""));

  const std::string O = "https://app.test";
  struct Row {
    std::string url;
    bool into;
  };
  // After the origin, a doubled slash, "boards" for "board", and a trailing slash, query or
  // fragment are all accepted. The id must match as a whole, so "Bx" is not "B", and the origin is
  // compared as written, so adding ":443" makes it a different one.
  const Row rows[] = {
      {O + "/board/B?entity_id=5", true},
      {O + "//boards/B/", true},
      {O + "/board/B#frag", true},
      {O + "/board/other", false},
      {"https://app.test:443/board/B", false},
      {"https://other.test/board/B", false},
      {O + "/board/Bx", false},
      {O, false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_link_into_board(row.url, O, "B"), row.into) << row.url;
  EXPECT_FALSE(is_link_into_board(O + "/board/B", "", "B")) << "without a setting nothing points in";
  EXPECT_FALSE(is_link_into_board(O + "/board/B", O, ""));
}

// A favicon needs three things: an external URL, a favicon on the link, and a target outside the
// open board.
TEST(LinkClasses, TheFaviconOnlyOfExternalLinksOutOfTheBoard) {
  const std::optional<std::string> O = "https://app.test", B = "B";
  const core::EntityLink external{"https://site.test/page", "https://api/link/favicon?url=x"};
  EXPECT_EQ(link_favicon_source(external, O, B), "https://api/link/favicon?url=x");
  EXPECT_EQ(link_favicon_source(core::EntityLink{"https://site.test/page", std::nullopt}, O, B), std::nullopt);
  EXPECT_EQ(link_favicon_source(core::EntityLink{"/page", "f"}, O, B), std::nullopt);
  EXPECT_EQ(link_favicon_source(core::EntityLink{"https://app.test/board/B?entity_id=3", "f"}, O, B), std::nullopt);
  // Without an origin the link cannot be recognised as pointing into the board, so it keeps its
  // favicon.
  EXPECT_EQ(link_favicon_source(core::EntityLink{"https://app.test/board/B?entity_id=3", "f"}, std::nullopt, B), "f");
}

}  // namespace
}  // namespace tarvel::plugin_link
