#pragma once
// One session over a stream of lines (stdio): each line one message or batch, each answer and
// notification one line.
#include <memory>
#include <string_view>

#include "mcp/endpoint.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/line_stream.hpp"

namespace kavro::mcp {

class LineEndpoint final : public Endpoint {
 public:
  LineEndpoint(Server& server, LineStream& lines);
  ~LineEndpoint() override;
  LineEndpoint(const LineEndpoint&) = delete;
  LineEndpoint& operator=(const LineEndpoint&) = delete;

  // Serves until the end of input, then lets requests already received finish and answer.
  boost::asio::awaitable<void> serve() override;

  // One input line as if read from the stream (serve, tests, fuzzing and benchmarks).
  void handle_line(std::string_view line);
  void handle_overlong_line();

 private:
  struct Output;
  Server& server_;
  LineStream& lines_;
  Session session_;
  std::shared_ptr<Output> output_;  // what calls still running write to; closed with the endpoint
};

}  // namespace kavro::mcp
