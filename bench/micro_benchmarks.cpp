// Micro benchmarks of the hot pieces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/line_endpoint.hpp"
#include "mcp/mcp_server.hpp"
#include "server/simulator_mcp_server.hpp"
#include "errors/errors.hpp"
#include "reading/changed_regions.hpp"
#include "logging/logger.hpp"

namespace {

namespace asio = boost::asio;

// A transport without input whose output is thrown away. The benchmarks pass lines straight to the
// endpoint's handle_line, so no pipe or file is part of the figures.
class NullLines : public kavro::mcp::LineStream {
 public:
  explicit NullLines(asio::any_io_executor ex) : never_(ex) {}
  asio::awaitable<kavro::mcp::InputEvent> read() override {
    // A timer set to the end of time keeps the reading coroutine suspended, so serve() sees
    // neither a line nor an end of input while the benchmark runs.
    never_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    // If the wait is cancelled, the error goes into ec instead of being thrown out of the
    // coroutine.
    co_await never_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return kavro::mcp::InputEvent{};
  }
  // Marks the message as used, so the compiler cannot drop the work of building it.
  void write(kavro::mcp::Wire message) override { benchmark::DoNotOptimize(message); }
  asio::awaitable<void> drain() override { co_return; }

 private:
  asio::steady_timer never_;
};

void BM_JsonRpcPingLine(benchmark::State& state) {
  asio::io_context io;
  kavro::mcp::Server server(io.get_executor(), {"bench", "1"});
  NullLines transport(io.get_executor());
  kavro::mcp::LineEndpoint endpoint(server, transport);
  asio::co_spawn(io, endpoint.serve(), asio::detached);
  // Lets serve() start and reach its wait. poll() returns once nothing is ready, whereas run()
  // would block on the timer that never fires.
  io.poll();
  const std::string line = R"({"jsonrpc":"2.0","id":12345,"method":"ping"})";
  for (auto _ : state) endpoint.handle_line(line);
}
BENCHMARK(BM_JsonRpcPingLine);

void BM_JsonRpcToolCallLine(benchmark::State& state) {
  asio::io_context io;
  kavro::mcp::Server server(io.get_executor(), {"bench", "1"});
  // The handler answers at once with a fixed text, so the figure is the protocol's own cost, with
  // no simulator behind it.
  server.on_call_tool([](const std::string&, const kavro::mcp::json&, kavro::mcp::CallContext&)
                          -> asio::awaitable<kavro::mcp::ToolCallResult> {
    co_return kavro::mcp::json::array({{{"type", "text"}, {"text", "Display scale set to: 0.5x (50%)"}}});
  });
  NullLines transport(io.get_executor());
  kavro::mcp::LineEndpoint endpoint(server, transport);
  asio::co_spawn(io, endpoint.serve(), asio::detached);
  io.poll();
  const std::string line =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"set_scale","arguments":{"scale":0.5}}})";
  for (auto _ : state) {
    endpoint.handle_line(line);
    // The tool handler is a coroutine; running the ready work here counts it in the iteration that
    // caused it and keeps it from piling up on io.
    io.poll();
  }
}
BENCHMARK(BM_JsonRpcToolCallLine);

// An answer with a picture (a 1280x640 PNG of the stub's is some 200 KB, 270 KB in base64) written
// as its line: the library's own dump beside ours.
kavro::mcp::json picture_answer() {
  std::string data(270'000, 'A');
  // 7919 is odd, so the index passes through all 64 letters before it repeats: 0, 47, 30 and so
  // on, giving A, v, e. None of these characters needs escaping in JSON.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7919) % 64];
  return {{"jsonrpc", "2.0"}, {"id", 7},
          {"result", {{"content", kavro::mcp::json::array({{{"type", "text"}, {"text", "Screenshot: 1280x640 PNG."}},
                                                          {{"type", "image"}, {"data", data}, {"mimeType", "image/png"}}})}}}};
}
void BM_PictureAnswerLine(benchmark::State& state) {
  const kavro::mcp::json answer = picture_answer();
  for (auto _ : state) benchmark::DoNotOptimize(kavro::mcp::compact_json(answer));
}
BENCHMARK(BM_PictureAnswerLine);
void BM_PictureAnswerLineLibraryDump(benchmark::State& state) {
  const kavro::mcp::json answer = picture_answer();
  // The arguments ask for one line without indentation, with invalid UTF-8 replaced instead of
  // raising an exception.
  for (auto _ : state)
    benchmark::DoNotOptimize(answer.dump(-1, ' ', false, kavro::mcp::json::error_handler_t::replace));
}
BENCHMARK(BM_PictureAnswerLineLibraryDump);

void BM_Catalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kavro::KavroSimulatorMCPServer::_get_tool_definitions());
}
BENCHMARK(BM_Catalogue);

void BM_ErrorText(benchmark::State& state) {
  // The exception is made once, outside the loop, so creating it is not part of the figure.
  auto failure = std::make_exception_ptr(kavro::APIConnectionError("Unable to connect: Connection refused"));
  for (auto _ : state) benchmark::DoNotOptimize(kavro::format_error_for_response(failure));
}
BENCHMARK(BM_ErrorText);

// What one key costs on the server beside its capture: where the simulator's window (2160x1080)
// changed when the focus went from one tile to the next (the ring drawn around the new tile, taken
// from the old), found over the rows the capture says changed, or over every row.
void BM_ChangedRegionsOfOneKey(benchmark::State& state) {
  const int width = 2160, height = 1080;
  std::vector<std::uint32_t> before(static_cast<std::size_t>(width) * height, 0xff202830);
  std::vector<std::uint32_t> after = before;
  // Draws a white frame 6 pixels thick along the inside edge of a 452x288 box; for top 152 its
  // rows are 152 to 439.
  const auto ring = [&](std::vector<std::uint32_t>& pixels, int left, int top) {
    for (int y = top; y < top + 288; ++y)
      for (int x = left; x < left + 452; ++x)
        if (y < top + 6 || y >= top + 282 || x < left + 6 || x >= left + 446) pixels[static_cast<std::size_t>(y) * width + x] = 0xffffffff;
  };
  ring(before, 32, 152);
  // The two rings cover columns 32 to 483 and 500 to 951, so they don't overlap and both the old
  // place and the new one differ.
  ring(after, 500, 152);
  // The pixel vectors are moved into the images and must not be used after this.
  const kavro::Image old_picture(width, height, std::move(before)), new_picture(width, height, std::move(after));
  // Arg(0) searches only the rows the rings touch, 152 up to 152 + 288 = 440; Arg(1) searches the
  // whole picture.
  const bool every_row = state.range(0) == 1;
  for (auto _ : state) {
    auto regions = every_row ? kavro::changed_regions(old_picture, new_picture)
                             : kavro::changed_regions(old_picture, new_picture, 152, 440);
    // Scaling the boxes to a 1280-wide picture is inside the loop, so its cost counts too.
    for (auto& box : regions) box = kavro::scaled_box(box, width, 1280);
    benchmark::DoNotOptimize(regions);
  }
}
BENCHMARK(BM_ChangedRegionsOfOneKey)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LogBelowThreshold(benchmark::State& state) {
  // With the threshold at ERROR a debug line is not written, so this is the price of a log call
  // left in a hot path.
  kavro::Logger& log = kavro::get_logger("BenchQuiet", "ERROR");
  for (auto _ : state) log.debug("API Request: POST http://127.0.0.1:38888/display/scale");
}
BENCHMARK(BM_LogBelowThreshold);

void BM_LogAboveThreshold(benchmark::State& state) {
  kavro::Logger& log = kavro::get_logger("BenchLoud", "DEBUG");
  // Built once, so the loop measures logging the fields and not putting them together.
  const kavro::json fields = {{"method", "POST"}, {"endpoint", "/display/scale"}, {"data", {{"scale", 0.5}}}};
  for (auto _ : state) log.info("API Request: POST http://127.0.0.1:38888/display/scale", fields);
}
BENCHMARK(BM_LogAboveThreshold);

}  // namespace

int main(int argc, char** argv) {
  // Log lines go nowhere: the benchmark measures building and writing them, not a terminal.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDERR_FILENO);
  // Files opened by a relative path land here and not in the caller's directory. The result of
  // mkdir is not checked because the directory may exist from an earlier run; chdir decides
  // whether it can be used.
  const char* dir = "/tmp/kavro-bench-logs";
  ::mkdir(dir, 0755);
  if (::chdir(dir) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
