/*
 * Checks the JSON field readers and the favicon address builder with tables of inputs, including
 * wrong types and unsuitable links that must give an empty result or none.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/shell/json_fields.hpp"
#include "tarvel/desktop/shell/link_favicon.hpp"

namespace tarvel::desktop::shell {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// The nested ["x"] is skipped, not flattened. A lone string, a different key and a top-level array
// each give an empty list.
TEST(JsonFields, StringArraysKeepOnlyTheStrings) {
  const std::pair<json, Strings> cases[] = {
      {json::parse(R"({"recent":[1,"#fff",null,"#000",["x"]]})"), {"#fff", "#000"}},
      {json::parse(R"({"recent":"#fff"})"), {}},
      {json::parse(R"({"other":["#fff"]})"), {}},
      {json::parse(R"([["#fff"]])"), {}},
  };
  for (const auto& [value, strings] : cases) EXPECT_EQ(json_string_array_field(value, "recent"), strings) << value;
}

// A number, null, a missing member and a value that is no object read the same as an empty string.
TEST(JsonFields, TextIsTheStringOrEmpty) {
  const std::pair<json, std::string> cases[] = {
      {json::parse(R"({"name":"Анна"})"), "Анна"},
      {json::parse(R"({"name":5})"), ""},
      {json::parse(R"({"name":null})"), ""},
      {json::parse(R"({})"), ""},
      {json::parse(R"("name")"), ""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_text_field(value, "name"), text) << value;
}

// Outer blanks are trimmed while the inner one becomes %20. Other text is encoded by its UTF-8
// bytes, so ü gives %C3%BC. HTTP in capitals is refused.
TEST(LinkFavicon, EncodesTheTrimmedHttpTarget) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  https://a.b/c d?e=f&g  ", "http://api/v1/link/favicon?url=https%3A%2F%2Fa.b%2Fc%20d%3Fe%3Df%26g"},
      {"http://x.y/~a-b_c.d", "http://api/v1/link/favicon?url=http%3A%2F%2Fx.y%2F~a-b_c.d"},
      {"https://ü.рф", "http://api/v1/link/favicon?url=https%3A%2F%2F%C3%BC.%D1%80%D1%84"},
      {"ftp://a.b/", std::nullopt},
      {"HTTP://a.b/", std::nullopt},
      {"a.b", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [target, url] : cases) EXPECT_EQ(link_favicon_url(target, "http://api/v1/"), url) << target;
  // The base may come with or without a trailing slash; both give a single slash before link.
  EXPECT_EQ(link_favicon_url("http://a", "http://api"), "http://api/link/favicon?url=http%3A%2F%2Fa");
}

}  // namespace
}  // namespace tarvel::desktop::shell
