// An agent that opens an app by its label from the home screen with press_keys answers alone, no
// picture: it walks the tiles until the region the focus reached reads the label, presses enter,
// and the stub says that app launched. (Linux: Debian's Tesseract reads the screen.)
#include <gtest/gtest.h>

#include <fstream>

#include "integration/screenshots_fixture.hpp"
#include "support/stub_control.hpp"

namespace kavro::test {
namespace {

// Of the regions a key changed, the one the focus reached: the one furthest its way.
json reached(const json& regions, const std::string& key) {
  json best;
  for (const json& region : regions) {
    const json& box = region["box"];
    if (best.is_null()) {
      best = region;
      continue;
    }
    const json& b = best["box"];
    const bool further = key == "right" ? box["x"] > b["x"] : key == "left" ? box["x"] < b["x"]
                         : key == "down" ? box["y"] > b["y"] : box["y"] < b["y"];
    if (further) best = region;
  }
  return best;
}

TEST_F(Screenshots, AnAppIsOpenedByItsLabelWithoutAPicture) {
  McpClient client = start();
  start_simulator(client);
  for (const char* name : {"Kavro News", "Kavro Weather", "Photo Frame"}) {
    std::ofstream(root + "/" + name + ".wgt") << "app";
    client.call_text("install_app", {{"path", root + "/" + name + ".wgt"}});
  }
  ASSERT_TRUE(wait_until([&] { return client.call_text("list_apps").find("Photo Frame") != std::string::npos; }));
  // The home screen shows the apps (the stub's window draws them a moment later).
  ASSERT_TRUE(wait_until([&] {
    return client.call("read_screen_text", {{"find", "Photo Frame"}})["structuredContent"]["found"].is_object();
  }));
  // The walk: along the rows, one key at a time, each answer read.
  const char* const walk[] = {"right", "right", "right", "down", "left", "left", "left", "down", "right", "right", "right"};
  bool found = false;
  for (const char* key : walk) {
    const json answer = client.call("press_keys", {{"keys", {key}}, {"read", true}, {"delay_ms", 0}});
    ASSERT_EQ(answer["content"].size(), 1u) << "no picture";
    const json regions = answer["structuredContent"]["screen"]["regions"];
    ASSERT_EQ(regions.size(), 2u) << answer.dump();
    if (reached(regions, key).value("text", "") == "Photo Frame") {
      found = true;
      break;
    }
  }
  ASSERT_TRUE(found) << "the walk never reached the label";
  client.call_text("press_keys", {{"keys", {"enter"}}, {"delay_ms", 0}});
  const json screen = json::parse(stub_control(port, "GET", "/__stub/screen"));
  std::smatch id;
  const std::string apps = client.call_text("list_apps");
  ASSERT_TRUE(std::regex_search(apps, id, std::regex(R"(ID: (\S+)\s+Name: Photo Frame)"))) << apps;
  EXPECT_EQ(screen["launched"], id[1].str());
}

}  // namespace
}  // namespace kavro::test
