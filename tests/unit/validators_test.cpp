/*
 * Pins down which JSON values the validators accept and the exact words of each refusal, by
 * running tables of a value and its expected error through them. An empty second member in a row
 * means the value is accepted. A validator that takes only the value goes straight to check; one
 * that also needs its choices or range is bound in a lambda, and a loop compares the errors. The
 * last test covers the helpers that describe app types, join errors, run several validators and
 * throw.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_process.hpp"
#include "validation/vocabularies.hpp"
#include "errors/errors.hpp"
#include "validation/screen_validators.hpp"
#include "validation/validators.hpp"
#include "unit/validator_cases.hpp"

namespace kavro {
namespace {

// Out-of-range numbers, digit texts too long to hold and true all have to give this one text; a
// value that cannot be read as an integer gives another.
const std::string kDurationRange = "Duration must be between 10 and 5000 milliseconds";

TEST(Validators, Duration) {
  // The last rows hold values no 64-bit integer can carry: 44444444444444444444 is more than twice
  // 2^64 (about 1.8e19). With either sign they must come back as out of range, not as unreadable.
  check(validate_duration, {{10, {}},
                            {5000, {}},
                            {9, kDurationRange},
                            {5001, kDurationRange},
                            {9.99, kDurationRange},
                            {5000.9, {}},
                            {" 100 ", {}},
                            {"+70", {}},
                            {"100.0", "Duration must be an integer"},
                            {"", "Duration must be an integer"},
                            {true, kDurationRange},
                            {nullptr, "Duration must be an integer"},
                            {json::array(), "Duration must be an integer"},
                            {1e300, kDurationRange},
                            {"99999999999999999999999", kDurationRange},
                            // Found by fuzzing: twenty digits overflowed the reading.
                            {"44444444444444444444", kDurationRange},
                            {"-44444444444444444444", kDurationRange}});
}

// Zero tells the two apart: a timeout starts at 1, a wait may be 0. Each bound has its own message
// here, unlike the duration's single range text.
TEST(Validators, TimeoutAndWaitTime) {
  // Values are in milliseconds while the message speaks of seconds: 60000 is exactly 60 seconds
  // and passes, 60001 does not.
  check(validate_timeout, {{0, "Timeout must be a positive number"},
                           {1, {}},
                           {60000, {}},
                           {60001, "Timeout cannot exceed 60 seconds"},
                           {"x", "Timeout must be an integer"}});
  check(validate_wait_time, {{0, {}},
                             {60000, {}},
                             {-1, "Wait time cannot be negative"},
                             {60001, "Wait time cannot exceed 60 seconds"},
                             {json::object(), "Wait time must be an integer"}});
}

TEST(Validators, ScreenToolArguments) {
  // Binds the choices and the noun, leaving the one-argument form the loop calls. Case counts, and
  // null gets the same message as a wrong word.
  const auto format = [](const json& v) { return validate_choice(v, {"png", "jpeg"}, "Format"); };
  for (const auto& c : std::vector<ValidatorCase>{{"png", {}}, {"jpeg", {}}, {"PNG", "Format must be png or jpeg"},
                                                 {"jpg", "Format must be png or jpeg"}, {nullptr, "Format must be png or jpeg"}}) {
    // The rows share this one assertion, so the dumped value is what tells which of them failed.
    EXPECT_EQ(format(c.value).error, c.error) << c.value.dump();
  }
  // Choices may be numbers. The message puts commas between them and "or" before the last, so a
  // pair reads "png or jpeg" and three read "1, 2 or 3".
  EXPECT_EQ(validate_choice(4, {1, 2, 3}, "Count").error, "Count must be 1, 2 or 3");
  // A whole number within its field's range, refused in its field's words.
  const auto quality = [](const json& v) { return validate_within(v, {1, 100}, {.noun = "Quality", .one_text = true}); };
  // With one_text, a wrong type and a number out of range get the same sentence, as for the
  // quality above.
  const auto width = [](const json& v) { return validate_within(v, {16, 7680}, {.noun = "Maximum width", .one_text = true}); };
  // Without one_text the two failures part: "soon" is told it must be an integer, -1 is told the
  // bounds. The unit follows the upper bound directly, so it brings its own leading space.
  const auto still = [](const json& v) { return validate_within(v, {0, 30000}, {.noun = "Still timeout", .unit = " milliseconds"}); };
  const auto lines = [](const json& v) { return validate_within(v, {1, 1000}, {.noun = "Lines"}); };
  const std::string q = "Quality must be an integer between 1 and 100";
  // Whole numbers only, as JSON writes them: not a text of digits, a fraction or a truth value.
  for (const auto& c : std::vector<ValidatorCase>{
           {1, {}}, {100, {}}, {80.0, {}}, {" 80 ", q}, {"25", q}, {80.5, q}, {true, q}, {0, q}, {101, q}, {"x", q}}) {
    EXPECT_EQ(quality(c.value).error, c.error) << c.value.dump();
  }
  const std::string w = "Maximum width must be an integer between 16 and 7680";
  // Both ends belong to the range: 16 and 7680 pass, their neighbours 15 and 7681 do not.
  for (const auto& c : std::vector<ValidatorCase>{{16, {}}, {7680, {}}, {15, w}, {7681, w}, {json::array(), w}}) {
    EXPECT_EQ(width(c.value).error, c.error) << c.value.dump();
  }
  for (const auto& c : std::vector<ValidatorCase>{{0, {}},
                                                 {30000, {}},
                                                 {-1, "Still timeout must be between 0 and 30000 milliseconds"},
                                                 {"soon", "Still timeout must be an integer"}}) {
    EXPECT_EQ(still(c.value).error, c.error) << c.value.dump();
  }
  for (const auto& c : std::vector<ValidatorCase>{{1, {}}, {0, "Lines must be between 1 and 1000"}, {nullptr, "Lines must be an integer"}}) {
    EXPECT_EQ(lines(c.value).error, c.error) << c.value.dump();
  }
  // Bytes above 0x7F are not control characters. Where char is signed they are negative, so a
  // plain "less than 0x20" comparison would wrongly refuse the accented name in the last row.
  const std::string kControls = "save_to must not contain control characters (such as a NUL byte or a line feed)";
  // Null is accepted but an empty string is not. The explicit length 14 keeps the NUL and the
  // ".png" after it; built from the literal alone, the string would end at "/tmp/evil" and hold no
  // control character.
  check(validate_save_to, {{nullptr, {}},
                           {"/tmp/a.png", {}},
                           {"", "save_to must be the path of a file to write"},
                           {7, "save_to must be the path of a file to write"},
                           {json::object(), "save_to must be the path of a file to write"},
                           {std::string("/tmp/evil\0.png", 14), kControls},
                           {"/tmp/a\n.png", kControls},
                           {"/tmp/\x1b[2Ja.png", kControls},
                           {"/tmp/caf\xC3\xA9 a.png", {}}});
  // Only JSON's own true and false will do here: the text "true" and the number 1 are refused,
  // though the force flag takes both.
  check(validate_still_wait, {{true, {}}, {false, {}}, {"true", "wait_until_still must be true or false"}, {1, "wait_until_still must be true or false"}});
  check(validate_screenshot_flag, {{false, {}}, {nullptr, "screenshot must be true or false"}});
  // An empty list, a value that is no list and 51 keys (one too many) get the list's message. A
  // bad key is named by its place counted from 1, followed by the words validate_remote_key uses:
  // the 2 at index 1 becomes "Key 2".
  check(validate_key_sequence, {{json::array({"up", "enter"}), {}},
                                {json::array(), "Keys must be a list of 1 to 50 remote keys"},
                                {"up", "Keys must be a list of 1 to 50 remote keys"},
                                {json(std::vector<std::string>(51, "up")), "Keys must be a list of 1 to 50 remote keys"},
                                {json::array({"up", 2}), "Key 2: Remote key must be a string"}});
}

// The comparison is by numeric value, so the text "2.5e-1" passes as 0.25. Text must be a complete
// number: "1e" is refused.
TEST(Validators, Scale) {
  // The refused number is written as a real, which is why the integer 2 appears as 2.0 in front of
  // this list.
  const std::string list = ". Valid values: 1.0, 0.75, 0.5, 0.25";
  check(validate_scale, {{1, {}},
                         {1.0, {}},
                         {0.75, {}},
                         {" 0.5 ", {}},
                         {"2.5e-1", {}},
                         {true, {}},
                         {0.3, "Invalid scale value: 0.3" + list},
                         {2, "Invalid scale value: 2.0" + list},
                         {"abc", "Scale must be a number"},
                         {"1e", "Scale must be a number"},
                         {nullptr, "Scale must be a number"}});
}

// Matching is exact, with no trimming or change of case. The refused text is echoed as it came,
// hence the two spaces after the colon for " 1920*1080".
TEST(Validators, ClosedTextSets) {
  check(validate_resolution, {{"1920*1080", {}},
                              {"3840*1080", {}},
                              {"1920x1080", "Invalid resolution: 1920x1080. Valid values: 1920*1080, 3840*1080"},
                              {" 1920*1080", "Invalid resolution:  1920*1080. Valid values: 1920*1080, 3840*1080"},
                              {1920, "Resolution must be a string"}});
  check(validate_remote_type, {{"hotel", {}},
                               {"Basic", "Invalid remote type: Basic. Valid types: basic, smart2016, smartsignage, hotel"},
                               {false, "Remote type must be a string"}});
  // An empty string is a text outside the set, not a wrong type, so the message has nothing
  // between its colon and full stop.
  check(validate_orientation, {{"portrait", {}},
                               {"", "Invalid orientation: . Valid values: portrait, landscape"},
                               {1, "Orientation must be a string"}});
  // Built from the vocabulary in its own order, so the expected message follows when a key is
  // added or moved.
  std::string keys;
  for (auto k : SUPPORTED_REMOTE_KEYS) keys += (keys.empty() ? "" : ", ") + std::string(k);
  check(validate_remote_key, {{"power", {}},
                              {"rewind_", {}},
                              {"Power", "Invalid remote key: Power. Supported keys: " + keys},
                              {"", "Invalid remote key: . Supported keys: " + keys},
                              {5, "Remote key must be a string"}});
}

// Text matches in any case but is not trimmed. Among numbers the JSON type matters: the integer 1
// passes, while 1.0 is a real and is refused by type.
TEST(Validators, ForceFlag) {
  check(validate_force_flag, {{true, {}},
                              {false, {}},
                              {"TRUE", {}},
                              {"Off", {}},
                              {"1", {}},
                              {" true", "Force flag must be 'true' or 'false'"},
                              {0, {}},
                              {1, {}},
                              {2, "Force flag must be 0 or 1"},
                              {1.0, "Force flag must be a boolean, 'true'/'false', or 0/1"},
                              {nullptr, "Force flag must be a boolean, 'true'/'false', or 0/1"}});
}

// Surrounding white space is dropped first, so three spaces count as empty. A single "a" fails on
// format, while "ab" gets as far as the minimum length. No dot is required: "a" and 99 "b" make
// exactly 100 characters and pass, one more is too long.
TEST(Validators, AppId) {
  const std::string format =
      "Invalid application ID format. Should use reverse domain name format (e.g., com.example.app)";
  check(validate_app_id, {{"com.example.app", {}},
                          {"  com.example.app\t\n", {}},
                          {"ab", "Application ID too short. Minimum 3 characters"},
                          {"com..app", "Application ID cannot contain consecutive dots"},
                          {"1com.app", format},
                          {"com.app.", format},
                          {"com app", format},
                          {"a", format},
                          {"a" + std::string(99, 'b'), {}},
                          {"a" + std::string(100, 'b'), "Application ID too long. Maximum 100 characters"},
                          {"   ", "Application ID cannot be empty"},
                          {7, "Application ID must be a string"}});
}

TEST(ValidatorHelpers, DescriptionsErrorsAndMultiple) {
  EXPECT_EQ(get_app_type_description("wgt"),
            "Kavro Web Application Package (.wgt) - Packaged Kavro web application");
  EXPECT_EQ(get_app_type_description("html"), "HTML Application - Unpackaged web application directory");
  EXPECT_EQ(get_app_type_description("WGT"), "Unknown application type");
  // Only failures are listed, with no line for the valid scale between them and no line feed at
  // the end.
  EXPECT_EQ(format_validation_errors({validate_scale(0.3), validate_scale(1), validate_timeout(0)}),
            "- Invalid scale value: 0.3. Valid values: 1.0, 0.75, 0.5, 0.25\n"
            "- Timeout must be a positive number");
  EXPECT_EQ(format_validation_errors({validate_scale(1)}), "No validation errors");
  auto results = validate_multiple({{"scale", 0.5, validate_scale}, {"key", "nope", validate_remote_key}});
  // An ASSERT, since the lines below index the results and must not run on a shorter list.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, "scale");
  EXPECT_TRUE(results[0].second.valid);
  EXPECT_FALSE(results[1].second.valid);
  try {
    // The result carries no error text of its own, so the exception's message has to come from the
    // second argument.
    require_valid(ValidationResult{false, {}}, "Invalid scale");
    // Reached only when nothing was thrown; without it a require_valid that simply returned would
    // pass unnoticed.
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.message(), "Invalid scale");
  }
}

}  // namespace
}  // namespace kavro
