#include <gtest/gtest.h>

#include "tarvel/client/object_keys.hpp"

namespace tarvel::client {
namespace {

using nlohmann::json;

TEST(ObjectKeys, PairingRule) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"object_key", "url"},          {"poster_object_key", "poster_url"}, {"objectKey", "url"},
      {"posterObjectKey", "posterUrl"}, {"previewObjectKey", "previewUrl"}, {"ObjectKey", std::nullopt},
      {"objectkey", std::nullopt},    {"OBJECT_KEY", std::nullopt},        {"key", std::nullopt},
  };
  for (const auto& [field, url] : cases) EXPECT_EQ(url_field_for_object_key(field), url) << field;
}

TEST(ObjectKeys, CollectingIsLooserThanPairingAndReachesEveryLevel) {
  const json value = json::parse(R"({
    "a": [{"object_key": "k1", "b": {"items": [{"posterObjectKey": "k2"}]}}],
    "OBJECT_KEY": "k3", "objectKeys": "k4", "thumbnail_objectkey_v2": "k5", "ObjectKey": "k6",
    "OBJECT_\u212AEY": "k7",
    "object_key_empty": "", "object_key": 5, "url": "not a key"
  })");
  ObjectKeySet keys;
  collect_object_keys(value, keys);
  EXPECT_EQ(keys, (ObjectKeySet{"k1", "k2", "k3", "k4", "k5", "k6", "k7"}));
  ObjectKeySet none;
  collect_object_keys(json::parse(R"({"a": [1, "x", {"b": null}]})"), none);
  EXPECT_TRUE(none.empty());
}

TEST(ObjectKeys, FillWritesPairedUrlsOfMappedKeysOnly) {
  json value = json::parse(R"({
    "poster_object_key": "k", "object_key": "j", "url": 5,
    "list": [{"objectKey": "k", "url": null}, {"object_key": "other", "url": "old"}],
    "ObjectKey": "k"
  })");
  fill_object_urls(value, {{"k", "https://k"}, {"j", "https://j"}});
  EXPECT_EQ(value["poster_url"], "https://k");
  EXPECT_EQ(value["url"], "https://j");  // replaces a number
  EXPECT_EQ(value["list"][0]["url"], "https://k");
  EXPECT_EQ(value["list"][1]["url"], "old");
  EXPECT_FALSE(value.contains("Url"));

  json only_k = json::parse(R"({"poster_object_key": "k", "object_key": "j"})");
  fill_object_urls(only_k, {{"k", "https://k"}});
  EXPECT_EQ(only_k, json::parse(R"({"poster_object_key": "k", "object_key": "j", "poster_url": "https://k"})"));
  json untouched = only_k;
  fill_object_urls(untouched, {});
  EXPECT_EQ(untouched, only_k);
}

TEST(ObjectKeys, KnownUrlsNeedBothSidesNonEmptyAndTheLastOneWins) {
  const json value = json::parse(R"({
    "a": {"object_key": "k", "url": "first"},
    "b": [{"object_key": "k", "url": "second"}, {"object_key": "e", "url": ""}, {"object_key": "", "url": "x"},
          {"object_key": "n", "url": 7}, {"ObjectKey": "z", "url": "z-url"},
          {"previewObjectKey": "p", "previewUrl": "p-url"}]
  })");
  EXPECT_EQ(known_object_urls(value), (ObjectUrlMap{{"k", "second"}, {"p", "p-url"}}));
}

}  // namespace
}  // namespace tarvel::client
