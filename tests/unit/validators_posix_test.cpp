// Path validation where files have execute permissions and links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "unit/validator_cases.hpp"

namespace kavro {
namespace {

TEST_F(AppPath, FilesFoldersLinksAndMissingPaths) {
  // Begins with the full stop that ends the first sentence, so a file without an extension gives
  // "Invalid file extension: . Supported extensions: ...".
  const std::string ext = ". Supported extensions: .wgt, .html, .htm";
  const std::string no_index =
      "Invalid application directory. Must contain an index.html file for HTML applications";
  std::filesystem::create_directories(dir_ + "/app/index.html");  // index.html that is a folder
  std::filesystem::create_directories(dir_ + "/good");
  touch("good/index.html");
  std::filesystem::create_directories(dir_ + "/empty");
  touch("app.zip");
  // A link is judged by the extension of its target, not by its own name: link.wgt is refused as
  // .zip.
  std::filesystem::create_symlink(dir_ + "/app.zip", dir_ + "/link.wgt");
  // The two dangling links show that this holds even when the target is missing: dangling.wgt is
  // refused for gone.zip, while dangling.zip passes for gone.html.
  std::filesystem::create_symlink("gone.zip", dir_ + "/dangling.wgt");          // relative, target missing
  std::filesystem::create_symlink(dir_ + "/gone.html", dir_ + "/dangling.zip");  // absolute, target missing
  // The touch calls run while the table is being built, so their files exist before the first row
  // is checked. A missing path can still be valid: new.html passes and new.zip does not. A missing
  // path without an extension passes too, whereas the existing file readme is refused. Extensions
  // match in either case.
  check(validate_app_path, {{touch("APP.WGT"), {}},
                            {touch("page.htm"), {}},
                            {"  " + dir_ + "/APP.WGT  ", {}},
                            {dir_ + "/app.zip", "Invalid file extension: .zip" + ext},
                            {touch("readme"), "Invalid file extension: " + ext},
                            {dir_ + "/link.wgt", "Invalid file extension: .zip" + ext},
                            {dir_ + "/dangling.wgt", "Invalid file extension: .zip" + ext},
                            {dir_ + "/dangling.zip", {}},
                            {dir_ + "/good", {}},
                            {dir_ + "/good/", {}},
                            {dir_ + "/empty", no_index},
                            {dir_ + "/app", no_index},
                            {dir_ + "/new.html", {}},
                            {dir_ + "/missing/deeper/noext", {}},
                            {dir_ + "/.wgt", {}},
                            {dir_ + "/a.b.WGT", {}},
                            {dir_ + "/new.zip", "Invalid file extension: .zip" + ext},
                            {" \t ", "Application path cannot be empty"},
                            {json::array(), "Application path must be a string"}});
  // The explicit length of 7 keeps the NUL inside the string; without it the string would end
  // after "a".
  auto nul = validate_app_path(std::string("a\0b.wgt", 7));
  EXPECT_FALSE(nul.valid);
  EXPECT_EQ(nul.error->rfind("Invalid path format: ", 0), 0u) << *nul.error;
  // A line feed inside the path is refused, unlike the one at the end of the next path.
  EXPECT_EQ(validate_app_path(dir_ + "/a\nb.wgt").error, "Application path must not contain control characters (such as a line feed)");
  EXPECT_EQ(validate_app_path(" " + touch("a.wgt") + "\n").error, std::nullopt);  // blanks around it are trimmed
  // A name of some 5000 characters is beyond what the file system takes, and must give an invalid
  // result instead of an exception.
  auto too_long = validate_app_path("/" + std::string(5000, 'a') + ".wgt");
  EXPECT_FALSE(too_long.valid);
  EXPECT_EQ(too_long.error->rfind("Invalid path format: ", 0), 0u) << *too_long.error;
}

TEST_F(AppPath, SimulatorPath) {
  std::string exe = touch("sim");
  ::chmod(exe.c_str(), 0755);
  std::string plain = touch("plain");
  ::chmod(plain.c_str(), 0644);
  // The messages show how the path is tidied: "/./sub/../x" is reported as "/sub/../x", so "."
  // parts go but ".." stays, since dropping it together with sub could change the meaning if sub
  // were a link.
  check(validate_simulator_path,
        {{exe, {}},
         {dir_ + "//./sim", {}},
         {dir_ + "/nope", "Simulator executable not found: " + dir_ + "/nope"},
         {dir_, "Simulator path is not a file: " + dir_},
         {dir_ + "/./sub/../x", "Simulator executable not found: " + dir_ + "/sub/../x"},
         {3, "Simulator path must be a string or Path object"}});
  // A file without any execute bit is refused, for root as well.
  EXPECT_EQ(validate_simulator_path(plain).error,
            "Simulator executable is not executable: " + plain + ". Please check file permissions.");
}

}  // namespace
}  // namespace kavro
