/*
 * Checks how requests are put together before anything is sent: base address, bearer header, JSON
 * body, path encoding and the reading of integer headers. No service is needed. A request that
 * cannot be built carries its failure with it, and a call made with it returns that text as its
 * error.
 */
#include <gtest/gtest.h>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/board_calls.hpp"

namespace tarvel::client {
namespace {

TEST(ApiClient, BaseUrlLosesEveryTrailingSlash) {
  // Slashes are cut only from the end, so "///" shrinks to an empty string and the two after
  // "http:" stay.
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/api/v1/", "http://h/api/v1"}, {"http://h/api/v1//", "http://h/api/v1"},
      {"http://h///", "http://h"},             {"///", ""},
      {"http://h", "http://h"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(new_api_client(in, std::nullopt)->base_url(), out) << in;
  const auto c = new_api_client("http://h/api///", std::nullopt).value();
  // The base has lost its slashes, so joining it with the path puts exactly one between them.
  EXPECT_EQ(c.request("GET", "boards/b").url, "http://h/api/boards/b");
}

TEST(ApiClient, BearerHeaderFollowsTheToken) {
  const auto base = new_api_client("http://h", std::nullopt).value().request("GET", "x");
  // No token and an empty token differ: the first adds no header, the second still sends "Bearer "
  // with nothing after it.
  EXPECT_TRUE(with_bearer_auth(base, new_api_client("http://h", std::nullopt).value()).headers.empty());

  const auto empty = with_bearer_auth(base, new_api_client("http://h", "").value());
  ASSERT_EQ(empty.headers.size(), 1u);
  EXPECT_EQ(empty.headers[0].value, "Bearer ");
  EXPECT_TRUE(empty.headers[0].sensitive);

  // Line breaks and control characters cannot stand in a header value; a line break would start a
  // new header line.
  for (const char* bad : {"a\nb", "a\rb", "a\x01"}) {
    const auto c = new_api_client("http://127.0.0.1:1", bad).value();
    const auto r = with_bearer_auth(base, c);
    EXPECT_TRUE(r.failure.has_value()) << bad;
    EXPECT_TRUE(r.headers.empty());
    // Nothing is sent: the call fails with its request text at once.
    EXPECT_EQ(get_board(c, "b").error(), "board request: " + *r.failure);
  }
}

TEST(ApiClient, JsonBodiesAreCompactWithSortedKeys) {
  const auto c = new_api_client("http://h", std::nullopt).value();
  // The keys are given out of order on both levels, so the expected text proves sorting inside
  // nested objects too.
  const auto r = request_with_json_body(c.request("POST", "x"), {{"zoom", 1}, {"a", {{"y", 2}, {"b", nullptr}}}});
  EXPECT_EQ(r.body, R"({"a":{"b":null,"y":2},"zoom":1})");
  ASSERT_NE(r.header("content-type"), nullptr);
  EXPECT_EQ(r.header("Content-Type")->value, "application/json");

  HttpRequest typed = c.request("POST", "x");
  // The name is in lower case here, so the count of one shows that an existing content type is
  // found regardless of case and no second one is added.
  typed.headers.push_back({"content-type", "text/plain"});
  EXPECT_EQ(request_with_json_body(typed, nlohmann::json::object()).headers.size(), 1u);

  // A lone 0xFF byte is not valid UTF-8 and cannot be written as JSON; this shows up as a failure
  // on the request, not as an exception.
  const auto bad = request_with_json_body(c.request("POST", "x"), nlohmann::json("\xFF"));
  EXPECT_TRUE(bad.failure.has_value());
}

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  // Encoding works on bytes: "ü" is C3 BC in UTF-8 and becomes two escapes.
  const std::pair<const char*, const char*> cases[] = {
      {"a b", "a%20b"}, {"a/b", "a%2Fb"}, {"ü", "%C3%BC"}, {"~-._AZaz09", "~-._AZaz09"}, {"+&=?#%", "%2B%26%3D%3F%23%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_component(in), out) << in;
}

TEST(IntHeader, ReadsAnOptionallySignedDecimalI64) {
  // Both ends of the 64-bit range are tested together with the first value beyond them, which must
  // give nullopt and not wrap or clamp.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_int_value(in), out) << '"' << in << '"';

  HttpResponse r;
  r.headers = {{"X-Next-Event-Seq", "12"}, {"x-next-event-seq", "13"}};
  EXPECT_EQ(parse_int_header(r, "x-next-event-seq").value(), 12);  // the first one counts
  EXPECT_EQ(parse_int_header(r, "x-base-seq").error(), "missing/invalid x-base-seq header");
}

}  // namespace
}  // namespace tarvel::client
