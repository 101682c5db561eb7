// Screenshots on the portable path (what macOS runs): this build takes none yet, and the
// screenshot tests say they were skipped.
#include "integration/screenshots_fixture.hpp"

namespace kavro::test {

const ScreenshotPlatform kScreenshotPlatform = {
    false, "simulator", [](const std::string&) { return std::map<std::string, std::string>{}; }, [](long long) {}};

}  // namespace kavro::test
