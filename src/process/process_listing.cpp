#include <algorithm>
#include <cctype>
#include <charconv>

#include "process/process_records.hpp"
#include "text/letter_case.hpp"
#include "version.hpp"

namespace kavro {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits at line feeds, trims each line and drops the empty ones.
template <class Visit>
void for_each_line(const std::string& output, Visit visit) {
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::size_t a = start, b = end;
    while (a < b && is_space(output[a])) ++a;
    while (b > a && is_space(output[b - 1])) --b;
    if (b > a) visit(std::string_view(output).substr(a, b - a));
    start = end + 1;
  }
}

std::optional<long long> decimal(std::string_view text) {
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only a real, other process may be listed for termination: 0 and negative ids name process
// groups (or every process) to kill, 1 is the init process, and `self` is the server.
bool may_signal(long long pid, long long self) { return pid > 1 && pid != self; }

// Whether the command runs this server's program: another instance of it (a second host's
// server, a test's), whose short name contains "simulator" as well. The command starts with the
// program, by its name or by a path to it; a path may hold blanks, so every place where the name
// ends a path at the start of the command counts.
bool runs_this_server(std::string_view command) {
  constexpr std::string_view kProgram = kServerName;
  for (std::size_t at = command.find(kProgram); at != std::string_view::npos; at = command.find(kProgram, at + 1)) {
    const std::size_t end = at + kProgram.size();
    if (end < command.size() && command[end] != ' ') continue;
    if (at == 0) return true;
    const char before = command[at - 1];
    const char first = command.front();
    if ((before == '/' || before == '\\') && (first == '/' || first == '.' || first == '~')) return true;
  }
  return false;
}

}  // namespace

std::string platform_display_name(Platform platform) {
  if (platform == Platform::Windows) return "Windows";
  if (platform == Platform::Linux) return "Linux";
  return "macOS";
}

std::vector<ProcessInfo> parse_ps_listing(const std::string& output, const std::string& platform_tag,
                                          long long self) {
  std::vector<ProcessInfo> found;
  for_each_line(output, [&](std::string_view line) {
    // pid, short name, and the rest of the line as the full command.
    std::string_view fields[3];
    std::size_t i = 0;
    for (int f = 0; f < 3; ++f) {
      while (i < line.size() && is_space(line[i])) ++i;
      if (i >= line.size()) return;
      if (f == 2) {
        fields[2] = line.substr(i);
        break;
      }
      std::size_t j = i;
      while (j < line.size() && !is_space(line[j])) ++j;
      fields[f] = line.substr(i, j - i);
      i = j;
    }
    auto pid = decimal(fields[0]);
    if (!pid || !may_signal(*pid, self)) return;
    std::string name(fields[1]);
    if (to_lower(name).find("simulator") == std::string::npos) return;
    if (runs_this_server(fields[2])) return;
    found.push_back({*pid, name, std::string(fields[2]), platform_tag});
  });
  return found;
}

std::vector<TasklistEntry> parse_tasklist_listing(const std::string& output, long long self) {
  std::vector<TasklistEntry> found;
  for_each_line(output, [&](std::string_view line) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
      std::size_t at = line.find("\",\"", start);
      std::string piece(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      piece.erase(std::remove(piece.begin(), piece.end(), '"'), piece.end());
      pieces.push_back(std::move(piece));
      if (at == std::string_view::npos) break;
      start = at + 3;
    }
    if (pieces.size() < 2) return;
    auto pid = decimal(pieces[1]);
    if (!pid || !may_signal(*pid, self)) return;
    if (to_lower(pieces[0]).find("simulator.exe") == std::string::npos) return;
    found.push_back({*pid, pieces[0]});
  });
  return found;
}

}  // namespace kavro
