/*
 * Runs one session over a line stream: serve reads events in turn, and each non-blank line is
 * parsed and handed to the session. Answers and notifications come back through a shared Output,
 * which writes each as one line. Calls hold that Output weakly, so a late answer finds nothing to
 * write to once the endpoint is gone.
 */
#include "mcp/line_endpoint.hpp"

#include "mcp/jsonrpc.hpp"
#include "mcp/message_parsing.hpp"

namespace kavro::mcp {

struct LineEndpoint::Output {
  LineStream* lines;
  void send(const Outgoing& message) const {
    if (lines) lines->write(to_wire(message, {}, "\n"));
  }
};

LineEndpoint::LineEndpoint(Server& server, LineStream& lines)
    : server_(server), lines_(lines), session_(server.open_session()),
      output_(std::make_shared<Output>(Output{&lines})) {}

LineEndpoint::~LineEndpoint() { output_->lines = nullptr; }

boost::asio::awaitable<void> LineEndpoint::serve() {
  for (;;) {
    InputEvent event = co_await lines_.read();
    if (event.kind == InputEvent::Kind::End) break;
    if (event.kind == InputEvent::Kind::Overlong) {
      handle_overlong_line();
    } else {
      handle_line(event.text);
    }
  }
  // Calls come first: their answers are queued as they finish, so draining earlier could return
  // before the last ones were written.
  co_await server_.calls_finished();
  co_await lines_.drain();
}

void LineEndpoint::handle_overlong_line() {
  output_->send(jsonrpc::error_response(std::nullopt, jsonrpc::kParseError, "Parse error: message exceeds the line limit"));
}

void LineEndpoint::handle_line(std::string_view line) {
  // Blank lines get no answer, not even a parse error.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  ParsedMessage parsed = parse_message(line);
  if (parsed.error) {
    output_->send(*parsed.error);
    return;
  }
  std::weak_ptr<Output> weak = output_;
  auto send = [weak](const Outgoing& m) {
    if (auto output = weak.lock()) output->send(m);
  };
  session_.handle(Incoming(std::move(parsed.message), line.size()),
                  Outlet{[send](const json& m) { send(m); }, [send](std::optional<Outgoing> answer) {
                           if (answer) send(*answer);
                         }});
}

}  // namespace kavro::mcp
