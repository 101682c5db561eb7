#include <gtest/gtest.h>

#include <set>

#include "validation/arguments.hpp"
#include "errors/value_error.hpp"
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
  std::multiset<std::string_view> categorised;
  for (const auto& c : KEY_CATEGORIES) categorised.insert(c.keys.begin(), c.keys.end());
  EXPECT_EQ(categorised, std::multiset<std::string_view>(SUPPORTED_REMOTE_KEYS.begin(),
                                                         SUPPORTED_REMOTE_KEYS.end()));
  EXPECT_EQ(get_key_category("volumeup"), "volume");
  EXPECT_EQ(get_key_category("rewind_"), "media");
  EXPECT_EQ(get_key_category("0"), "numbers");
  EXPECT_EQ(get_key_category("Power"), "other");
  EXPECT_EQ(get_key_category(""), "other");
}

TEST(Vocabularies, KeyListText) {
  EXPECT_EQ(format_key_list({"power", "ff_"}),
            "power (Power button - Turn TV on/off)\nff_ (Fast forward skip button)");
  EXPECT_EQ(format_key_list({"zap", "zap"}), "zap (Remote control button)\nzap (Remote control button)");
  EXPECT_EQ(format_key_list({}), "");
}

TEST(ArgumentRecords, ChecksAndDefaults) {
  EXPECT_EQ(RemotePressArgs::from_json({{"key", "enter"}}).duration, 100);
  EXPECT_EQ(RemotePressArgs::from_json({{"key", "x"}, {"duration", 10}}).duration, 10);
  EXPECT_EQ(RemotePressArgs::from_json({{"key", "x"}, {"duration", 5000}}).duration, 5000);
  for (int bad : {9, 5001}) {
    try {
      RemotePressArgs::from_json({{"key", "x"}, {"duration", bad}});
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "duration must be between 10 and 5000 milliseconds");
    }
  }
  EXPECT_THROW(RemotePressArgs::from_json({{"duration", 100}}), ValueError);
  EXPECT_EQ(SetScaleArgs::from_json({{"scale", 1}}).scale, 1.0);
  try {
    SetScaleArgs::from_json({{"scale", 0.3}});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "scale must be one of: 1.0, 0.75, 0.5, 0.25");
  }
  EXPECT_THROW(SetResolutionArgs::from_json({{"resolution", "1920x1080"}}), ValueError);
  EXPECT_EQ(InstallAppArgs::from_json({{"path", "/a.wgt"}}).type, "wgt");
  EXPECT_THROW(InstallAppArgs::from_json({{"path", "/a"}, {"type", "zip"}}), ValueError);
  EXPECT_EQ(UninstallAppArgs::from_json({{"app_id", "com.a.b"}, {"appId", "x"}}).app_id, "com.a.b");
  EXPECT_THROW(UninstallAppArgs::from_json({{"appId", "x"}}), ValueError);
  EXPECT_THROW(SetOrientationArgs::from_json({{"orientation", "Portrait"}}), ValueError);
  EXPECT_EQ(ChangeRemoteTypeArgs::from_json({{"type", "hotel"}}).type, "hotel");
}

}  // namespace
}  // namespace kavro
