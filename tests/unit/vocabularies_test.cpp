/*
 * Checks that the remote keys are distinct, keep their places and each belong to one category, and
 * how keys are described in text.
 */
#include <gtest/gtest.h>

#include <set>

#include "validation/vocabularies.hpp"

namespace kavro {
namespace {

TEST(Vocabularies, KeysAndCategories) {
  // 44 keys by their type; all of them different.
  EXPECT_EQ(std::set<std::string_view>(SUPPORTED_REMOTE_KEYS.begin(), SUPPORTED_REMOTE_KEYS.end()).size(),
            SUPPORTED_REMOTE_KEYS.size());
  EXPECT_EQ(SUPPORTED_REMOTE_KEYS[0], "power");
  EXPECT_EQ(SUPPORTED_REMOTE_KEYS[2], "1");
  EXPECT_EQ(SUPPORTED_REMOTE_KEYS[43], "ff_");
  // A multiset keeps repeats, so a key listed in two categories fails the comparison just as a
  // forgotten one does.
  std::multiset<std::string_view> categorised;
  for (const auto& c : KEY_CATEGORIES) categorised.insert(c.keys.begin(), c.keys.end());
  EXPECT_EQ(categorised, std::multiset<std::string_view>(SUPPORTED_REMOTE_KEYS.begin(),
                                                         SUPPORTED_REMOTE_KEYS.end()));
  EXPECT_EQ(get_key_category("volumeup"), "volume");
  EXPECT_EQ(get_key_category("rewind_"), "media");
  EXPECT_EQ(get_key_category("0"), "numbers");
  // Lookup is by exact case; an unknown or empty key falls into "other" instead of failing.
  EXPECT_EQ(get_key_category("Power"), "other");
  EXPECT_EQ(get_key_category(""), "other");
}

TEST(Vocabularies, KeyListText) {
  EXPECT_EQ(format_key_list({"power", "ff_"}),
            "power (Power button - Turn TV on/off)\nff_ (Fast forward skip button)");
  // Unknown keys get a general description, and repeats are kept.
  EXPECT_EQ(format_key_list({"zap", "zap"}), "zap (Remote control button)\nzap (Remote control button)");
  EXPECT_EQ(format_key_list({}), "");
}

}  // namespace
}  // namespace kavro
