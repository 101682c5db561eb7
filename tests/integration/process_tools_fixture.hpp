#pragma once
// start_simulator and stop_simulator through the built binary, with the stub simulator as the
// executable of a temporary SDK root and the system's process commands replaced by stand-ins.
// What differs between the systems is one row per platform (process_tools_*_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/mcp_client.hpp"

namespace kavro::test {

struct ProcessToolsPlatform {
  const char* name;            // as the texts show it
  const char* simulator_name;  // the simulator's file name
  // Writes the stand-ins of the system's process commands, and gives the environment that points
  // the server at them.
  std::map<std::string, std::string> (*stand_ins)(const std::string& root);
  // Puts the stub simulator where the simulator belongs.
  void (*install)(const std::string& stub, const std::string& where);
};
extern const ProcessToolsPlatform kProcessToolsPlatform;

class ProcessTools : public ::testing::Test {
 protected:
  ProcessTools() : root(make_temp_dir()), port(support::free_loopback_port()) {
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/sdk");
    stand_in_env = kProcessToolsPlatform.stand_ins(root);
  }
  ~ProcessTools() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  McpClient start_server(std::vector<std::string> args = {}) {
    ChildProcess::Options o;
    o.args = std::move(args);
    o.env = {{"KAVRO_SDK_ROOT", root + "/sdk"},
             {"HOME", root + "/home"},
             {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(port)}};
    for (const auto& [name, value] : stand_in_env) o.env[name] = value;
    o.cwd = root;
    McpClient client(o);
    client.initialize();
    return client;
  }
  // Where start_simulator finds the simulator in the SDK root.
  std::string simulator_path() const {
    return (std::filesystem::path(root + "/sdk") / "tools" / "dax-tv-simulator" / kProcessToolsPlatform.simulator_name)
        .string();
  }
  // Times of day vary; everything else is compared whole.
  static std::string without_times(std::string text) {
    return std::regex_replace(text, std::regex(R"(\d\d:\d\d:\d\d)"), "HH:MM:SS");
  }

  std::string root;
  unsigned short port;
  std::map<std::string, std::string> stand_in_env;
};

}  // namespace kavro::test
