// The Streamable HTTP transport of the generic MCP layer, with two fake tools, spoken to over
// real loopback sockets: sessions, event streams, cancellation and the requests it refuses.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "mcp/streamable_http/admission.hpp"
#include "mcp/streamable_http/transport.hpp"
#include "support/wait.hpp"

namespace kavro::mcp {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Status 0 means that no whole answer could be read: read_answer returns a default Answer on a
// read error. A failed read therefore shows up in a test as a wrong status, not as an exception.
struct Answer {
  unsigned status = 0;
  std::string content_type, session, body;
};

// The server runs on its own thread through io, while the test body talks to it with blocking
// sockets from the test thread. Those sockets belong to client_io, which needs running only for
// the asynchronous reads in read_all. What both threads touch while a test runs, sleeping and
// cancelled, is atomic.
class HttpTransport : public ::testing::Test {
 protected:
  // Short limits, so that tests of them run fast.
  static HttpOptions quick_limits() {
    // The waits are far apart from the 5 s bounds used in the tests, so that a slow machine does
    // not turn a limit that works into a failure.
    HttpOptions options;
    options.limits.request = 300ms;
    options.limits.idle = 2s;
    options.limits.first_byte = 1s;
    // Two tests fill this limit with loops that count to 4 on their own. Changing the number here
    // means changing those loops too, or they no longer reach the limit or run past it.
    options.limits.connections_per_client = 4;
    return options;
  }
  // "echo" answers at once; "sleep" reports progress, then answers after arguments.ms.
  void start(HttpOptions options = quick_limits()) {
    // The list names one tool, yet the call handler below does not consult it. "sleep" and
    // "needs_views" can be called without being listed, and a name without a branch of its own is
    // echoed.
    server.on_list_tools([](const json&) { return json::array({{{"name", "echo"}}}); });
    server.on_call_tool([this](const std::string& name, const json& args, CallContext& ctx) -> asio::awaitable<ToolCallResult> {
      // The thrown object holds what the client would have had to declare. The transport answers
      // it with status 400 and code -32021, and puts the object under requiredCapabilities in the
      // error's data.
      if (name == "needs_views") throw MissingClientCapability(json{{"extensions", {{"x/views", json::object()}}}});
      if (name == "sleep") {
        // The count goes up once the handler has been entered, so a test that sees sleeping == 1
        // knows that its call is in progress and can be cancelled.
        ++sleeping;
        // Progress is reported whether or not the request carried a progressToken. Whether the
        // client sees it is decided outside this handler: the tests expect progress events where a
        // token was sent.
        ctx.report_progress(1, 2, "half");
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(args.value("ms", 10)));
        try {
          // With use_awaitable a cancelled wait throws out of co_await, so the catch block below
          // is where a cancelled call ends up.
          co_await timer.async_wait(asio::use_awaitable);
        } catch (...) {
          // Cancelled goes up before sleeping goes down. A test that waits for sleeping == 0 and
          // then reads cancelled therefore finds this call already counted; the other order would
          // let it read the old number. The rethrow keeps a cancelled call from going on to
          // co_return a result.
          ++cancelled;
          --sleeping;
          throw;
        }
        --sleeping;
        ctx.report_progress(2, 2);
      }
      // The answer repeats the name and the arguments, so a test can check both in one string:
      // echo called with {"a":1} gives the text echo:{"a":1}.
      co_return json::array({{{"type", "text"}, {"text", name + ":" + args.dump()}}});
    });
    // The URL is asked for before serve() is started and before a thread runs io, so the port must
    // be settled once the server is constructed.
    http = std::make_unique<HttpServer>(io.get_executor(), server, options);
    const std::string url = http->url();
    // The port is whatever follows the last colon. stoi stops at the first character that is not a
    // digit, so a URL ending in ":5000/mcp" gives 5000.
    port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
    // The accept loop is queued before the thread starts. An io_context without work returns from
    // run() at once, so starting the thread first could leave nobody to serve the tests. Port is
    // written before the thread exists as well, which is why it need not be atomic.
    asio::co_spawn(io, http->serve(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~HttpTransport() override {
    asio::post(io, [this] { http->stop(); });
    io.stop();
    // Joining here, before the members are destroyed, makes sure that the server thread no longer
    // runs a handler that uses them. The joinable() check covers a fixture whose start() never got
    // as far as the thread.
    if (thread.joinable()) thread.join();
  }

  tcp::socket connect() {
    // The connect blocks and throws if it fails. It can return before the server has accepted the
    // connection, since the system completes it from the listen queue.
    tcp::socket socket(client_io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
  }
  // Blocks until one whole response is in. The parser removes chunked framing, so an event stream
  // arrives in body as its plain events joined together. The buffer is local, and bytes read past
  // the response go with it, so a connection that carries several answers has to be read with
  // read_all instead.
  static Answer read_answer(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    boost::system::error_code ec;
    http::read(socket, buffer, response, ec);
    if (ec) return {};
    return {static_cast<unsigned>(response.result_int()), std::string(response[http::field::content_type]),
            std::string(response["Mcp-Session-Id"]), response.body()};
  }
  // Extra headers go in just before Content-Length, so each one passed in must end with its own
  // \r\n. Host carries the real port because the server compares it with its own. An empty body
  // still gets "Content-Length: 0", which is what the DELETE requests send.
  std::string request_text(const std::string& method, const std::string& body, const std::string& headers) const {
    return method + " /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // A new connection is opened for each request and closed on return. Tests that pass a session id
  // from one call to the next thus also show that a session is not tied to a connection.
  Answer send(const std::string& raw) {
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer(raw));
    return read_answer(socket);
  }
  Answer post(const std::string& body, const std::string& headers = "") { return send(request_text("POST", body, headers)); }
  // Every byte the server sends on one connection after `raw`, and whether it closed the
  // connection within `wait`.
  struct Raw {
    std::string bytes;
    bool closed = false;
    // The status code starts after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 405 ..." gives
    // "405"; an HTTP/1.0 status line has the same layout. At least nine bytes must have arrived,
    // as substr throws when its start lies past the end.
    std::string status() const { return bytes.substr(9, 3); }
    std::size_t answers() const {
      std::size_t n = 0;
      for (auto at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1))
        if (at == 0 || bytes[at - 1] == '\n') ++n;
      return n;
    }
  };
  Raw exchange(const std::string& raw, std::chrono::milliseconds wait = 5s) { return read_all(connect(), raw, wait); }
  // Takes the socket by value, so the connection is over when this returns. An empty `raw` sends
  // nothing and just listens, which is how the silent connections are watched.
  Raw read_all(tcp::socket socket, const std::string& raw, std::chrono::milliseconds wait = 5s) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(raw), ec);  // the server may stop reading early
    Raw got;
    std::array<char, 4096> chunk;
    // The read handler starts the next read through this same function, hence a std::function that
    // can refer to itself. It captures socket, chunk and got by reference, so no read may still be
    // pending when this method returns.
    std::function<void()> more = [&] {
      socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code e, std::size_t n) {
        got.bytes.append(chunk.data(), n);
        // Any error ends the reading and counts as closed, a reset as much as a regular end of
        // stream.
        if (e) {
          got.closed = true;
          return;
        }
        more();
      });
    };
    more();
    // An io_context that has run out of work stays stopped, and run_for would return at once on a
    // second use without the restart. run_for ends early when the server closes, because then no
    // further read is queued; otherwise it ends when `wait` is over.
    client_io.restart();
    client_io.run_for(wait);
    // Saved before our own close: closing aborts a read that is still waiting, and its handler
    // then sets got.closed as well. Without the copy a connection that the server kept open would
    // be reported as closed by it.
    const bool closed = got.closed;
    socket.close(ec);  // ends a read still waiting, before `got` goes
    // Runs the aborted read's handler while the locals that it refers to still exist.
    client_io.restart();
    client_io.run();
    got.closed = closed;
    return got;
  }
  // Returns the bare id; callers build the header line around it. The checks are EXPECT because
  // googletest's ASSERT macros return without a value and cannot stand in a function that returns
  // a string.
  std::string open_session(const std::string& version = "2025-06-18") {
    Answer a = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + version + R"("}})");
    EXPECT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(a.session.size(), 32u);
    return a.session;
  }

  // Members are destroyed in reverse order, so http goes before the server it was given, and both
  // go before the io_context whose executor they received. The 1 is a concurrency hint: one thread
  // runs this context.
  asio::io_context io{1};
  asio::io_context client_io;
  Server server{io.get_executor(), {"demo", "9.9"}};
  std::unique_ptr<HttpServer> http;
  std::thread thread;
  unsigned short port = 0;
  std::atomic<int> sleeping{0}, cancelled{0};
};

// A request for the echo tool with id 2. The expected answers in the session test spell out that
// id and the argument, so they change together with this text.
const std::string kCall = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})";

// Follows one session from initialize to DELETE. The notification has no id and so gets 202, not a
// result. The batch is tried on two sessions: the 2025-06-18 one refuses it whole with a single
// error that has no id, while the 2025-03-26 one returns an array with both answers in request
// order.
TEST_F(HttpTransport, SessionsCarryCallsAndEndWithDelete) {
  start();
  const std::string session = open_session();
  const std::string with_session = "Mcp-Session-Id: " + session + "\r\n";
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", with_session).status, 202u);
  Answer call = post(kCall, with_session + "MCP-Protocol-Version: 2025-06-18\r\n");
  EXPECT_EQ(call.status, 200u);
  // Any revision the server speaks may stand in the header; the session keeps its own.
  EXPECT_EQ(post(kCall, with_session + "MCP-Protocol-Version: 2025-11-25\r\n").status, 200u);
  EXPECT_EQ(call.content_type, "application/json");
  EXPECT_EQ(call.body, R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"echo:{\"a\":1}"}]}})");
  // A second client's session is its own.
  EXPECT_NE(open_session(), session);
  // Batches belong to 2025-03-26 sessions only.
  const std::string batch = "[" + kCall + "," + R"({"jsonrpc":"2.0","id":3,"method":"ping"})" + "]";
  EXPECT_EQ(post(batch, with_session).body, R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})");
  const std::string old = "Mcp-Session-Id: " + open_session("2025-03-26") + "\r\n";
  EXPECT_EQ(post(batch, old).body, R"([{"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"echo:{\"a\":1}"}]}},{"jsonrpc":"2.0","id":3,"result":{}}])");

  // Ending a session forgets its id: a later call with it and a second DELETE both get 404.
  EXPECT_EQ(send(request_text("DELETE", "", with_session)).status, 204u);
  EXPECT_EQ(post(kCall, with_session).status, 404u);
  EXPECT_EQ(send(request_text("DELETE", "", with_session)).status, 404u);
}

TEST_F(HttpTransport, AProgressTokenGetsAnEventStreamEndingWithTheAnswer) {
  start();
  const std::string session = "Mcp-Session-Id: " + open_session() + "\r\n";
  // The progressToken in _meta is what turns the answer into a stream; a call without it in the
  // session test comes back as application/json.
  Answer a = post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":20},"_meta":{"progressToken":"p"}}})", session);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.content_type, "text/event-stream");
  // The exact text fixes the order, both progress reports before the result, and the blank line
  // that ends each event. The second report was made without a message, and the member is left out
  // instead of being sent empty.
  EXPECT_EQ(a.body,
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progressToken\":\"p\",\"progress\":1,\"total\":2,\"message\":\"half\"}}\n\n"
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progressToken\":\"p\",\"progress\":2,\"total\":2}}\n\n"
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"sleep:{\\\"ms\\\":20}\"}]}}\n\n");
}

TEST_F(HttpTransport, TheHandshakeFreeRevisionNeedsNoSession) {
  start();
  // A fragment without outer braces, to be spliced into params; the callers add the closing
  // braces. The request states its revision twice, here and in the MCP-Protocol-Version header.
  const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  Answer a = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + meta + "}}",
                  "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/list\r\n");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.session, "");
  EXPECT_EQ(json::parse(a.body)["result"]["resultType"], "complete");
  // Headers that disagree with the body are refused, naming the request.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + meta + "}}",
                 "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\n").body,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32020,"message":"Header mismatch: Mcp-Method differs from the request's method"}})");
  // A handshake revision named in _meta is no way around the session, as over stdio.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})").body,
            R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: Mcp-Session-Id header is required"}})");
  // A revision the server does not speak: 400 and the list of those it does.
  Answer old = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})");
  // Only the status and the code are checked here, so the list of revisions can grow without
  // touching this test.
  EXPECT_EQ(old.status, 400u);
  EXPECT_EQ(json::parse(old.body)["error"]["code"], -32022);
}

// What the handshake-free revision refuses before a request is read on, and how: a _meta without
// its revision, a standard header missing or disagreeing with the body (Mcp-Name decoded from
// its Base64 form, and compared with what it mirrors); a method it does not have; a capability
// the request's client did not declare.
TEST_F(HttpTransport, TheHandshakeFreeRevisionRefusesWhatItMust) {
  start();
  const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  const std::string headers = "MCP-Protocol-Version: 2026-07-28\r\n";
  // Builds a tools/call whose params.name is the given name. That is the value which the Mcp-Name
  // header must mirror, so the cases below vary the header against it.
  const auto call = [&](const std::string& name) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":{},)" + meta + "}}";
  };
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + meta + "}}";
  // Each row differs from an accepted request in about one point. Header names match in any case
  // and spaces around a value are dropped ("mcp-method:  tools/list " passes), but the value
  // itself is case-sensitive ("TOOLS/LIST" does not). An Mcp-Name in Base64 form passes when it
  // stands for the body's name, and one with a `*` among its characters counts as differing. ping
  // and initialize get 404 here although the other revisions have them.
  const struct {
    std::string body, headers;
    unsigned status;
    int code;  // 0: a result
    const char* message;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})", headers + "Mcp-Method: tools/list\r\n", 400, -32602,
       "Invalid params: _meta lacks io.modelcontextprotocol/protocolVersion"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       headers + "Mcp-Method: tools/list\r\n", 400, -32602, "Invalid params: _meta lacks io.modelcontextprotocol/clientCapabilities"},
      {list, "Mcp-Method: tools/list\r\n", 400, -32020, "Header mismatch: MCP-Protocol-Version is missing"},
      {list, headers, 400, -32020, "Header mismatch: Mcp-Method is missing"},
      {list, headers + "Mcp-Method: TOOLS/LIST\r\n", 400, -32020, "Header mismatch: Mcp-Method differs from the request's method"},
      {list, headers + "mcp-method:  tools/list \r\n", 200, 0, nullptr},
      {call("echo"), headers + "Mcp-Method: tools/call\r\n", 400, -32020, "Header mismatch: Mcp-Name is missing"},
      {call("echo"), headers + "Mcp-Method: tools/call\r\nMcp-Name: other\r\n", 400, -32020,
       "Header mismatch: Mcp-Name differs from the request's params.name"},
      {call("echo"), headers + "Mcp-Method: tools/call\r\nMcp-Name: =?base64?ZWNobw==?=\r\n", 200, 0, nullptr},
      {call("echo"), headers + "Mcp-Method: tools/call\r\nMcp-Name: =?base64?ZWNo*w==?=\r\n", 400, -32020,
       "Header mismatch: Mcp-Name differs from the request's params.name"},
      {call("needs_views"), headers + "Mcp-Method: tools/call\r\nMcp-Name: needs_views\r\n", 400, -32021,
       "Missing required client capability"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)" + meta + "}}", headers + "Mcp-Method: ping\r\n", 404, -32601,
       "Method not found"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)" + meta + "}}", headers + "Mcp-Method: initialize\r\n", 404,
       -32601, "Method not found"},
  };
  for (const auto& c : cases) {
    const Answer a = post(c.body, c.headers);
    const std::string where = c.headers + c.body;
    EXPECT_EQ(a.status, c.status) << where;
    // The last argument turns off exceptions: a body that is not JSON gives a discarded value, for
    // which contains() is false, so an expected result that fails to parse is reported with its
    // case.
    const json answer = json::parse(a.body, nullptr, false);
    // Rows that expect a result have a null message, so the loop must move on before the
    // comparisons below read it.
    if (c.code == 0) {
      EXPECT_TRUE(answer.contains("result")) << where << "\n" << a.body;
      continue;
    }
    // Even a request refused for its headers is answered under its own id, so the body has been
    // parsed by then.
    EXPECT_EQ(answer["id"], 1) << where;
    EXPECT_EQ(answer["error"]["code"], c.code) << where;
    EXPECT_EQ(answer["error"]["message"], c.message) << where;
  }
  // The table compares code and message only. This repeats the same refusal to look at the error's
  // data, which must hold exactly what the tool handler threw.
  const Answer missing = post(call("needs_views"), headers + "Mcp-Method: tools/call\r\nMcp-Name: needs_views\r\n");
  EXPECT_EQ(json::parse(missing.body)["error"]["data"], json::parse(R"({"requiredCapabilities":{"extensions":{"x/views":{}}}})"));
}

TEST_F(HttpTransport, CancellingOrLeavingEndsTheCall) {
  start();
  const std::string session = "Mcp-Session-Id: " + open_session() + "\r\n";
  // notifications/cancelled from another request: the call ends unanswered (202, no body).
  tcp::socket waiting = connect();
  asio::write(waiting, asio::buffer(request_text(
      "POST", R"({"jsonrpc":"2.0","id":"s1","method":"tools/call","params":{"name":"sleep","arguments":{"ms":60000}}})", session)));
  // Cancelling before the call has begun would find no such call, so the test first waits for the
  // handler to be entered. It is an ASSERT because the read further down could otherwise block for
  // the tool's full minute.
  ASSERT_TRUE(test::wait_until([&] { return sleeping == 1; }, 5s));
  // This 202 answers the notification itself. The cancelled call gets its own 202 on the other
  // connection, read next.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s1"}})", session).status, 202u);
  Answer unanswered = read_answer(waiting);
  EXPECT_EQ(unanswered.status, 202u);
  EXPECT_EQ(unanswered.body, "");
  EXPECT_EQ(cancelled, 1);
  // A client that drops its connection ends its call too, streamed or not.
  for (const char* meta : {"", R"(,"_meta":{"progressToken":1})"}) {
    tcp::socket leaving = connect();
    asio::write(leaving, asio::buffer(request_text(
        "POST", R"({"jsonrpc":"2.0","id":"s2","method":"tools/call","params":{"name":"sleep","arguments":{"ms":60000})" + std::string(meta) + "}}", session)));
    ASSERT_TRUE(test::wait_until([&] { return sleeping == 1; }, 5s));
    leaving.close();
    // Besides checking this round, the wait brings the count back to 0, so that sleeping == 1 in
    // the next round can only mean the new call.
    EXPECT_TRUE(test::wait_until([&] { return sleeping == 0; }, 5s)) << meta;
  }
  // One call cancelled by notification and two by leaving. The count is complete here because the
  // handler raises cancelled before it lowers sleeping.
  EXPECT_EQ(cancelled, 3);
}

TEST_F(HttpTransport, AClientWaitingToSendItsBodyIsAskedForIt) {
  start();
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  const std::string text = request_text("POST", body, "Expect: 100-continue\r\n");
  tcp::socket socket = connect();
  // Sends the head alone, cut off where the body starts. If the server just waited for the body,
  // both sides would be waiting for each other.
  asio::write(socket, asio::buffer(text.substr(0, text.size() - body.size())));
  // 25 is the length of the interim answer with its two line ends. Reading exactly that many bytes
  // leaves the final answer untouched for read_answer, which would otherwise take the interim one
  // for the response.
  std::string interim(25, '\0');
  asio::read(socket, asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(socket, asio::buffer(body));
  EXPECT_EQ(read_answer(socket).status, 200u);
}

TEST_F(HttpTransport, HostileRequestsAreRefused) {
  HttpOptions options;
  options.bearer_token.emplace("s3cret-token");
  // Must come before `host` and the requests are built, since the port is 0 until the server has
  // started.
  start(options);
  const std::string token = "Authorization: Bearer s3cret-token\r\n";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string raw;
    unsigned status;
  };
  const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  // The common header lines without a request line or the closing blank line, so each case can add
  // headers of its own. The case with two Host lines puts an equal one in front: the repetition
  // alone is refused.
  const std::string head = "Host: " + host + "\r\n" + token + "Content-Type: application/json\r\n";
  // 64 KiB without a line end, for places where the server has to read on until a line is
  // complete.
  const std::string endless(64 * 1024, 'x');
  // Several rows show which check comes first. A DELETE with an unknown session and an unsupported
  // revision gets 400, not 404. The oversized body declares 4194305 bytes, one more than 4 MiB,
  // and sends one, so the declared length alone is refused. With an absolute target the target's
  // host counts and Host does not: a foreign Host passes beside our own target, and our own Host
  // does not rescue a foreign target.
  const Case cases[] = {
      {"no token", request_text("POST", ping, ""), 401},
      {"wrong token", request_text("POST", ping, "Authorization: Bearer s3cret-tokeN\r\n"), 401},
      {"foreign Origin", request_text("POST", ping, token + "Origin: http://evil.example\r\n"), 403},
      {"opaque Origin", request_text("POST", ping, token + "Origin: null\r\n"), 403},
      {"wrong Host", "POST /mcp HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n" + token + "Content-Length: 0\r\n\r\n", 403},
      {"wrong Host port", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + token + "Content-Length: 0\r\n\r\n", 403},
      {"other path", "POST /other HTTP/1.1\r\nHost: " + host + "\r\n" + token + "Content-Length: 0\r\n\r\n", 404},
      {"GET", "GET /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + token + "\r\n", 405},
      {"not JSON", "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + token + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", 415},
      {"malformed JSON", request_text("POST", "{\"jsonrpc\":", token), 400},
      {"no session", request_text("POST", ping, token), 400},
      {"unknown session", request_text("POST", ping, token + "Mcp-Session-Id: 0123456789abcdef0123456789abcdef\r\n"), 404},
      {"unsupported revision header", request_text("POST", ping, token + "MCP-Protocol-Version: 1999-01-01\r\n"), 400},
      {"oversized body", "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + token + "Content-Type: application/json\r\nContent-Length: 4194305\r\n\r\n{", 413},
      {"a local page", request_text("POST", initialize, token + "Origin: http://localhost:3000\r\n"), 200},
      {"two Host lines", "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + head + "Content-Length: 0\r\n\r\n", 400},
      {"no Host", "POST /mcp HTTP/1.1\r\n" + token + "Content-Length: 0\r\n\r\n", 400},
      {"absolute target naming this listener",
       "POST http://" + host + "/mcp HTTP/1.1\r\nHost: elsewhere.example\r\n" + token +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(initialize.size()) + "\r\n\r\n" + initialize, 200},
      {"absolute target naming another host", "POST http://evil.example/mcp HTTP/1.1\r\n" + head + "Content-Length: 0\r\n\r\n", 403},
      {"DELETE naming an unsupported revision",
       request_text("DELETE", "", token + "Mcp-Session-Id: 0123456789abcdef0123456789abcdef\r\nMCP-Protocol-Version: 1999-01-01\r\n"), 400},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.raw).status, c.status) << c.what;

  // Requests whose framing cannot be trusted: refused once, and the connection closed, so that
  // nothing after them is read as a request of its own.
  const Case closing[] = {
      {"endless chunk extension", "POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n1;a=" + endless, 431},
      {"endless trailer", "POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Long: " + endless, 431},
      {"a coding other than chunked last, hiding a request",
       "POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: gzip\r\n\r\n" + request_text("POST", initialize, token), 400},
      {"a coding other than chunked last, with a length",
       "POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: gzip\r\nContent-Length: " + std::to_string(ping.size()) +
           "\r\n\r\n" + ping, 400},
      {"chunked and a length", "POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
  };
  // These use exchange because the connection has to be watched up to its end, which send does not
  // do. The request behind the gzip coding is a complete initialize with the right token, one that
  // would be accepted if it stood alone.
  for (const auto& c : closing) {
    const Raw got = exchange(c.raw);
    EXPECT_EQ(got.status(), std::to_string(c.status)) << c.what;
    EXPECT_EQ(got.answers(), 1u) << c.what << "\n" << got.bytes;
    EXPECT_TRUE(got.closed) << c.what;
  }

  // HEAD gets its head only: a kept-alive client reads the next answer next.
  const Raw pipelined = exchange("HEAD /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + token + "\r\n" +
                                 request_text("POST", initialize, token + "Connection: close\r\n"));
  ASSERT_EQ(pipelined.status(), "405") << pipelined.bytes;
  const auto end_of_head = pipelined.bytes.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos);
  // The 12 bytes right after the blank line must already be the next status line. Had the 405
  // brought a body along, that body would stand here. The second request asks for Connection:
  // close so that the exchange ends without using up its wait.
  EXPECT_EQ(pipelined.bytes.substr(end_of_head + 4, 12), "HTTP/1.1 200") << pipelined.bytes;
}

TEST_F(HttpTransport, AnHttp10ClientGetsItsStreamWithoutChunks) {
  start();
  const std::string body = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":20},"_meta":{"progressToken":"p"}}})";
  // Written by hand because request_text speaks HTTP/1.1. The session is opened over a connection
  // of its own while this text is being put together.
  const Raw got = exchange("POST /mcp HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + open_session() +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(got.status(), "200") << got.bytes;
  // Without chunks or a length only the close tells an HTTP/1.0 client that the stream is over, so
  // it belongs to the answer.
  EXPECT_TRUE(got.closed);
  const auto end_of_head = got.bytes.find("\r\n\r\n");
  const std::string head = got.bytes.substr(0, end_of_head);
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  // Compared on the raw bytes, not through a parser, so a chunk size between the events would
  // show.
  EXPECT_EQ(got.bytes.substr(end_of_head + 4),
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progressToken\":\"p\",\"progress\":1,\"total\":2,\"message\":\"half\"}}\n\n"
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progressToken\":\"p\",\"progress\":2,\"total\":2}}\n\n"
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"sleep:{\\\"ms\\\":20}\"}]}}\n\n");
}

TEST_F(HttpTransport, SlowAndGreedyClientsAreCutOff) {
  start();
  // A head that never ends: the connection closes once the request time is up.
  tcp::socket slow = connect();
  // There is no blank line, so the head stays unfinished and the server has nothing complete to
  // answer.
  asio::write(slow, asio::buffer(std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  const auto began = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  // Asks for one byte and expects none: the server closes without an answer. Depending on how the
  // socket is shut down, the client sees an end of stream or a reset, and both are accepted.
  slow.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  // One client holds all the connections it may, each with a call in progress: the next gets 503.
  const std::string session = "Mcp-Session-Id: " + open_session() + "\r\n";
  std::vector<tcp::socket> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(connect());
    asio::write(held.back(), asio::buffer(request_text(
        "POST", R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":60000}}})", session)));
  }
  // All four calls must be running first. The limit is then really reached, and none of the held
  // connections is a silent one that could be closed to make room.
  ASSERT_TRUE(test::wait_until([&] { return sleeping == 4; }, 5s));
  // The ping has no session, which by itself would get 400. The 503 shows that the limit is
  // applied before the request is looked at that closely.
  Answer busy = send(request_text("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", ""));
  EXPECT_EQ(busy.status, 503u);
  held.clear();
  // The server learns of the four closed sockets only in its own time, so the request is repeated
  // until a place is free again.
  EXPECT_TRUE(test::wait_until([&] { return send(request_text("POST", initialize, "")).status == 200; }, 5s));
}

// Connections that never send a byte hold nothing: each gets a short wait, and at the limit the
// longest idle one is closed to make room for a client with a request.
TEST_F(HttpTransport, SilentConnectionsLockNobodyOut) {
  HttpOptions options = quick_limits();
  options.limits.idle = 60s;  // so that only the first byte's wait can close them
  start(options);
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(connect());  // accepted in order, before the next
  // The fifth connection while four is the limit, and it is served, unlike in the test above where
  // the four were busy.
  EXPECT_EQ(send(request_text("POST", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", "")).status, 200u);
  EXPECT_TRUE(read_all(std::move(silent[0]), "", 1s).closed) << "the longest idle connection made room";
  // The others end after the first byte's wait, far sooner than a kept-alive connection's.
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_TRUE(read_all(std::move(silent[i]), "", 10s).closed) << i;
}

TEST(HttpAdmission, HostsOriginsTokensAndTypes) {
  // The fields are the names that count as its own, whether it listens on every address, and the
  // port. These checks are plain functions, so no server or socket is needed.
  http_admission::Listener local{{"127.0.0.1", "localhost", "::1"}, false, 8080};
  struct HostCase {
    const char* host;
    bool own;
  };
  // A Host without a port is accepted, but a port that is given must be the listener's. Names
  // match in any case, an IPv6 address needs both brackets, and a colon with no port after it is
  // refused.
  for (const auto& [host, own] : {HostCase{"127.0.0.1:8080", true}, {"localhost", true}, {"LOCALHOST:8080", true},
                                  {"[::1]:8080", true}, {"127.0.0.1:8081", false}, {"evil.example:8080", false},
                                  {"127.0.0.2", false}, {"", false}, {"[::1", false}, {"localhost:", false}})
    EXPECT_EQ(http_admission::host_is_own(host, local), own) << host;
  http_admission::Listener any{{"0.0.0.0", "localhost", "devbox"}, true, 8080};
  EXPECT_TRUE(http_admission::host_is_own("192.168.1.20:8080", any));
  EXPECT_TRUE(http_admission::host_is_own("devbox", any));
  EXPECT_FALSE(http_admission::host_is_own("rebound.example", any));
  EXPECT_TRUE(http_admission::origin_is_allowed("http://devbox:8080", any));
  EXPECT_FALSE(http_admission::origin_is_allowed("http://192.168.1.20", any));

  // HostCase is reused, its second member now meaning allowed. An Origin may have any port, since
  // a local page can come from another local server, but the whole host must match: localhost at
  // the front of a longer name is not enough, and a user part is refused.
  for (const auto& [origin, allowed] : {HostCase{"http://localhost:3000", true}, {"https://127.0.0.1", true},
                                        {"http://[::1]:6274", true}, {"http://evil.example", false}, {"null", false},
                                        {"file://", false}, {"http://localhost.evil.example", false},
                                        {"http://user@localhost", false}})
    EXPECT_EQ(http_admission::origin_is_allowed(origin, local), allowed) << origin;

  // The scheme matches in any case and extra spaces are ignored. The token itself must match in
  // full and in case: neither a shorter nor a longer one will do.
  EXPECT_TRUE(http_admission::bearer_matches("Bearer abc123", "abc123"));
  EXPECT_TRUE(http_admission::bearer_matches("bearer  abc123 ", "abc123"));
  for (const char* wrong : {"Bearer abc12", "Bearer abc1234", "Bearer ABC123", "Basic abc123", "abc123", ""})
    EXPECT_FALSE(http_admission::bearer_matches(wrong, "abc123")) << wrong;
  EXPECT_FALSE(http_admission::bearer_matches("Bearer ", ""));

  EXPECT_TRUE(http_admission::is_json_media_type("application/json; charset=utf-8"));
  EXPECT_FALSE(http_admission::is_json_media_type("text/json"));
  // A request without an Accept header takes both kinds, while a header that names neither leaves
  // none.
  const auto both = http_admission::accepted_types(std::nullopt);
  EXPECT_TRUE(both.json && both.event_stream);
  const auto stream_only = http_admission::accepted_types("text/event-stream");
  EXPECT_TRUE(!stream_only.json && stream_only.event_stream);
  const auto neither = http_admission::accepted_types("text/html");
  EXPECT_FALSE(neither.json || neither.event_stream);

  // A mirrored value: as it stands (without the spaces around it), or what its sentinel encodes.
  struct MirroredCase {
    const char* header;
    std::optional<std::string> value;
  };
  for (const auto& [header, value] : {MirroredCase{" get_weather ", "get_weather"}, {"=?base64?SGVsbG8sIOS4lueVjA==?=", "Hello, 世界"},
                                      {"=?base64?IHBhZGRlZCA=?=", " padded "}, {"=?base64?PT9iYXNlNjQ/bGl0ZXJhbD89?=", "=?base64?literal?="},
                                      {"=?base64?" "?=", ""}, {"=?base64?abc?=", std::nullopt}, {"=?base64?ab=c?=", std::nullopt},
                                      {"=?BASE64?YQ==?=", "=?BASE64?YQ==?="}})
    EXPECT_EQ(http_admission::mirrored_value(header), value) << header;
}

TEST(HttpListenAddress, PortAloneOrHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    unsigned short port;
  };
  // A port alone stands for the loopback address. 65535 is the highest port, so 65536 is refused.
  // An IPv6 address needs brackets, because in ::1:80 nothing tells where the address ends and the
  // port begins.
  for (const auto& c : {Case{"8080", true, "127.0.0.1", 8080}, {"0", true, "127.0.0.1", 0},
                        {"0.0.0.0:9000", true, "0.0.0.0", 9000}, {"[::1]:7", true, "::1", 7},
                        {"localhost:65535", true, "localhost", 65535}, {"65536", false, "", 0},
                        {"::1:80", false, "", 0}, {":80", false, "", 0}, {"host:", false, "", 0}, {"x", false, "", 0}}) {
    // Fresh options for each case, so that nothing parsed earlier can make a later one pass.
    HttpOptions options;
    EXPECT_EQ(parse_listen_address(c.text, options), c.ok) << c.text;
    // For refused text only the return value is checked; the empty host and the 0 in those rows
    // are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(options.host, c.host) << c.text;
    EXPECT_EQ(options.port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace kavro::mcp
