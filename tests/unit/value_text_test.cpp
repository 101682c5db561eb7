/*
 * Checks how JSON values and real numbers are turned into the text shown in messages.
 */
#include <gtest/gtest.h>

#include "text/value_text.hpp"

namespace kavro {
namespace {

TEST(ValueText, RealsInShortestRoundTripForm) {
  // Whole reals keep ".0", so they never read as integers. The exponent form appears at 1e16 and
  // at 1e-5, while 0.0001 is still written out.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},     {2.0, "2.0"},        {0.3, "0.3"},     {0.75, "0.75"},
      {150.5, "150.5"}, {0.29, "0.29"},      {-0.5, "-0.5"},   {1e16, "1e+16"},
      {1e-5, "1e-05"},  {0.0001, "0.0001"},  {123456789012345.0, "123456789012345.0"},
      {1.5e300, "1.5e+300"}, {0.1 + 0.2, "0.30000000000000004"}, {0.0, "0.0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(format_real(value), text) << value;
}

TEST(ValueText, ValuesAsReceived) {
  EXPECT_EQ(value_to_text(json("a b")), "a b");
  EXPECT_EQ(value_to_text(json(100)), "100");
  EXPECT_EQ(value_to_text(json(1.0)), "1.0");
  EXPECT_EQ(value_to_text(json(true)), "true");
  EXPECT_EQ(value_to_text(json(nullptr)), "null");
  EXPECT_EQ(value_to_text(json::parse(R"({"a":[1,2]})")), R"({"a":[1,2]})");
  // The byte 0xFF never occurs in UTF-8; it must become U+FFFD (EF BF BD).
  EXPECT_EQ(compact_json(json(std::string("\xff"))), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace kavro
