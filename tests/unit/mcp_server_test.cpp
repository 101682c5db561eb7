/*
 * Drives the MCP server in memory and compares what it writes, often as exact text. The fixture
 * pushes JSON lines into a memory stream, a line endpoint serves them on an io_context, and the
 * output comes back as parsed values. Server, stream and loop live for a whole test, so session
 * state set in one run is still there in the next. Other tests call the message parser, the
 * compact JSON writer and the line framer directly, without a loop.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <map>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcp/line_framer.hpp"
#include "mcp/line_endpoint.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/message_parsing.hpp"
#include "support/memory_line_stream.hpp"

namespace kavro::mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A server with two fake tools: "echo" answers at once, "sleep" after arguments.ms and
// reports progress on the way.
class McpServer : public ::testing::Test {
 protected:
  McpServer() : server(io.get_executor(), {"demo", "9.9"}), transport(io.get_executor()) {
    // The braces nest on purpose: the outer pair is the array's element list, the inner ones make
    // one object, so the result is [{"name":"echo"}].
    server.on_list_tools([](const json&) { return json::array({{{"name", "echo"}}}); });
    server.on_call_tool([this](const std::string& name, const json& args, CallContext& ctx) -> asio::awaitable<ToolCallResult> {
      calls.push_back(name);
      if (name == "sleep") {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Sent before the wait, so a client that gave a progress token sees it ahead of the
        // answers to requests queued behind this call.
        ctx.report_progress(1, 2, "half");
        ctx.report_progress(1);  // not increasing: dropped
        timer.expires_after(std::chrono::milliseconds(args.value("ms", 10)));
        // A cancelled wait throws here, so neither the second report nor the result below is
        // reached.
        co_await timer.async_wait(asio::use_awaitable);
        ctx.report_progress(2, 2);
      }
      // The arguments are echoed as the handler received them. A call that leaves them out
      // therefore shows what the server puts in their place: "echo:{}".
      co_return json::array({{{"type", "text"}, {"text", name + ":" + args.dump()}}});
    });
  }

  // Feeds the lines, ends the input and runs until the server has finished.
  std::vector<json> run(const std::vector<std::string>& lines, bool end = true) {
    // On the first run the lines, and the end of input if asked for, are queued before the
    // server's coroutine starts. Tests can thus rely on later lines being there while an earlier
    // call is still sleeping.
    for (const auto& l : lines) transport.push(l);
    if (end) transport.end();
    if (!started) {
      started = true;
      // Spawned once per test; later runs go on with the same coroutine. An exception from serving
      // is rethrown out of the loop's run function, so it fails the test instead of vanishing.
      asio::co_spawn(io, endpoint.serve(), [this](std::exception_ptr e) {
        finished = true;
        if (e) std::rethrow_exception(e);
      });
    }
    // With the input ended the loop runs out of work when serving is over.
    io.run_for(end ? 5s : 300ms);
    // A loop that ran out of work stays stopped, and the next run_for would return at once without
    // this.
    io.restart();
    // Taking the output leaves the stream's list empty, so a later run returns its own messages
    // alone.
    return std::exchange(transport.output, {});
  }

  // Declared first because the server and the stream take its executor when they are built, and
  // members are destroyed in reverse order, so the loop outlives both. The endpoint in turn must
  // come after the two it is built from.
  asio::io_context io;
  Server server;
  test::MemoryLineStream transport;
  LineEndpoint endpoint{server, transport};
  std::vector<std::string> calls;
  bool started = false, finished = false;
};

// The id and params go in as raw JSON, unescaped: a string id needs its own quotes, as in
// req("\"p\"", "ping"), while "0" makes a number.
std::string req(const std::string& id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

TEST_F(McpServer, HandshakeEchoesKnownVersionsOnly) {
  for (const char* v : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}) {
    // The input stays open, so the four handshakes run one after another in one session and a
    // repeated initialize is answered afresh.
    auto out = run({req("1", "initialize", R"({"protocolVersion":")" + std::string(v) + R"("})")}, false);
    ASSERT_EQ(out.size(), 1u);
    // Comparing text checks the order of keys too: "jsonrpc" stands before "id", which an object
    // sorted by key would not give.
    EXPECT_EQ(out[0].dump(), R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + std::string(v) +
                                 R"(","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"demo","version":"9.9"}}})");
  }
  // An unknown version is not an error: the server offers 2025-11-25 and leaves the choice to the
  // client. This run ends the input, so serving finishes.
  auto out = run({req("2", "initialize", R"({"protocolVersion":"1999-01-01"})")});
  EXPECT_EQ(out[0]["result"]["protocolVersion"], "2025-11-25");
  EXPECT_TRUE(finished);
}

TEST_F(McpServer, RequestsAndErrors) {
  auto out = run({
      req("\"p\"", "ping"),                                        // before initialize: fine
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",  // accepted silently
      R"({"jsonrpc":"2.0","method":"notifications/whatever"})",     // ignored
      "{not json",
      R"([1,2)",
      "\"just a string\"",
      R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":6})",
      req("0", "tools/list"),
      req("7", "tools/list", R"({"cursor":"abc"})"),
      req("8", "nope/nothing"),
      req("9", "tools/call", R"({"arguments":{}})"),
      req("10", "tools/call", R"({"name":"echo","arguments":[1]})"),
      req("11", "tools/call", R"({"name":"echo"})"),
      req("-3", "tools/call", R"({"name":"echo","arguments":{"a":"é"}})"),
      R"({"jsonrpc":"2.0","result":{},"id":99})",  // a client's answer: ignored
      "   ",
  });
  std::vector<std::string> lines;
  for (const auto& o : out) lines.push_back(o.dump());
  // Nineteen lines go in and fifteen answers come out: the two notifications, the client's answer
  // and the blank line get none. An error carries the id whenever that was a string or an integer,
  // even if the rest was wrong (5 and 6). For null and 1.5 the member is left out altogether.
  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","id":"p","result":{}})",
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})",
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})",
      R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})",
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request"}})",
      R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})",
      R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})",
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"Invalid Request"}})",
      R"({"jsonrpc":"2.0","id":0,"result":{"tools":[{"name":"echo"}]}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: unknown cursor"}})",
      R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found"}})",
      R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Invalid params"}})",
      R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Invalid params"}})",
      R"({"jsonrpc":"2.0","id":11,"result":{"content":[{"type":"text","text":"echo:{}"}]}})",
      R"({"jsonrpc":"2.0","id":-3,"result":{"content":[{"type":"text","text":"echo:{\"a\":\"é\"}"}]}})",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(McpServer, SlowCallDoesNotHoldUpOthersAndFinishesAfterEndOfInput) {
  auto out = run({req("1", "tools/call", R"({"name":"sleep","arguments":{"ms":200},"_meta":{"progressToken":"tok"}})"),
                  req("2", "ping"), req("3", "tools/call", R"({"name":"echo"})")});
  // Two progress messages and three answers. A sixth message would mean that the repeated report
  // of 1 was not dropped.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].dump(),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"tok","progress":1,"total":2,"message":"half"}})");
  // The ping and the echo are answered during the 200 ms sleep. The input has already ended by
  // then, yet serving waits for the sleeping call before it finishes.
  EXPECT_EQ(out[1]["id"], 2);
  EXPECT_EQ(out[2]["id"], 3);
  EXPECT_EQ(out[3]["method"], "notifications/progress");
  // Compared as text so that a whole number must be written as 2, not 2.0.
  EXPECT_EQ(out[3]["params"]["progress"].dump(), "2");
  EXPECT_EQ(out[4]["id"], 1);
  EXPECT_TRUE(finished);
}

TEST_F(McpServer, CancelledCallGetsNoAnswer) {
  auto out = run({req("\"a\"", "tools/call", R"({"name":"sleep","arguments":{"ms":5000}})"),
                  req("\"b\"", "tools/call", R"({"name":"sleep","arguments":{"ms":20}})"),
                  R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a","reason":"x"}})",
                  R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"zzz"}})"});
  // Call "b" reports progress as well, but its request has no progressToken, so its answer is the
  // only message. The cancel for the unknown id "zzz" is passed over silently.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["id"], "b");
  // Left alone, "a" would sleep for 5 s, as long as the run may last; serving ends in time because
  // the cancel cuts that wait short.
  EXPECT_TRUE(finished);
  EXPECT_EQ(server.requests_in_flight(), 0u);
}

TEST_F(McpServer, BatchesOnlyIn20250326Sessions) {
  // Four elements: a ping, a notification, a call that takes 30 ms and a bare 5, which is no
  // request at all.
  const std::string batch = "[" + req("1", "ping") + "," + R"({"jsonrpc":"2.0","method":"notifications/x"})" +
                            "," + req("2", "tools/call", R"({"name":"sleep","arguments":{"ms":30}})") + ",5]";
  auto out = run({batch, req("0", "initialize", R"({"protocolVersion":"2025-03-26"})"), batch, "[]",
                  "[" + std::string(R"({"jsonrpc":"2.0","method":"notifications/x"})") + "]"});
  // In order: the refusal of the batch sent before the handshake, the handshake, the refusal of
  // "[]", and the accepted batch. The last comes after "[]" although it was sent first, because
  // its single array waits for the sleeping call. A batch of notifications alone gets no answer.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].dump(), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})");
  EXPECT_EQ(out[1]["id"], 0);
  EXPECT_EQ(out[2].dump(), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})");
  ASSERT_TRUE(out[3].is_array());
  ASSERT_EQ(out[3].size(), 3u);
  EXPECT_EQ(out[3][0]["id"], 1);
  // The 5 is last in the batch, but its error stands before the answer to call 2, which is ready
  // later.
  EXPECT_EQ(out[3][1]["error"]["code"], -32600);
  EXPECT_EQ(out[3][2]["id"], 2);
}

// initialize may not stand in a batch: it is refused there, and the session keeps its revision
// (a second batch is still served as one).
TEST_F(McpServer, InitializeInABatchIsRefusedAndChangesNothing) {
  auto out = run({req("0", "initialize", R"({"protocolVersion":"2025-03-26"})"),
                  "[" + req("1", "initialize", R"({"protocolVersion":"2025-11-25"})") + "," + req("2", "ping") + "]",
                  "[" + req("3", "ping") + "]"});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].dump(), R"([{"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request: initialize must not be part of a batch"}},{"jsonrpc":"2.0","id":2,"result":{}}])");
  // A batch of one is still answered with an array, not a bare object.
  EXPECT_EQ(out[2].dump(), R"([{"jsonrpc":"2.0","id":3,"result":{}}])");
}

// A message may hold one value per 16 bytes of its text (never fewer than the minimum): what a
// tree of it costs stays a small multiple of the text. Past that it is refused unparsed.
TEST(ParseMessage, ValuesAreBoundedByTheText) {
  // Makes a ping with n empty objects in an array. Each adds about 3 bytes of text, far below 16
  // per value, so the minimum limit is the one that applies.
  auto many = [](std::size_t n) {
    std::string text = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[)";
    for (std::size_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
    return text + "]}}";
  };
  // 11 values and keys around the array's objects: the message at the minimum exactly, then one more.
  EXPECT_FALSE(parse_message(many(kMinJsonValueLimit - 11)).error);
  // The 11 are the outer object (1), then key and value of jsonrpc, id, method, params and a (2
  // each). With one object more the count is the minimum plus one.
  const auto over = parse_message(many(kMinJsonValueLimit - 10)).error;
  ASSERT_TRUE(over);
  // The answer has no id although the message had one: it was refused before its id could be read.
  EXPECT_EQ(over->dump(), R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: too many values"}})");
  // Long strings make a long text of few values: 4 MiB of them parse.
  std::string strings = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[)";
  while (strings.size() < 4 * 1024 * 1024) strings += "\"" + std::string(60, 'x') + "\",";
  // The 0 closes the list after the last comma. Each string takes 63 bytes with quotes and comma,
  // so there are about 66,600 values, well under the 262,144 (4,194,304 / 16) that this length
  // allows.
  strings += "0]}}";
  EXPECT_FALSE(parse_message(strings).error);
  EXPECT_EQ(json_value_limit(4 * 1024 * 1024), 262144u);
}

// What the server writes is the library's own compact text, whatever a string holds: each
// character that needs escaping (or UTF-8, or a broken byte) at each place of strings of 0 to 19
// bytes, so that every position within and after the eight-byte steps is tried; and nested values.
TEST(CompactJson, TheLibrarysOwnText) {
  // No indentation, non-ASCII characters left as UTF-8, and broken bytes replaced by U+FFFD; the
  // default handler would throw on them.
  const auto library = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  // The zero byte needs the counted constructor, since a literal "\0" would become an empty
  // string. The last three are broken UTF-8: a byte that never occurs, a continuation byte without
  // a start, and a start without its continuation.
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "\x7f", " ",
                                             "\xc3\xa9", "\xe2\x82\xac", "\xff", "\x80", "\xc3"};
  for (std::size_t length = 0; length < 20; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (const std::string& special : specials) {
        std::string text(length, 'a');
        text.insert(at, special);
        // The text is tried as a value, as a key and inside an array, so a fault in writing any of
        // the three shows.
        const json value = {{"s", text}, {text, json::array({text, 1})}};
        ASSERT_EQ(compact_json(value), library(value)) << "length " << length << " at " << at;
      }
  // Covers the number forms that are easy to get wrong, such as the largest unsigned 64-bit value
  // and negative zero, and also empty containers and an empty key.
  const json nested = json::parse(R"({"a":[],"b":{},"c":[1,-2,3.5,1e300,0.1,18446744073709551615,true,false,null],)"
                                  R"("d":{"e":[{"f":"g"},[[]]]},"":"","h":-0.0})");
  EXPECT_EQ(compact_json(nested), library(nested));
  EXPECT_EQ(compact_json(json::object()), "{}");
  EXPECT_EQ(compact_json(json("plain text")), "\"plain text\"");
}

TEST_F(McpServer, DeepNestingAndOverlongLinesAreParseErrors) {
  // Pushed ahead of the lines, so the first of the three parse errors is its own.
  transport.push_overlong();
  // The second line is well-formed JSON with 600 nested arrays, so its depth alone can be what
  // refuses it. The ping after it shows that the session goes on.
  auto out = run({std::string(100000, '['), R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" +
                                                std::string(600, '[') + std::string(600, ']') + "}}",
                  req("2", "ping")});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["error"]["code"], -32700);
  EXPECT_EQ(out[1]["error"]["code"], -32700);
  EXPECT_EQ(out[2]["error"]["code"], -32700);
  EXPECT_EQ(out[3]["id"], 2);
}

// Builds a request that carries its protocol version in params._meta. The extra text is raw
// members without braces or a trailing comma; the comma before _meta is added only when there are
// some. Passing another meta replaces both default entries.
std::string modern(const std::string& id, const std::string& method, const std::string& extra = "",
                   const std::string& meta = R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{})") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":{)" + extra +
         (extra.empty() ? "" : ",") + R"("_meta":{)" + meta + "}}}";
}

TEST_F(McpServer, ModernRequestsNeedNoHandshake) {
  const std::string server_meta = R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"demo","version":"9.9"}})";
  auto out = run({
      modern("1", "server/discover"),
      modern("2", "tools/list"),
      modern("3", "tools/call", R"("name":"echo","arguments":{"a":1})"),
      modern("4", "ping"),
      modern("5", "logging/setLevel", R"("level":"debug")"),
      modern("6", "tools/list", "", R"("io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{})"),
      modern("7", "tools/list", "", R"("io.modelcontextprotocol/protocolVersion":"2026-07-28")"),
      modern("8", "tools/call", R"("name":"sleep","arguments":{"ms":5000})"),
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8}})",
      req("9", "ping"),
      // Discovery is the revision's own: without its _meta it is malformed, and the handshake
      // is a method the revision does not have.
      R"({"jsonrpc":"2.0","id":10,"method":"server/discover"})",
      modern("11", "initialize", R"("protocolVersion":"2025-11-25")"),
  });
  std::vector<std::string> lines;
  for (const auto& o : out) lines.push_back(o.dump());
  // Request 8 is cancelled and has no answer. The _meta decides which rules apply, request by
  // request: ping 4 carries it and is an unknown method, ping 9 does not and is answered as
  // before. The lists and the discovery carry ttlMs and cacheScope, the tool call does not.
  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","id":1,"result":{"supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"capabilities":{"tools":{}},"resultType":"complete","ttlMs":86400000,"cacheScope":"public",)" + server_meta + "}}",
      R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo"}],"resultType":"complete","ttlMs":86400000,"cacheScope":"public",)" + server_meta + "}}",
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"echo:{\"a\":1}"}],"resultType":"complete",)" + server_meta + "}}",
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})",
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found"}})",
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"requested":"2099-01-01"}}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta lacks io.modelcontextprotocol/clientCapabilities"}})",
      R"({"jsonrpc":"2.0","id":9,"result":{}})",
      R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Invalid params: _meta lacks io.modelcontextprotocol/protocolVersion"}})",
      R"({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"Method not found"}})",
  };
  EXPECT_EQ(lines, expected);
}

// Of the client's capabilities the handlers see, and a session keeps, only the announcements of
// the extensions the server declares, with the MIME types both name; over a handshake and per
// request alike.
TEST_F(McpServer, OnlyTheCapabilitiesTheServerReadsAreKept) {
  server.declare_extension("x/views", {{"mimeTypes", {"text/a", "text/b"}}});
  server.declare_extension("x/plain", json::object());
  std::vector<json> seen;
  // Replaces the fixture's handler and records the capabilities it is handed, which is how the
  // test sees what was kept.
  server.on_list_tools([&seen](const json& client) {
    seen.push_back(client);
    return json::array();
  });
  // Put wherever the server should not keep anything: an unread capability, a MIME type it did not
  // declare, an extra member of a known extension, and the contents of one declared without types.
  const std::string big(100000, 'z');
  const std::string announced =
      R"({"sampling":{"huge":")" + big + R"("},"extensions":{"x/views":{"mimeTypes":["text/b","text/c",")" + big +
      R"("],"more":")" + big + R"("},"x/plain":{"a":")" + big + R"("},"x/unknown":{}}})";
  run({R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":)" +
           announced + "}}",
       req("2", "tools/list"),
       modern("3", "tools/list", "", R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":)" + announced),
       modern("4", "tools/list", "", R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"extensions":{"x/views":{"mimeTypes":["text/c"]}}})")});
  // The server names text/a and text/b, the client text/b, text/c and the long one, so text/b is
  // left. x/plain shrinks to an empty object, and x/unknown goes because it was never declared.
  const json kept = {{"extensions", {{"x/views", {{"mimeTypes", {"text/b"}}}}, {"x/plain", json::object()}}}};
  ASSERT_EQ(seen.size(), 3u);
  // Request 2 brings no capabilities of its own, so these come from the handshake; the next entry
  // comes from request 3's own _meta.
  EXPECT_EQ(seen[0].dump(), kept.dump());
  EXPECT_EQ(seen[1].dump(), kept.dump());
  // With text/c alone the two sides share no type, so the extension goes entirely, and the
  // "extensions" member with it.
  EXPECT_EQ(seen[2].dump(), "{}");
}

// A handler of the application that throws answers its request with an internal error, whichever
// method it serves; the session goes on.
TEST_F(McpServer, AHandlerThatThrowsIsAnInternalError) {
  server.on_list_tools([](const json&) -> json { throw std::runtime_error("no tools"); });
  // There is no co_await or co_return in the body, so this is a plain function that throws at the
  // call, before any awaitable exists. The server has to guard the call itself, not just the wait
  // for its result. The next handler is the same.
  server.on_list_resources([]() -> boost::asio::awaitable<json> { throw std::runtime_error("no resources"); });
  server.on_read_resource([](const std::string&) -> boost::asio::awaitable<std::optional<Outgoing>> {
    throw std::runtime_error("no resource");
  });
  auto out = run({req("1", "initialize", R"({"protocolVersion":"2025-11-25"})"), req("2", "tools/list"),
                  req("3", "resources/list"), req("4", "resources/read", R"({"uri":"ui://x"})"), req("5", "ping")});
  ASSERT_EQ(out.size(), 5u);
  // An id left without an answer would read as null here and fail the comparison below.
  std::map<int, json> by_id;
  for (const json& answer : out) by_id[answer["id"].get<int>()] = answer;  // resources/ answer when they are done
  for (int id = 2; id <= 4; ++id)
    EXPECT_EQ(by_id[id].dump(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                    R"(,"error":{"code":-32603,"message":"Internal error"}})");
  EXPECT_EQ(by_id[5]["result"], json::object());
}

TEST(LineFramer, SplitsLinesAndSkipsOverlongOnes) {
  // Lines may hold up to 8 bytes. The input comes in pieces that cut across line ends, so the
  // framer must carry a partial line over: "cd" here is completed by the "e" of the next piece.
  LineFramer framer(8);
  std::vector<InputEvent> out;
  framer.feed("ab\r\ncd", out);
  framer.feed("e\n0123456789", out);
  // "more" still belongs to the overlong line, which is skipped up to its newline and reported
  // once. The empty line after "ok" is a line of its own.
  framer.feed("more\nok\n\n", out);
  framer.feed("tail", out);
  // The end of input turns the unfinished "tail" into a line before the End event.
  framer.finish(out);
  std::vector<std::pair<InputEvent::Kind, std::string>> got;
  for (auto& e : out) got.emplace_back(e.kind, e.text);
  using K = InputEvent::Kind;
  std::vector<std::pair<InputEvent::Kind, std::string>> expected = {
      {K::Line, "ab"}, {K::Line, "cde"}, {K::Overlong, ""}, {K::Line, "ok"},
      {K::Line, ""},   {K::Line, "tail"}, {K::End, ""}};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kavro::mcp
