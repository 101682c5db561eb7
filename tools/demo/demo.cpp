// Drives a scripted MCP session through the built server and prints what comes back.
// Usage: kavro-demo <server-binary>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "child_process.hpp"

using json = nlohmann::ordered_json;
using kavro::support::ChildProcess;

namespace {

class Session {
 public:
  explicit Session(const std::string& server) : process_(server, options()) {}

  json request(const std::string& method, json params) {
    const long id = next_id_++;
    process_.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    while (auto line = process_.read_line(std::chrono::seconds(30))) {
      json message = json::parse(*line);
      if (message.value("id", json()) == id) return message;
    }
    throw std::runtime_error("the server did not answer " + method);
  }

  void call(const std::string& tool, json arguments = json::object()) {
    json answer = request("tools/call", {{"name", tool}, {"arguments", arguments}});
    std::cout << "\n>>> " << tool << " " << arguments.dump() << "\n";
    for (const auto& item : answer["result"]["content"]) std::cout << item["text"].get<std::string>() << "\n";
  }

  int finish() {
    process_.close_stdin();
    auto status = process_.wait(std::chrono::seconds(10));
    return status.value_or(-1);
  }

 private:
  static ChildProcess::Options options() {
    ChildProcess::Options o;
    o.env["LOG_LEVEL"] = "WARNING";
    return o;
  }
  ChildProcess process_;
  long next_id_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <server-binary>\n", argv[0]);
    return 2;
  }
  Session session(argv[1]);
  json init = session.request("initialize", {{"protocolVersion", "2025-06-18"},
                                             {"capabilities", json::object()},
                                             {"clientInfo", {{"name", "kavro-demo"}, {"version", "1"}}}});
  std::cout << "initialize -> " << init["result"].dump() << "\n";
  json tools = session.request("tools/list", json::object());
  std::cout << "tools/list -> " << tools["result"]["tools"].size() << " tools:";
  for (const auto& t : tools["result"]["tools"]) std::cout << " " << t["name"].get<std::string>();
  std::cout << "\n";

  session.call("get_remote_keys");
  session.call("set_scale", {{"scale", 0.3}});
  session.call("no_such_tool");

  int status = session.finish();
  std::cout << "\nserver exited with status " << status << "\n";
  return status == 0 ? 0 : 1;
}
