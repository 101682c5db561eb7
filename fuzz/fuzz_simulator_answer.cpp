// One input = a simulator answer: the first byte picks the declared media type, the rest is
// the body. It is decoded, turned into every record, and the records into their texts.
#include <boost/asio/io_context.hpp>
#include <cstdint>

#include "capture/picture_workers.hpp"
#include "workers/file_workers.hpp"
#include "server/simulator_mcp_server.hpp"
#include "server/tool_texts.hpp"
#include "errors/value_error.hpp"
#include "http_client/http_request.hpp"

namespace {

struct Harness {
  boost::asio::io_context io;
  kavro::PictureWorkers workers;
  kavro::FileWorkers files;
  kavro::KavroSimulatorMCPServer* server;
  Harness() {
    // Set before the server is made, so that its construction already runs at this level.
    kavro::LoggerManager::instance().set_default_level("CRITICAL");
    server = new kavro::KavroSimulatorMCPServer(io.get_executor(), workers, files);
  }
};

// Takes the two error types as proper refusals of a malformed answer; an exception of another type
// leaves the fuzz target and ends the run.
template <class F>
void attempt(F f) {
  try {
    f();
  } catch (const kavro::ValueError&) {
  } catch (const kavro::LookupError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();
  // Without a first byte there is no type to pick, and size - 1 below would wrap round.
  if (size == 0) return 0;
  static const char* kTypes[] = {"application/json", "application/json; charset=utf-8", "text/plain", "APPLICATION/JSON"};
  kavro::HttpResponse response;
  response.status = 200;
  // Bytes 0 to 3 pick a type, so 3 gives the upper-case one; from 4 up content_type stays as
  // HttpResponse made it.
  if (data[0] < 4) response.content_type = kTypes[data[0]];
  response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  kavro::json answer;
  try {
    answer = h->server->api_client._decode_answer(response);
  } catch (const kavro::ValueError&) {
    return 0;
  }
  // Each member goes to all three single-record readers, whichever it belongs to, so they also
  // meet values of the wrong shape. An answer that is not an object contains none of them and goes
  // straight to the status.
  for (const char* member : {"display", "remoteControl", "app", "keys", "apps"}) {
    if (!answer.contains(member)) continue;
    const kavro::json& m = answer[member];
    attempt([&] { (void)kavro::_format_display_info(kavro::DisplayInfo::from_json(m)); });
    attempt([&] { (void)kavro::_format_remote_control_info(kavro::RemoteControlInfo::from_json(m)); });
    attempt([&] { (void)kavro::_format_app_status(kavro::AppInfo::from_json(m)); });
    if (m.is_array()) {
      // One attempt spans the whole loop: the first refused element ends it, and the list is
      // formatted only when all were accepted.
      attempt([&] {
        std::vector<kavro::AppInfo> apps;
        for (const auto& a : m) apps.push_back(kavro::AppInfo::from_json(a));
        (void)kavro::_format_app_list(apps);
      });
      attempt([&] {
        for (const auto& k : m) (void)kavro::RemoteKey::from_json(k);
      });
    }
  }
  attempt([&] { (void)kavro::SimulatorStatus::from_json(answer); });
  return 0;
}
