/*
 * Checks a validator against a table of JSON values and expected errors, and gives path tests a
 * temporary folder of their own that is removed after each test.
 */
#pragma once
// Tables of validator cases, and a folder of files to validate paths against.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "validation/validators.hpp"

namespace kavro {

struct ValidatorCase {
  json value;
  std::optional<std::string> error;  // nothing: valid
};

// The error must match word for word, and a valid value must carry none; the dumped value tells
// which row failed.
inline void check(ValidationResult (*validator)(const json&), const std::vector<ValidatorCase>& cases) {
  for (const auto& c : cases) {
    ValidationResult r = validator(c.value);
    EXPECT_EQ(r.valid, !c.error.has_value()) << c.value.dump();
    EXPECT_EQ(r.error, c.error) << c.value.dump();
  }
}

class AppPath : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = support::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path. A subfolder in the name must already exist, as opening the stream
  // creates none.
  std::string touch(const std::string& name) {
    std::ofstream(dir_ + "/" + name) << "x";
    return dir_ + "/" + name;
  }
  std::string dir_;
};

}  // namespace kavro
