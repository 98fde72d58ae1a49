/*
 * Tests CapabilityList against plain vectors of strings: names must come back in the order given,
 * and lookup must agree with a linear search of the vector. Lists built at once and by push_back
 * must compare equal.
 */
#include "tarvel/desktop/state/selected_element.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvel::desktop {
namespace {

std::vector<std::string> names_of(const CapabilityList& list) {
  std::vector<std::string> out;
  for (std::string_view n : list) out.emplace_back(n);
  return out;
}

// Lists of every shape a selection event may carry, read back in order and searched.
TEST(CapabilityList, GivesBackItsNamesInOrderAndFindsOnlyThem) {
  const std::string long_name(300, 'x');  // its length takes two bytes
  const std::string with_nul("te\0xt", 5);
  // 127 is the largest length that fits in seven bits and 128 the first that does not. The other
  // rows cover no names, an empty name, an embedded NUL and a repeated name.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"text"},
      {"shape", "text"},
      {"", "frame"},
      {long_name, "layout", std::string(127, 'y'), std::string(128, 'z')},
      {with_nul, "text"},
      {"text", "text"},
  };
  for (const auto& names : lists) {
    const CapabilityList list(names);
    EXPECT_EQ(names_of(list), names);
    EXPECT_EQ(list.size(), names.size());
    EXPECT_EQ(list.empty(), names.empty());
    for (const std::string& n : names) EXPECT_TRUE(list.contains(n)) << n.size();
    // Near misses: a prefix, an extension, a trailing space, another case and a single letter of
    // the long name must not match.
    for (std::string_view absent : {"tex", "texts", "frame ", "Text", "x"}) {
      EXPECT_EQ(list.contains(absent), std::ranges::find(names, absent) != names.end()) << absent;
    }
    EXPECT_EQ(list.contains(""), std::ranges::find(names, "") != names.end());
    EXPECT_EQ(list.contains(long_name.substr(1)), false);
  }
}

TEST(CapabilityList, BuiltByPushingEqualsBuiltAtOnce) {
  CapabilityList pushed;
  pushed.push_back("shape");
  pushed.push_back(std::string(200, 'q'));
  EXPECT_EQ(pushed, (CapabilityList{"shape", std::string(200, 'q')}));
  EXPECT_NE(pushed, (CapabilityList{"shape"}));
  // Both sides join to "abc", so equality has to take in where each name ends.
  EXPECT_NE((CapabilityList{"ab", "c"}), (CapabilityList{"a", "bc"}));
  EXPECT_TRUE(std::ranges::find(pushed, "shape") != pushed.end());
}

}  // namespace
}  // namespace tarvel::desktop
