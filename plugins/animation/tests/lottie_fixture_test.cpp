// Our generated fixture documents (tests/fixtures/make_fixtures.py): every shape kind in both
// record forms, precompositions, mattes, eased and hold keyframes read; each with one required
// key taken out fails naming that key.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include <fstream>
#include <sstream>

#include "lottie_test_support.hpp"

namespace {

using namespace tarvel::plugin_animation::lottie;
using nlohmann::json;

// Reads fixture files from the directory named by TARVEL_LOTTIE_FIXTURES and checks them in two
// ways: by looking at the records read, and by removing one required key at a time. The text is
// taken as raw bytes; a file that can't be opened gives an empty string, which then fails in the
// reader or in json::parse.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TARVEL_LOTTIE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LottieFixtures, EveryKindReadsInBothForms) {
  auto shapes = parse_lottie_animation(fixture("shapes.json"));
  ASSERT_TRUE(shapes) << shapes.error();
  const auto& items = shapes->layers.at(0).shapes;
  ASSERT_EQ(items.size(), 3u);
  const auto& objects = std::get<ShapeGroup>(items[0].value);
  const auto& arrays = std::get<ShapeGroup>(items[1].value);
  EXPECT_EQ(arrays.nm, "arrays");
  ASSERT_EQ(objects.it.size(), 13u);
  EXPECT_EQ(objects.it, arrays.it);  // the two record forms give the same records
  std::vector<std::size_t> kinds;
  for (const LottieShape& s : objects.it) kinds.push_back(s.value.index());
  // The numbers are positions in the shape variant; the 13 items cover 1 to 13 once each, so a
  // kind read as another one shows here.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 9}));
  EXPECT_TRUE(std::holds_alternative<UnknownShape>(items[2].value));
  EXPECT_EQ(std::get<ShapeStroke>(objects.it[5].value).d->size(), 3u);
  EXPECT_EQ(shapes->layers[0].ks.p->a, 1);

  auto precomp = parse_lottie_animation(fixture("precomp.json"));
  ASSERT_TRUE(precomp) << precomp.error();
  EXPECT_EQ(precomp->fr, 29.97f);
  ASSERT_EQ(precomp->assets.size(), 2u);
  EXPECT_EQ(precomp->assets[0].layers.size(), 1u);
  EXPECT_TRUE(precomp->assets[1].layers.empty());
  EXPECT_EQ(precomp->layers.at(0).td, 1);
  EXPECT_EQ(precomp->layers.at(1).tt, 1);
  EXPECT_EQ(precomp->layers.at(1).refId, "comp_0");
  EXPECT_EQ(precomp->layers.at(2).hd, true);
}

TEST(LottieFixtures, EachRequiredKeyTakenOutIsNamed) {
  const json required = json::parse(fixture("required_keys.json"));
  ASSERT_FALSE(required.empty());
  for (const auto& [name, keys] : required.items()) {
    const json whole = json::parse(fixture(name));
    for (const json& entry : keys) {
      const json::json_pointer at(entry.at("pointer").get<std::string>());
      // A fresh copy for each entry, so that one listed key is gone at a time.
      json cut = whole;
      // The key is erased from the object that holds it, so the pointer is split into its parent
      // and the last name.
      cut[at.parent_pointer()].erase(at.back());
      EXPECT_EQ(lottie_test::cause(cut.dump()), "missing field `" + entry.at("key").get<std::string>() + "`")
          << name << " " << at.to_string();
    }
  }
}

}  // namespace
