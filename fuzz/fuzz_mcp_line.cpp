// One input = bytes arriving on stdin: framed into lines and handled by the MCP layer, with a
// fake tool handler.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>

#include "mcp/line_endpoint.hpp"
#include "mcp/line_framer.hpp"
#include "mcp/mcp_server.hpp"

namespace {

namespace asio = boost::asio;
using kavro::mcp::json;

// Never delivers input itself (lines are handed to the server directly); checks every
// message written is one line of valid JSON.
class SinkLines : public kavro::mcp::LineStream {
 public:
  explicit SinkLines(asio::any_io_executor ex) : never_(ex) {}
  asio::awaitable<kavro::mcp::InputEvent> read() override {
    // An expiry at the clock's maximum never comes due, so the wait ends only when it is cancelled
    // or the timer goes. The error then lands in ec in place of an exception.
    never_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await never_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return kavro::mcp::InputEvent{};
  }
  void write(kavro::mcp::Wire wire) override {
    // The closing newline is framing and comes off first; one left inside would split the message
    // in two for its reader.
    std::string message = wire.joined();
    if (message.empty() || message.back() != '\n') __builtin_trap();
    message.pop_back();
    if (message.find('\n') != std::string::npos) __builtin_trap();
    if (json::parse(message, nullptr, false).is_discarded()) __builtin_trap();
  }
  asio::awaitable<void> drain() override { co_return; }

 private:
  asio::steady_timer never_;
};

// The members' order matters: the server and the transport take their executor from io, and the
// endpoint is built on both, so each must exist before the next.
struct Harness {
  asio::io_context io;
  kavro::mcp::Server server{io.get_executor(), {"fuzz", "1"}};
  SinkLines transport{io.get_executor()};
  kavro::mcp::LineEndpoint endpoint{server, transport};
  Harness() {
    server.on_list_tools([](const json&) { return json::array({{{"name", "t"}}}); });
    // The arguments are dumped with the replace handler because the default one throws on a string
    // that is not valid UTF-8.
    server.on_call_tool([](const std::string& name, const json& args, kavro::mcp::CallContext& ctx)
                            -> asio::awaitable<kavro::mcp::ToolCallResult> {
      ctx.report_progress(1, 2);
      co_return json::array({{{"type", "text"}, {"text", name + args.dump(-1, ' ', false, json::error_handler_t::replace)}}});
    });
    asio::co_spawn(io, endpoint.serve(), asio::detached);
    // Starts serve() before the first input. poll runs what is ready and returns without waiting,
    // so the timer that never expires does not hold it up.
    io.poll();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One harness serves every input, so what the server keeps carries over between them; the framer
  // is new each time.
  static Harness* h = new Harness();
  kavro::mcp::LineFramer framer(4096);
  std::vector<kavro::mcp::InputEvent> events;
  framer.feed(std::string_view(reinterpret_cast<const char*>(data), size), events);
  framer.finish(events);
  for (const auto& e : events) {
    if (e.kind == kavro::mcp::InputEvent::Kind::Line) h->endpoint.handle_line(e.text);
    else if (e.kind == kavro::mcp::InputEvent::Kind::Overlong) h->endpoint.handle_overlong_line();
  }
  // A poll that runs out of work leaves the context stopped, and a stopped one runs nothing until
  // it is restarted.
  h->io.restart();
  h->io.poll();
  return 0;
}
