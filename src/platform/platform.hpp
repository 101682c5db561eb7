#pragma once
// What differs between operating systems and belongs to no other concern. Each declaration has
// one definition per platform, in the file named for it (platform_posix.cpp, ...).
#include <ctime>
#include <string>

namespace kavro {

// The operating systems the server runs on.
enum class Platform { Windows, Linux, MacOS };
// The one this was built for.
Platform current_platform();
// How records name a platform: "win32", "linux" or "darwin".
const char* platform_tag_text(Platform platform);

// This process's id.
long long own_process_id();

// Calendar time of a moment, in the local zone and in UTC.
std::tm local_calendar_time(std::time_t t);
std::tm utc_calendar_time(std::time_t t);

// Whether the user may execute the file (always true where the system has no such permission).
bool has_execute_permission(const std::string& path);

// The home folder of the user: HOME, else what the system knows of the user; empty if neither.
std::string home_folder();

// Process set-up at start: a closed pipe is an error return, not a signal; as many open
// descriptors as the system allows (many calls in flight each hold a connection); an interrupt
// before the event loop watches signals ends the process cleanly.
void prepare_process();

}  // namespace kavro
