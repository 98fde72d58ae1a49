/*
 * Checks how object keys in JSON are handled: which field names pair with a URL field, how keys
 * are gathered from nested values, how URLs are written beside their keys and how known URLs are
 * read back. Two name rules are at work. Pairing is exact about case and decides where a URL is
 * written or read, while gathering accepts a looser match. A key can therefore be collected
 * although no URL field belongs to it, as "ObjectKey" shows in several tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tarvel/client/object_keys.hpp"

namespace tarvel::client {
namespace {

using nlohmann::json;

TEST(ObjectKeys, PairingRule) {
  // Whatever stands before the suffix is kept: "poster_object_key" gives up "object_key" for "url"
  // and becomes "poster_url". A name with the right letters in the wrong case gives nullopt.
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

// The name test reads names in place; it must find the word wherever the plain way does:
// drop every "_", lower-case ASCII, read the Kelvin sign as "k", then search.
TEST(ObjectKeys, NamesAreMatchedAsThePlainNormalisationWould) {
  const auto plain = [](const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '_') continue;
      // Near the end of the name compare() sees fewer than three bytes, so a cut sign is unequal
      // and is copied byte by byte below.
      if (name.compare(i, 3, "\xE2\x84\xAA") == 0) {
        out += 'k';
        // Two here and one from the loop's own step pass the three bytes of the sign.
        i += 2;
        continue;
      }
      out += (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    }
    return out.find("objectkey") != std::string::npos;
  };
  // Pieces of the word, its neighbours in case and bytes, and the Kelvin sign whole and cut.
  const char* pieces[] = {"o", "O", "b", "j", "E", "e", "c", "t", "T", "k", "K", "y", "Y", "_", "__",
                          "\xE2\x84\xAA", "\xE2", "\x84\xAA", "\xE2\x84", "obj", "ect", "OBJECT", "key", "x", "\xC3\xB6"};
  // The seed is fixed, so a name that fails comes back on the next run of the same build.
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), length(0, 14);
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (std::size_t n = length(rng); n > 0; --n) name += pieces[piece(rng)];
    json value = json::object();
    value[name] = "v";
    ObjectKeySet keys;
    collect_object_keys(value, keys);
    ASSERT_EQ(keys.contains("v"), plain(name)) << ::testing::PrintToString(name);
    found += plain(name);
  }
  EXPECT_GT(found, 100);  // the draw reaches the word often enough to test both sides
}

TEST(ObjectKeys, FillWritesPairedUrlsOfMappedKeysOnly) {
  json value = json::parse(R"({
    "poster_object_key": "k", "object_key": "j", "url": 5,
    "list": [{"objectKey": "k", "url": null}, {"object_key": "other", "url": "old"}],
    "ObjectKey": "k"
  })");
  // "other" has no entry in the map, so the URL beside it must stay "old".
  fill_object_urls(value, {{"k", "https://k"}, {"j", "https://j"}});
  EXPECT_EQ(value["poster_url"], "https://k");
  EXPECT_EQ(value["url"], "https://j");  // replaces a number
  EXPECT_EQ(value["list"][0]["url"], "https://k");
  EXPECT_EQ(value["list"][1]["url"], "old");
  EXPECT_FALSE(value.contains("Url"));

  json only_k = json::parse(R"({"poster_object_key": "k", "object_key": "j"})");
  fill_object_urls(only_k, {{"k", "https://k"}});
  // "j" is not in this map, so no "url" field appears for it, not even a null one.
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
  // Objects are walked in key order, "a" before "b", so "second" replaces "first". "z" is missing
  // because "ObjectKey" has no paired field, and "n" because its URL is a number.
  EXPECT_EQ(known_object_urls(value), (ObjectUrlMap{{"k", "second"}, {"p", "p-url"}}));
}

}  // namespace
}  // namespace tarvel::client
