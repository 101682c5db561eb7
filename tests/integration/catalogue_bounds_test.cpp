// The catalogue's numeric bounds against the checks behind them, for every tool of the full set:
// each argument with a minimum and a maximum is called just outside, on and just inside them,
// and with a text. The schema and the answer must agree, and the refusal must name the bounds
// the schema shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/screenshots_fixture.hpp"
#include "support/mcp_client.hpp"

namespace kavro::test {
namespace {

// A valid value for a required argument: its enumeration's first, or a list of that.
json valid_value(const json& schema) {
  if (schema.contains("enum")) return schema["enum"][0];
  if (schema.value("type", "") == "array") return json::array({schema["items"]["enum"][0]});
  return "x";
}

TEST(CatalogueBounds, TheSchemaAndTheChecksAgree) {
  const std::string root = make_temp_dir();
  ChildProcess::Options o;
  o.args = {"--tools", "all"};
  o.env = kScreenshotPlatform.stand_ins(root);  // no simulator process is found
  o.env.insert({{"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(support::free_loopback_port())},
                {"KAVRO_STATS", "off"}});
  o.cwd = root;
  McpClient client(o);
  client.initialize();
  const json tools = client.request("tools/list")["result"]["tools"];
  std::vector<std::string> walked;
  for (const json& tool : tools) {
    const json& properties = tool["inputSchema"]["properties"];
    json base = json::object();
    for (const json& name : tool["inputSchema"]["required"]) base[name.get<std::string>()] = valid_value(properties[name.get<std::string>()]);
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      const json& schema = it.value();
      if (!schema.contains("minimum") && !schema.contains("maximum")) continue;
      ASSERT_TRUE(schema.contains("minimum") && schema.contains("maximum")) << tool["name"] << " " << it.key();
      const long long least = schema["minimum"], most = schema["maximum"];
      const std::string bounds = "between " + std::to_string(least) + " and " + std::to_string(most);
      const struct {
        json value;
        bool refused;
      } rows[] = {{least - 1, true}, {least, false}, {least + 1, false}, {most, false}, {most + 1, true}, {"many", true}};
      // The screen group takes whole numbers only: a fraction or digits in a text are refused too
      // (a key's duration keeps remote_press's own conversions, in both tools that take one).
      std::vector<std::remove_cvref_t<decltype(rows[0])>> all(std::begin(rows), std::end(rows));
      if (it.key() != "duration") all.insert(all.end(), {{static_cast<double>(least) + 0.5, true}, {std::to_string(least), true}});
      for (const auto& row : all) {
        json arguments = base;
        arguments[it.key()] = row.value;
        const json result = client.call(tool["name"], arguments);
        const std::string text = result["content"][0].value("text", "");
        const std::string where = tool["name"].get<std::string>() + " " + it.key() + "=" + row.value.dump() + ": " + text;
        EXPECT_EQ(text.rfind("Validation Error: ", 0) == 0, row.refused) << where;
        if (row.refused && row.value.is_number_integer()) {
          EXPECT_NE(text.find(bounds), std::string::npos) << where;
        }
      }
      walked.push_back(tool["name"].get<std::string>() + "." + it.key());
    }
  }
  // The walk saw every bounded argument (a schema that lost its bounds would drop out silently).
  EXPECT_EQ(walked, (std::vector<std::string>{"remote_press.duration", "take_screenshot.quality",
                                              "take_screenshot.max_width", "take_screenshot.still_timeout_ms",
                                              "press_keys.delay_ms", "press_keys.duration", "press_keys.settle_ms",
                                              "get_simulator_output.lines", "read_screen_text.max_width", "start_recording.max_width",
                                              "start_recording.fps", "start_recording.max_seconds"}));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace kavro::test
