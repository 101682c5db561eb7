// End-to-end figures of the built server against the stub simulator, beside a direct HTTP
// request to the same stub made with a fresh connection. Prints a Markdown table.
// Usage: kavro-bench <server-binary> [runs]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "https_server.hpp"
#include "stub_simulator.hpp"

using json = nlohmann::ordered_json;
using kavro::support::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock never goes backwards, so a change of the system time during a run cannot
// distort a figure.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy, so the caller's samples keep their order. The index is p times the count,
// cut to a whole number and held to the last element: p99 of 2,000 samples is sorted index 1980,
// the median of 15 is index 7. The vector must not be empty, since size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}
// With an even count this is the upper of the two middle values, not their mean.
double median(const std::vector<double>& v) { return percentile(v, 0.5); }

// The field is matched at the start of a line and must include its colon, as in "VmRSS:". stol
// skips the padding before the number and stops at the unit after it. The result is -1 if the
// process is gone or has no such line.
long status_kb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

ChildProcess::Options server_options(const std::string& simulator_url) {
  ChildProcess::Options o;
  o.env["KAVRO_SIMULATOR_URL"] = simulator_url;
  o.env["KAVRO_STATS_URL"] = "https://127.0.0.1:9";  // reports are refused on the spot, locally
  return o;
}

// Reports delivered: to a loopback HTTPS collector whose throwaway CA the server trusts.
ChildProcess::Options delivering_options(const std::string& simulator_url, const std::string& collector_url) {
  // Starting from the refused options keeps the two kinds of run alike in everything but where
  // reports go and which CA is trusted.
  ChildProcess::Options o = server_options(simulator_url);
  o.env["KAVRO_STATS_URL"] = collector_url;
  o.env["SSL_CERT_FILE"] = kavro::test::TestCertificates::get().ca;
  return o;
}

// User plus system CPU time of a process so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or brackets, so splitting on blanks is
  // only reliable after the last ')'. Skipping two characters lands on field 3.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // i is the field's number in the stat line, counted from 1; fields 14 and 15 are user and system
  // time in clock ticks.
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Ticks become milliseconds through the system's tick rate: at 100 ticks a second, 250 ticks are
  // 2,500 ms. One tick is then 10 ms, so only a difference over many calls means anything.
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Only the id varies between calls, so every phase and transport asks for the same work.
std::string call_line(long id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"set_scale","arguments":{"scale":0.5}}})";
}

// Uses id 0, which leaves the ids from 1 on to the tool calls. The answer is read before the
// notification goes out; the notification has no id and gets no answer, so nothing is read for it.
void initialize(ChildProcess& p) {
  p.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  if (!p.read_line(std::chrono::seconds(10))) throw std::runtime_error("no initialize answer");
  p.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// One POST /display/scale over a fresh connection, as the server itself makes it.
double direct_request_ms(unsigned short port) {
  // The statics are built on the first call, ahead of the clock, so later samples don't include
  // building them. The Host header keeps that first call's port, which fits because main uses one
  // stub throughout.
  static const std::string body = R"({"scale":0.5})";
  static const std::string request = "POST /display/scale HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nContent-Type: application/json\r\nUser-Agent: bench\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body;
  // The clock covers creating the socket, connecting, the exchange and closing, as all of these
  // belong to the price of a fresh connection.
  const auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  (void)::write(fd, request.data(), request.size());
  std::string got;
  char buf[4096];
  // The stub always sends Content-Length; read until the whole body is in.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // The answer may arrive in pieces, so the length is not looked for until the blank line that
    // ends the headers is in.
    auto head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    auto cl = got.find("Content-Length: ");
    if (cl == std::string::npos) continue;
    // 16 is the length of "Content-Length: "; stoul stops at the carriage return after the digits.
    std::size_t length = std::stoul(got.substr(cl + 16));
    // The 4 is the blank line's "\r\n\r\n": with headers ending at offset 100 and a 20-byte body,
    // the answer is complete at 124 bytes. Waiting for end of stream instead could block, since
    // HTTP/1.1 keeps a connection open by default.
    if (got.size() >= head_end + 4 + length) break;
  }
  ::close(fd);
  return ms_since(start);
}

// One line through a child that echoes it (cat): the pipe round trip every stdio server pays
// on top of its own work, whatever it is written in.
std::vector<double> echo_round_trips_ms(int count) {
  // One cat serves all the rounds, so its start can weigh on the first sample at most, and the
  // median absorbs that.
  ChildProcess cat("/bin/cat");
  // The line is a real tool call, so the pipe carries as many bytes as a request to the server
  // does.
  const std::string line = call_line(1);
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const auto t = Clock::now();
    cat.send(line);
    if (!cat.read_line(std::chrono::seconds(10))) throw std::runtime_error("cat did not echo");
    out.push_back(ms_since(t));
  }
  return out;
}

// Times are in milliseconds, throughputs in calls per second and memory in kB, or -1 where
// status_kb found nothing. main takes the median of each field over the runs through member
// pointers, so every field must convert to double.
struct RunFigures {
  double start_ms, echo_start_ms, call_median_ms, call_p99_ms, direct_median_ms, direct_p99_ms, echo_median_ms, throughput1,
      throughput16;
  long idle_kb, peak_kb;
};

// Keeps a fixed number of calls open: it sends the first batch, then one more for each answer
// read. With 16 in flight and 5,000 calls, 16 go out first and 4,984 from the loop. Every answer
// is read before it returns, so none is left to be taken for the next phase's. next_id is a
// reference, so ids stay unique across phases.
double throughput(ChildProcess& p, int in_flight, int calls, long& next_id) {
  const auto start = Clock::now();
  int sent = 0, received = 0;
  while (sent < in_flight && sent < calls) p.send(call_line(next_id++)), ++sent;
  while (received < calls) {
    // Lines are counted, not matched by id, so answers may come in any order, but each line must
    // be the answer to one call.
    if (!p.read_line(std::chrono::seconds(10))) throw std::runtime_error("no answer under load");
    ++received;
    if (sent < calls) p.send(call_line(next_id++)), ++sent;
  }
  return calls / (ms_since(start) / 1000.0);
}

// The server with reports refused or delivered: CPU per call and throughput with 16 calls in
// flight, memory after 10,000 calls, and what the collector received.
struct ReportFigures {
  // received stays 0 in a run without a collector.
  double cpu_us_per_call, throughput16;
  long peak_kb;
  long calls, received;
};

ReportFigures report_run(const std::string& server, const ChildProcess::Options& options,
                         const kavro::test::HttpsServer* collector) {
  ReportFigures f{};
  ChildProcess p(server, options);
  initialize(p);
  long id = 1;
  for (int i = 0; i < 200; ++i) p.send(call_line(id++)), p.read_line();  // warm-up
  // Read after the warm-up, so the process start and the first calls stay out of the figure.
  const double cpu_before = cpu_ms(p.pid());
  const int measured = 5000;
  f.throughput16 = throughput(p, 16, measured, id);
  // Milliseconds times 1,000 are microseconds: 500 ms of CPU over 5,000 calls is 100 µs per call.
  f.cpu_us_per_call = (cpu_ms(p.pid()) - cpu_before) * 1000.0 / measured;
  while (id < 10000) p.send(call_line(id++)), p.read_line();
  // id is the next unused number and the first call had 1, so id - 1 calls were made, here 9,999.
  f.calls = id - 1;
  if (collector) {
    // Every report of a successful call reaches the collector while the server runs.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Reports may still be on their way when the last answer is read, so the count is polled. The
    // deadline keeps a lost report from hanging the bench; the shortfall then shows in main's exit
    // code.
    while (static_cast<long>(collector->requests().size()) < f.calls && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    f.received = static_cast<long>(collector->requests().size());
  }
  // Must be read while p is alive, because the /proc entry goes away with the process.
  f.peak_kb = status_kb(p.pid(), "VmHWM:");
  return f;
}

RunFigures one_run(const std::string& server, kavro::stub::StubSimulator& stub) {
  RunFigures f{};
  // Start to initialize answer, the median of 15 starts.
  std::vector<double> starts;
  for (int i = 0; i < 15; ++i) {
    // Taken before the child is constructed, so spawning it is part of the figure. The child is
    // destroyed at the end of the round, after the sample is stored, so its shutdown is not.
    const auto t = Clock::now();
    ChildProcess p(server, server_options(stub.url()));
    p.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})");
    if (!p.read_line(std::chrono::seconds(10))) throw std::runtime_error("no initialize answer");
    starts.push_back(ms_since(t));
  }
  f.start_ms = median(starts);
  // The same for cat, which answers by echoing: the cost of starting any program here.
  std::vector<double> echo_starts;
  for (int i = 0; i < 15; ++i) {
    const auto t = Clock::now();
    ChildProcess cat("/bin/cat");
    cat.send("{}");
    if (!cat.read_line(std::chrono::seconds(10))) throw std::runtime_error("cat did not echo");
    echo_starts.push_back(ms_since(t));
  }
  f.echo_start_ms = median(echo_starts);

  // One fresh server serves the rest of the run, so the idle and peak memory belong to the same
  // process.
  ChildProcess p(server, server_options(stub.url()));
  initialize(p);
  f.idle_kb = status_kb(p.pid(), "VmRSS:");
  long id = 1;
  for (int i = 0; i < 200; ++i) p.send(call_line(id++)), p.read_line();  // warm-up
  std::vector<double> calls, direct;
  for (int i = 0; i < 2000; ++i) {
    auto t = Clock::now();
    p.send(call_line(id++));
    if (!p.read_line(std::chrono::seconds(10))) throw std::runtime_error("no answer");
    calls.push_back(ms_since(t));
    // Direct requests alternate with tool calls, so a change in the machine's load touches both
    // series alike and their ratio stays meaningful.
    direct.push_back(direct_request_ms(stub.port()));
  }
  f.call_median_ms = median(calls);
  f.call_p99_ms = percentile(calls, 0.99);
  f.direct_median_ms = median(direct);
  f.direct_p99_ms = percentile(direct, 0.99);
  f.echo_median_ms = median(echo_round_trips_ms(2000));
  f.throughput1 = throughput(p, 1, 3000, id);
  f.throughput16 = throughput(p, 16, 5000, id);
  // Up to 10,000 calls in all, then the high-water mark of resident memory.
  while (id < 10000) p.send(call_line(id++)), p.read_line();
  f.peak_kb = status_kb(p.pid(), "VmHWM:");
  return f;
}

// A client of the server's Streamable HTTP endpoint on one kept-alive connection.
class HttpMcpClient {
 public:
  // An empty session means that this client will initialize and take the id from the answer; a
  // given one joins a session that already exists.
  HttpMcpClient(unsigned short port, std::string session) : socket_(io_), port_(port), session_(std::move(session)) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }
  std::string post(const std::string& body) {
    namespace http = boost::beast::http;
    http::request<http::string_body> request{http::verb::post, "/mcp", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "application/json, text/event-stream");
    if (!session_.empty()) request.set("Mcp-Session-Id", session_);
    request.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    http::write(socket_, request);
    http::response<http::string_body> response;
    // buffer_ is a member because a read may take in bytes beyond the current message, and the
    // next read on this connection needs them.
    http::read(socket_, buffer_, response);
    // A missing header reads as empty, so session_ stays empty until some answer carries an id;
    // after that it no longer changes.
    if (session_.empty()) session_ = std::string(response["Mcp-Session-Id"]);
    return response.body();
  }
  const std::string& session() const { return session_; }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  unsigned short port_;
  std::string session_;
};

// The median comes from the single connection, the other two figures from the phase with 16
// connections.
struct HttpFigures {
  double call_median_ms, throughput16, cpu_us_per_call;
};

// The same set_scale call over --http: the median of 2,000 calls one after another on one
// kept-alive connection, then 16 connections of one session calling at once.
HttpFigures http_run(const std::string& server, kavro::stub::StubSimulator& stub) {
  // Port 0 lets the system pick a free port, so the real address has to be read from the server's
  // stderr below.
  ChildProcess p(server, [&] {
    ChildProcess::Options o = server_options(stub.url());
    o.args = {"--http", "127.0.0.1:0"};
    return o;
  }());
  std::string url;
  for (auto deadline = Clock::now() + std::chrono::seconds(10); url.empty() && Clock::now() < deadline;) {
    const std::string err = p.stderr_text();
    const auto at = err.find("Streamable HTTP at http://127.0.0.1:");
    // The line counts only once its newline is there; otherwise a port still being written could
    // be taken cut short.
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) url = err.substr(at + 18, err.find('\n', at) - at - 18);
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (url.empty()) throw std::runtime_error("no HTTP address from the server");
  const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
  HttpMcpClient first(port, "");
  first.post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})");
  first.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  long id = 1;
  for (int i = 0; i < 200; ++i) first.post(call_line(id++));  // warm-up
  std::vector<double> calls;
  for (int i = 0; i < 2000; ++i) {
    const auto t = Clock::now();
    first.post(call_line(id++));
    calls.push_back(ms_since(t));
  }
  HttpFigures f{};
  f.call_median_ms = median(calls);
  // Whole division gives 312 calls per connection and 4,992 in all, which is why the figures below
  // divide by 16 * per_connection and not by 5,000.
  const int per_connection = 5000 / 16;
  std::vector<std::thread> clients;
  const double cpu_before = cpu_ms(p.pid());
  const auto start = Clock::now();
  for (int c = 0; c < 16; ++c)
    clients.emplace_back([&, c] {
      // Each thread has its own socket and buffer and shares only the session id. first sends
      // nothing meanwhile, so reading its session from 16 threads is no race. Connecting falls
      // inside the timed span.
      HttpMcpClient client(port, first.session());
      // The ids of one session must not collide: connection 1 uses 100312 to 100623, and all of
      // them lie far above those first has used.
      for (int i = 0; i < per_connection; ++i) client.post(call_line(100000 + c * per_connection + i));
    });
  for (auto& t : clients) t.join();
  f.throughput16 = 16.0 * per_connection / (ms_since(start) / 1000.0);
  f.cpu_us_per_call = (cpu_ms(p.pid()) - cpu_before) * 1000.0 / (16.0 * per_connection);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <server-binary> [runs]\n", argv[0]);
    return 2;
  }
  // Has to be at least 1, since every figure printed is a median over the runs.
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  kavro::stub::StubSimulator stub;
  std::vector<RunFigures> all;
  for (int r = 0; r < runs; ++r) {
    all.push_back(one_run(argv[1], stub));
    std::fprintf(stderr, "run %d done\n", r + 1);
  }
  // Takes a pointer to a member, so one helper serves all the fields; the cast is for the memory
  // figures, which are long.
  auto med = [&](auto field) {
    std::vector<double> v;
    for (const auto& f : all) v.push_back(static_cast<double>(f.*field));
    return median(v);
  };
  const double call = med(&RunFigures::call_median_ms), direct = med(&RunFigures::direct_median_ms);
  std::printf("| figure | value (median of %d runs) |\n|---|---|\n", runs);
  std::printf("| start to initialize answer | %.2f ms |\n", med(&RunFigures::start_ms));
  std::printf("| start of cat to its first echoed line (floor) | %.2f ms |\n", med(&RunFigures::echo_start_ms));
  std::printf("| tool call (set_scale), median / p99 | %.3f ms / %.3f ms |\n", call, med(&RunFigures::call_p99_ms));
  std::printf("| direct HTTP request, fresh connection, median / p99 | %.3f ms / %.3f ms |\n", direct,
              med(&RunFigures::direct_p99_ms));
  std::printf("| tool call / direct request | %.2f |\n", call / direct);
  const double echo = med(&RunFigures::echo_median_ms);
  std::printf("| stdio round trip through cat, median | %.3f ms |\n", echo);
  // With a direct request of 0.200 ms and a round trip of 0.020 ms this gives 1.10, the figure to
  // hold the ratio above against.
  std::printf("| floor of any stdio server: (direct + round trip) / direct | %.2f |\n", (direct + echo) / direct);
  std::printf("| throughput, 1 call in flight | %.0f calls/s |\n", med(&RunFigures::throughput1));
  std::printf("| throughput, 16 calls in flight | %.0f calls/s |\n", med(&RunFigures::throughput16));
  std::printf("| resident memory idle / peak after 10,000 calls | %.1f MB / %.1f MB |\n",
              med(&RunFigures::idle_kb) / 1024.0, med(&RunFigures::peak_kb) / 1024.0);

  // Usage reports refused at a closed port, and delivered to a loopback HTTPS collector.
  std::vector<ReportFigures> refused, delivered;
  // Refused and delivered runs alternate, so a slow drift of the machine does not favour one of
  // them.
  for (int r = 0; r < runs; ++r) {
    refused.push_back(report_run(argv[1], server_options(stub.url()), nullptr));
    // A new collector each round starts its request count at zero, so the count can be compared
    // with that run's calls alone. It outlives the server, which ends inside report_run.
    kavro::test::HttpsServer collector(kavro::test::TestCertificates::get().server_cert,
                                       kavro::test::TestCertificates::get().server_key);
    delivered.push_back(report_run(argv[1], delivering_options(stub.url(), collector.url()), &collector));
    std::fprintf(stderr, "report run %d done (%zu collector connections)\n", r + 1, collector.connections());
  }
  auto rmed = [](const std::vector<ReportFigures>& v, auto field) {
    std::vector<double> x;
    for (const auto& f : v) x.push_back(static_cast<double>(f.*field));
    return median(x);
  };
  const double cpu_r = rmed(refused, &ReportFigures::cpu_us_per_call), cpu_d = rmed(delivered, &ReportFigures::cpu_us_per_call);
  const double tp_r = rmed(refused, &ReportFigures::throughput16), tp_d = rmed(delivered, &ReportFigures::throughput16);
  std::printf("\n| usage reports | refused (closed port) | delivered (loopback HTTPS) | delivered / refused |\n|---|---|---|---|\n");
  std::printf("| server CPU per call | %.0f µs | %.0f µs | %.2f |\n", cpu_r, cpu_d, cpu_d / cpu_r);
  std::printf("| throughput, 16 calls in flight | %.0f calls/s | %.0f calls/s | %.2f |\n", tp_r, tp_d, tp_d / tp_r);
  std::printf("| peak resident memory after 10,000 calls | %.1f MB | %.1f MB | |\n",
              rmed(refused, &ReportFigures::peak_kb) / 1024.0, rmed(delivered, &ReportFigures::peak_kb) / 1024.0);

  long short_by = 0;
  for (const auto& f : delivered) short_by += f.calls - f.received;
  // Shows the last run only, while short_by sums the shortfall of all of them.
  std::printf("| reports received / successful calls | | %ld / %ld per run | |\n", delivered.back().received,
              delivered.back().calls);
  // The two transports side by side (reports refused in both; the stdio CPU is the figure above).
  std::vector<HttpFigures> over_http;
  for (int r = 0; r < runs; ++r) over_http.push_back(http_run(argv[1], stub));
  auto hmed = [&](auto field) {
    std::vector<double> v;
    for (const auto& f : over_http) v.push_back(f.*field);
    return median(v);
  };
  std::printf("\n| transport | tool call (set_scale), median | throughput, 16 calls in flight | server CPU per call, 16 in flight |\n|---|---|---|---|\n");
  // Nothing is measured again for this row: latency and throughput come from the first set of
  // runs, the CPU from the runs with refused reports.
  std::printf("| stdio | %.3f ms | %.0f calls/s | %.0f µs |\n", call, med(&RunFigures::throughput16), cpu_r);
  std::printf("| Streamable HTTP, kept-alive connections | %.3f ms | %.0f calls/s | %.0f µs |\n",
              hmed(&HttpFigures::call_median_ms), hmed(&HttpFigures::throughput16), hmed(&HttpFigures::cpu_us_per_call));
  // A shortfall of reports over the delivered runs makes the exit code 1, so a script can notice
  // it; 2 is kept for wrong usage.
  return short_by == 0 ? 0 : 1;
}
