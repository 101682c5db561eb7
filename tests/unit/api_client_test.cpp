/*
 * Drives the simulator's HTTP client against local servers and checks what it sends, how it
 * decodes answers, and which error and log lines come out. Most tests share a fixture whose stub
 * records requests and plays scripted answers, while coroutines are run to their end on one
 * io_context. Where the exact bytes or the moment of closing matter, a raw socket server takes the
 * stub's place. The last test leaves the network out and feeds JSON straight to the record types.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/api_client.hpp"
#include "stub_simulator.hpp"
#include "support/raw_server.hpp"
#include "support/run_coro.hpp"
#include "errors/value_error.hpp"
#include "errors/errors.hpp"
#include "support/wait.hpp"
#include "platform/sockets.hpp"
#include <boost/asio/error.hpp>

namespace kavro {
namespace {

using namespace std::chrono_literals;
using test::run_coro;

// Each test gets a new stub and io_context, so scripted answers, recorded requests and connection
// counts start afresh. Clients are made inside the tests because their base URL and time-out vary.
class ApiClient : public ::testing::Test {
 protected:
  SimulatorAPIClient client_for(const std::string& base_url, long long timeout = 5000) {
    return SimulatorAPIClient(SimulatorConfig::make(base_url, timeout));
  }
  json get(SimulatorAPIClient& client, const std::string& path) {
    return run_coro(io, client._make_request("GET", path));
  }
  // Hands the exception back as a pointer, so that a test can both inspect it and pass it to
  // format_error_for_response. When nothing is thrown it records a test failure and returns null.
  std::exception_ptr failure_of(SimulatorAPIClient& client, const std::string& path) {
    try {
      get(client, path);
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "no failure for " << path;
    return nullptr;
  }
  // Scripts an answer to GET only. A `type` of nullopt leaves the content type unset, which is
  // different from an empty one; `delay` and `drop` serve the time-out and disconnect cases.
  void script(const std::string& path, int status, std::optional<std::string> type, std::string body,
              std::chrono::milliseconds delay = {}, bool drop = false) {
    stub::Scripted s;
    s.status = status;
    s.content_type = std::move(type);
    s.body = std::move(body);
    s.delay = delay;
    s.drop = drop;
    stub.state().script("GET", path, s);
  }
  // Names are compared exactly, case included, and the first match wins. The placeholder makes a
  // missing header show up readably in a failed comparison.
  static std::string header(const stub::RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return "<absent>";
  }

  boost::asio::io_context io;
  stub::StubSimulator stub;
};

// The requests are checked by position, so the calls above must stay in this order. An argument
// left out is left out of the body too: set_always_on_top() sends {}, while false is sent
// explicitly. press_key, in contrast, fills in its duration of 100.
TEST_F(ApiClient, SendsTheDefaultHeadersAndABodyOnlyWhenGiven) {
  auto client = client_for(stub.url());
  run_coro(io, client.get_display_info());
  run_coro(io, client.press_key("enter"));
  run_coro(io, client.minimize_window());
  run_coro(io, client.set_always_on_top());
  run_coro(io, client.set_always_on_top(false));
  auto requests = stub.state().requests();
  // An ASSERT, since the indexing below would run past the end if a request were missing.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    EXPECT_EQ(header(r, "Content-Type"), "application/json") << r.target;
    EXPECT_EQ(header(r, "User-Agent"), "Kavro-Simulator-MCP/1.2.0") << r.target;
  }
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/display/info");
  EXPECT_FALSE(requests[0].body);
  EXPECT_EQ(requests[1].body, R"({"key":"enter","duration":100})");
  EXPECT_EQ(requests[2].target, "/system/minimize");
  EXPECT_FALSE(requests[2].body);
  EXPECT_EQ(requests[3].body, "{}");
  EXPECT_EQ(requests[4].body, R"({"ontop":false})");
}

// The base URL's own path, query and fragment are dropped: "/status" lands directly under the
// host. In the app id the slash, space and question mark are escaped, so they cannot split the
// path or begin a query.
TEST_F(ApiClient, ResolvesEndpointsAgainstTheBaseURLAndEncodesTheAppId) {
  auto client = client_for(stub.url() + "/api/v1?x=1#frag");
  EXPECT_EQ(client._get_url("/status"), stub.url() + "/status");
  run_coro(io, client.check_connection());
  // The lookup ends in an error answer, but the request has been recorded by then, and its target
  // is what counts here.
  EXPECT_THROW(run_coro(io, client.get_app_status("a/b c?d")), APIResponseError);
  auto requests = stub.state().requests();
  EXPECT_EQ(requests.at(0).target, "/status");
  EXPECT_EQ(requests.at(1).target, "/app/status/a%2Fb%20c%3Fd");
}

// Only a JSON object under a JSON media type comes back as it is; letter case and parameters such
// as charset do not matter. Other text, an answer without a type, and even a valid JSON array are
// wrapped as {"text": ...}, so callers receive an object in each of these cases.
TEST_F(ApiClient, DecodesByMediaType) {
  auto client = client_for(stub.url());
  script("/a", 200, "application/json; charset=utf-8", R"({"a":1})");
  script("/b", 200, "text/plain", "hello");
  script("/c", 200, std::nullopt, "raw");
  script("/d", 200, "Application/JSON", R"({"d":true})");
  script("/e", 200, "application/json", "[1,2]");
  EXPECT_EQ(get(client, "/a").dump(), R"({"a":1})");
  EXPECT_EQ(get(client, "/b").dump(), R"({"text":"hello"})");
  EXPECT_EQ(get(client, "/c").dump(), R"({"text":"raw"})");
  EXPECT_EQ(get(client, "/d").dump(), R"({"d":true})");
  EXPECT_EQ(get(client, "/e").dump(), R"({"text":"[1,2]"})");
}

// The bad byte follows the seven bytes {"a":"x, which puts it at position 7 counted from zero. It
// is replaced by U+FFFD (EF BF BD), and the result is returned as text beside the decoding error
// instead of being thrown.
TEST_F(ApiClient, InvalidUtf8DeclaredAsJsonDegradesWithTwoWarnings) {
  auto client = client_for(stub.url());
  script("/bad", 200, "application/json", "{\"a\":\"x\xff\"}");
  testing::internal::CaptureStderr();
  json answer = get(client, "/bad");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer["text"], "{\"a\":\"x\xEF\xBF\xBD\"}");
  EXPECT_EQ(answer["json_parse_error"],
            "'utf-8' codec can't decode byte 0xff in position 7: invalid utf-8 sequence");
  EXPECT_NE(log.find("WARNING  SimulatorAPIClient: JSON response contains invalid UTF-8, attempting to clean"),
            std::string::npos);
  EXPECT_NE(log.find("WARNING  SimulatorAPIClient: UTF-8 decode error, attempting to clean response"),
            std::string::npos);
}

// Error statuses become APIResponseError, while undecodable, late and dropped answers become
// APIConnectionError. The 6 s delay against the 2000 ms limit makes "/slow" time out well before
// its answer is due.
TEST_F(ApiClient, ErrorStatusesAndFailuresMapToTheErrorKinds) {
  auto client = client_for(stub.url(), 2000);
  script("/404", 404, "application/json", R"({"success":false,"message":"Nope"})");
  script("/500", 500, "text/plain", "boom");
  script("/notjson", 200, "application/json", "not json");
  script("/overflow", 200, "application/json", R"({"a":4E444444})");  // found by fuzzing
  script("/slow", 200, "application/json", "{}", 6s);
  script("/drop", 200, "application/json", "{}", {}, true);

  // The message of a JSON error body takes precedence over the reason phrase; the plain text body
  // of "/500" has none, so the phrase is used there.
  try {
    get(client, "/404");
    FAIL();
  } catch (const APIResponseError& e) {
    EXPECT_EQ(e.message(), "Nope");
    EXPECT_EQ(e.status_code, 404);
    EXPECT_EQ(e.response_data->dump(), R"({"success":false,"message":"Nope"})");
  }
  try {
    get(client, "/500");
    FAIL();
  } catch (const APIResponseError& e) {
    EXPECT_EQ(format_error_for_response(std::current_exception()), "API Error (500): Internal Server Error");
    EXPECT_EQ(e.response_data->dump(), R"({"text":"boom"})");
  }
  struct Case {
    std::string path;
    std::string message_prefix;
    std::string tool_text_prefix;
  };
  // For each path, the start of the exception's own message and of the text made from it for the
  // tool's caller. Prefixes suffice, as the ends may carry details of the parser or the system.
  const Case cases[] = {
      {"/notjson", "Unexpected error communicating with Kavro Simulator API: JSON decode error",
       "Connection Error: Unexpected error communicating"},
      {"/overflow", "Unexpected error communicating with Kavro Simulator API: JSON decode error: "
                    "[json.exception.out_of_range.406] number overflow",
       "Connection Error: Unexpected error communicating"},
      {"/slow", "Connection to Kavro Simulator API timed out: ", "Timeout Error: Connection to Kavro Simulator timed out."},
      {"/drop", "Unable to connect to Kavro Simulator API: Server disconnected",
       "Connection Error: Unable to connect to Kavro Simulator API: Server disconnected"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    auto failure = failure_of(client, c.path);
    try {
      // Rethrowing lets the handlers sort the failure by type; the catch-all reports a wrong type
      // with its path and lets the remaining cases run.
      std::rethrow_exception(failure);
    } catch (const APIConnectionError& e) {
      EXPECT_EQ(e.message().rfind(c.message_prefix, 0), 0u) << e.message();
      EXPECT_TRUE(e.original_error);
    } catch (...) {
      ADD_FAILURE() << c.path << ": " << error_text(std::current_exception());
    }
    EXPECT_EQ(format_error_for_response(failure).rfind(c.tool_text_prefix, 0), 0u)
        << format_error_for_response(failure);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR    SimulatorAPIClient: Unexpected API error"), std::string::npos);
  EXPECT_NE(log.find("ERROR    SimulatorAPIClient: API timeout error"), std::string::npos);
  EXPECT_NE(log.find("ERROR    SimulatorAPIClient: API connection error"), std::string::npos);
  // The client stays usable after every failure.
  EXPECT_EQ(get(client, "/display/info")["display"]["orientation"], "landscape");
}

// An answer over the size limit is refused, and the client stays usable.
TEST_F(ApiClient, AnOversizedAnswerIsRefused) {
  auto client = client_for(stub.url(), 2000);
  // 16,777,217 bytes, one more than 16 MiB. Spaces alone are not valid JSON either, so the
  // expected message also shows that the size is judged before the body is parsed.
  script("/huge", 200, "application/json", std::string(16 * 1024 * 1024 + 1, ' '));
  testing::internal::CaptureStderr();
  const auto failure = failure_of(client, "/huge");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_text(failure).rfind("Unexpected error communicating with Kavro Simulator API: Response body exceeds", 0), 0u)
      << error_text(failure);
  EXPECT_EQ(format_error_for_response(failure).rfind("Connection Error: Unexpected error", 0), 0u);
  EXPECT_EQ(get(client, "/display/info")["display"]["orientation"], "landscape");
}

// The port is noted before the stub stops, so the client dials one where nothing listens any
// longer. The user's text is the general advice, while the exception itself keeps the host.
TEST_F(ApiClient, RefusedConnectionGivesTheConnectionText) {
  unsigned short port = stub.port();
  stub.stop();
  auto client = client_for("http://127.0.0.1:" + std::to_string(port));
  testing::internal::CaptureStderr();
  auto failure = failure_of(client, "/status");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(format_error_for_response(failure),
            "Connection Error: Unable to connect to Kavro Simulator. Please ensure the simulator is "
            "running and accessible at the configured URL.");
  EXPECT_EQ(error_text(failure).rfind("Unable to connect to Kavro Simulator API: Cannot connect to host 127.0.0.1:", 0), 0u)
      << error_text(failure);
}

TEST_F(ApiClient, SessionsAreScopedCountedAndClosedOnce) {
  auto client = client_for(stub.url());
  // The session lines counted below appear only at DEBUG. The level belongs to the shared
  // LoggerManager, so it is put back to INFO before the expectations.
  LoggerManager::instance().set_default_level("DEBUG");
  testing::internal::CaptureStderr();
  {
    // Scopes overlap: the first opens the session, the inner one joins it, and only the end of the
    // last one closes it. `held` keeps hold of the session, so its state can be checked after the
    // inner scope ends.
    auto outer = client.scoped();
    auto held = client.session;
    {
      auto inner = client.scoped();
    }
    EXPECT_FALSE(held->closed);  // an overlapping call's exit leaves the session open
  }
  EXPECT_TRUE(client.session->closed);
  // Closing again must be harmless and silent; the single "HTTP session closed" line counted below
  // proves it.
  client.close();
  client.close();
  std::string log = testing::internal::GetCapturedStderr();
  LoggerManager::instance().set_default_level("INFO");
  // Counts occurrences by searching again from one past each hit.
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("HTTP session created"), 1u);
  EXPECT_EQ(count("HTTP session closed"), 1u);
}

// Three requests in one scope share a single connection, which lies idle in the pool between them.
// Leaving the scope empties the pool and closes the connection.
TEST_F(ApiClient, ASessionReusesItsConnectionsAndClosesThemWithIt) {
  auto client = client_for(stub.url());
  {
    auto scope = client.scoped();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run_coro(io, client.set_scale(0.5))["scale"], 0.5);
    EXPECT_EQ(stub.connections_accepted(), 1);
    EXPECT_EQ(client.session->pool.idle_count(), 1u);
  }
  EXPECT_EQ(client.session->pool.idle_count(), 0u);
  // The stub learns of the close through its socket, possibly a moment later, hence the wait
  // instead of a direct comparison.
  EXPECT_TRUE(test::wait_until([&] { return stub.connections_open() == 0; }));
  {
    auto scope = client.scoped();
    run_coro(io, client.set_scale(0.5));
  }
  EXPECT_EQ(stub.connections_accepted(), 2);  // the next session connects afresh
}

// What peers put in their status line and header is kept as sent, and logged when it arrives.
TEST(ApiClientAnswers, ReasonPhrasesAsSentAndTheResponseLoggedBeforeItsBody) {
  boost::asio::io_context io;
  // An empty reason phrase stays empty, even for 404, where a standard phrase exists; nothing is
  // filled in. The heads are written raw so that the exact status line reaches the client.
  const struct {
    std::string head;
    std::string text;
  } cases[] = {
      {"HTTP/1.1 450 \r\nContent-Length: 0\r\n\r\n", "API Error (450): "},
      {"HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n", "API Error (404): "},
      {"HTTP/1.1 404 Gone Away\r\nContent-Length: 0\r\n\r\n", "API Error (404): Gone Away"},
  };
  for (const auto& c : cases) {
    test::RawServer server([&](int fd) { test::RawServer::write_all(fd, c.head); });
    SimulatorAPIClient client(SimulatorConfig::make(server.url(), 5000));
    testing::internal::CaptureStderr();
    std::exception_ptr failure;
    try {
      run_coro(io, client._make_request("GET", "/status"));
    } catch (...) {
      failure = std::current_exception();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(format_error_for_response(failure), c.text);
  }
  // A body cut short: the answer's arrival is in the log before the failure.
  test::RawServer cut([](int fd) {
    // The header promises 100 bytes but only the four bytes {"a" follow before the shutdown, so
    // the client fails in the middle of the body.
    test::RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\"");
    test::RawServer::shut_down(fd);
  });
  auto& log = get_logger("SimulatorAPIClient");
  // The response line is logged at DEBUG. The logger outlives this test, so its former threshold
  // is restored once the output has been captured.
  const Level before = log.threshold();
  log.set_threshold(Level::Debug);
  SimulatorAPIClient client(SimulatorConfig::make(cut.url(), 5000));
  testing::internal::CaptureStderr();
  EXPECT_THROW(run_coro(io, client._make_request("GET", "/status")), APIConnectionError);
  const std::string text = testing::internal::GetCapturedStderr();
  log.set_threshold(before);
  const auto response = text.find("DEBUG    SimulatorAPIClient: API Response: 200 " + cut.url() + "/status\n");
  EXPECT_NE(response, std::string::npos) << text;
  EXPECT_LT(response, text.find("ERROR    SimulatorAPIClient: API connection error")) << text;
}

// Any time-out above zero is valid: one too large for the clock is no limit, not an instant one.
TEST_F(ApiClient, AHugeTimeOutSaturates) {
  // 10^13 ms is 10^19 ns, more than the roughly 9.2 x 10^18 a signed 64-bit count can hold.
  // Unchecked, the sum could wrap into the past and end the request at once.
  auto client = client_for(stub.url(), 10000000000000LL);
  EXPECT_EQ(get(client, "/display/info")["display"]["orientation"], "landscape");
}

// Covers a close that the header announces and one that comes unannounced after an answer that
// seemed reusable. In both, the next request must go out on a new connection without an error.
TEST(ApiClientPool, ConnectionsThePeerEndsAreNotReused) {
  boost::asio::io_context io;
  // Raised by the server's handler while the test polls it, hence atomic.
  std::atomic<int> served{0};
  // Every answer says "Connection: close", or keeps the connection alive and closes it anyway.
  for (const bool announced : {true, false}) {
    served = 0;
    test::RawServer server([&](int fd) {
      test::RawServer::write_all(fd, std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
                                         (announced ? "Connection: close\r\n" : "") +
                                         "Content-Length: 12\r\n\r\n{\"ok\": true}");
      test::RawServer::shut_down(fd);
      ++served;
    });
    SimulatorAPIClient client(SimulatorConfig::make(server.url(), 5000));
    auto scope = client.scoped();
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(run_coro(io, client._make_request("GET", "/status"))["ok"], true) << announced;
      // Waits until the handler has shut this connection down, so the next request really meets an
      // ended connection rather than racing with the close.
      ASSERT_TRUE(test::wait_until([&] { return served == i; }));
    }
  }
}

// The base URL changes at once, but the time-out is fixed when a session is created: the open one
// stays at 5000 and the next has 1234. The unknown key "other" is passed to show that it does no
// harm.
TEST_F(ApiClient, UpdateConfigAppliesToLaterRequestsAndSessions) {
  auto client = client_for("http://127.0.0.1:1");
  client._ensure_session();
  client.update_config({{"base_url", stub.url()}, {"timeout", 1234}, {"other", 1}});
  EXPECT_EQ(client.get_base_url(), stub.url());
  EXPECT_EQ(client.session->timeout_ms, 5000);  // the open session keeps its limit
  client.close();
  client._ensure_session();
  EXPECT_EQ(client.session->timeout_ms, 1234);
  EXPECT_TRUE(run_coro(io, client.test_connection()));
}

// Missing list members get defaults, and totals are taken from the answer rather than counted: one
// key still gives totalKeys 0, and three apps give 7.
TEST_F(ApiClient, ListAndRecordOperations) {
  auto client = client_for(stub.url());
  script("/remote/keys", 200, "application/json", "{}");
  json keys = run_coro(io, client.get_remote_keys());
  EXPECT_EQ(keys.dump(), R"({"keys":[],"totalKeys":0})");
  script("/remote/keys", 200, "application/json",
         R"({"keys":[{"name":"power","id":"KEY_POWER","code":409,"description":"Power"}]})");
  keys = run_coro(io, client.get_remote_keys());
  EXPECT_EQ(keys["totalKeys"], 0);
  EXPECT_EQ(keys["keys"][0]["name"], "power");
  script("/app/list", 200, "application/json",
         R"({"apps":[{"id":"a.b.c","name":"n","version":"1","type":"wgt","path":"/p"},)"
         R"({"id":"a.b.d","name":"n","version":"1","type":"wgt","path":"/p","installDate":"x"},)"
         R"({"id":"a.b.e","name":"n","version":"1","type":"wgt","path":"/p","install_date":null}],"totalApps":7})");
  auto [apps, total] = run_coro(io, client.list_apps());
  ASSERT_EQ(apps.size(), 3u);
  // Only an absent install_date becomes "Unknown". The second app's "installDate" is not
  // recognised and so counts as absent, while the third's explicit null is kept as no value.
  EXPECT_EQ(apps[0].install_date, "Unknown");
  EXPECT_EQ(apps[1].install_date, "Unknown");
  EXPECT_FALSE(apps[2].install_date);
  EXPECT_EQ(total, 7);
  // A success without its "app" member is a lookup failure, whose text is the quoted member name.
  script("/app/status/x.y.z", 200, "application/json", R"({"success":true})");
  try {
    run_coro(io, client.get_app_status("x.y.z"));
    FAIL();
  } catch (const LookupError& e) {
    EXPECT_EQ(format_error_for_response(std::current_exception()), "Unexpected Error: 'app'");
  }
  // The plain text decodes to {"text":"up"}, which is no valid status record. check_connection
  // passes the error on, whereas wait_for_connection turns it into false.
  script("/status", 200, "text/plain", "up");
  EXPECT_THROW(run_coro(io, client.check_connection()), ValueError);
  EXPECT_FALSE(run_coro(io, client.wait_for_connection(0)));
}

// Members must have the exact name, type and spelling: snake_case names, "Landscape", a code given
// as a string and a numeric path are all refused. The one leniency shown is the integer 1 for the
// scale, which is read as 1.0.
TEST(Records, StrictMemberTypes) {
  const json good_remote = json::parse(
      R"({"currentType":0,"currentTypeName":"Basic","currentTypeKey":"basic","visible":true,"supportedTypes":[{"name":"B","key":"basic","description":"d"}]})");
  EXPECT_EQ(RemoteControlInfo::from_json(good_remote).current_type_key, "basic");
  EXPECT_THROW(RemoteControlInfo::from_json(json::parse(
                   R"({"current_type":0,"current_type_name":"B","current_type_key":"b","visible":true,"supported_types":[]})")),
               ValueError);
  const json display = json::parse(
      R"({"orientation":"landscape","scale":1,"resolution":"any","fullscreen":false,"device":{}})");
  EXPECT_EQ(DisplayInfo::from_json(display).scale, 1.0);
  json capital = display;
  capital["orientation"] = "Landscape";
  EXPECT_THROW(DisplayInfo::from_json(capital), ValueError);
  json no_device = display;
  no_device.erase("device");
  EXPECT_THROW(DisplayInfo::from_json(no_device), ValueError);
  EXPECT_THROW(RemoteKey::from_json(json::parse(R"({"name":"p","id":"i","code":"409","description":"d"})")),
               ValueError);
  EXPECT_THROW(AppInfo::from_json(json::parse(R"({"id":"a","name":"n","version":"1","type":"t","path":7})")),
               ValueError);
  EXPECT_THROW(SimulatorStatus::from_json(json::array()), ValueError);
}

}  // namespace
}  // namespace kavro
