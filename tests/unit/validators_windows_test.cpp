// Path validation on Windows: simulators are .exe files, and there are no execute permissions.
#include <gtest/gtest.h>

#include "unit/validator_cases.hpp"

namespace kavro {
namespace {

// The extension is judged without regard to case, and for missing paths too: new.html passes
// though no such file exists, new.zip is refused for its extension. A folder passes when it holds
// index.html.
TEST_F(AppPath, FilesFoldersAndMissingPaths) {
  const std::string ext = ". Supported extensions: .wgt, .html, .htm";
  std::filesystem::create_directories(dir_ + "/good");
  touch("good/index.html");
  std::filesystem::create_directories(dir_ + "/empty");
  check(validate_app_path, {{touch("APP.WGT"), {}},
                            {touch("page.htm"), {}},
                            {touch("app.zip"), "Invalid file extension: .zip" + ext},
                            {dir_ + "/good", {}},
                            {dir_ + "/empty", "Invalid application directory. Must contain an index.html file for HTML "
                                              "applications"},
                            {dir_ + "/new.html", {}},
                            {dir_ + "/new.zip", "Invalid file extension: .zip" + ext}});
}

// Each refusal has one cause: the plain file exists but lacks the extension, nope.exe has the
// extension but does not exist, and the folder exists but is no file. The upper-case .EXE is
// accepted.
TEST_F(AppPath, SimulatorPath) {
  const std::string exe = touch("Simulator.EXE");
  const std::string plain = touch("simulator");
  check(validate_simulator_path,
        {{exe, {}},
         {plain, "Windows simulator executable must have .exe extension: " + plain},
         {dir_ + "/nope.exe", "Simulator executable not found: " + dir_ + "/nope.exe"},
         {dir_, "Simulator path is not a file: " + dir_}});
}

}  // namespace
}  // namespace kavro
