#pragma once
// Speaks MCP to the built server binary over its pipes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.hpp"
#include "json.hpp"
#include "support/build_paths.hpp"

namespace kavro::test {
using support::ChildProcess;
using support::read_file;
using support::make_temp_dir;

class McpClient {
 public:
  explicit McpClient(ChildProcess::Options options = {}) : McpClient(server_binary(), std::move(options)) {}
  // Another way to start the server (a wrapper that sets limits first).
  McpClient(const std::string& program, ChildProcess::Options options) : process(program, std::move(options)) {}
  // The server this build made, or KAVRO_TEST_SERVER: another build of it (the Windows one
  // under wine, started through a wrapper) driven by the same tests.
  static std::string server_binary() {
    const char* other = std::getenv("KAVRO_TEST_SERVER");
    return other && *other ? other : kServerBinary;
  }

  json request(const std::string& method, json params = json::object()) {
    json id = next_id_++;
    process.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    return await_id(id);
  }
  void initialize(const std::string& version = "2025-06-18") {
    request("initialize", {{"protocolVersion", version},
                           {"capabilities", json::object()},
                           {"clientInfo", {{"name", "test"}, {"version", "0"}}}});
    process.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  // The result of a tools/call (content, and isError where the text reports a failure).
  json call(const std::string& tool, json arguments = json::object()) {
    return request("tools/call", {{"name", tool}, {"arguments", arguments}})["result"];
  }
  // The text of the one content item a tools/call answers with.
  std::string call_text(const std::string& tool, json arguments = json::object()) {
    json response = request("tools/call", {{"name", tool}, {"arguments", arguments}});
    const json& content = response["result"]["content"];
    EXPECT_EQ(content.size(), 1u) << response.dump();
    EXPECT_EQ(content[0]["type"], "text");
    return content[0]["text"].get<std::string>();
  }
  // The answer with this id: one that came already (and was kept in `seen`), or the next lines
  // read until it comes (other messages are kept in `seen`).
  json await_id(const json& id, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    for (auto it = seen.begin(); it != seen.end(); ++it)
      if (it->is_object() && it->contains("id") && (*it)["id"] == id) {
        json message = std::move(*it);
        seen.erase(it);
        return message;
      }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      json message = json::parse(*line);
      if (message.is_object() && message.contains("id") && message["id"] == id) return message;
      seen.push_back(message);
    }
    ADD_FAILURE() << "no answer for id " << id.dump();
    return json::object();
  }

  ChildProcess process;
  std::vector<json> seen;

 private:
  long next_id_ = 1;
};

}  // namespace kavro::test
