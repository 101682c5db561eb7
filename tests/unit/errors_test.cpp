/*
 * Pins down the wording that users see for each kind of failure. Exceptions are built directly,
 * wrapped in an exception_ptr and passed to format_error_for_response, so neither a server nor a
 * throw is needed. The remaining tests cover the text classifiers for network and time-out
 * failures and the helpers that build errors with their details.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <system_error>

#include "errors/errors.hpp"

namespace kavro {
namespace {

// Taking the error by its own type E keeps the derived class inside the exception_ptr; a base
// class parameter would slice it, and the text would be chosen for the wrong kind.
template <class E>
std::string text_of(E error) {
  return format_error_for_response(std::make_exception_ptr(std::move(error)));
}

// Connection errors are sorted by words in their message, whatever the letter case. "connection
// timeout while reading" fits both groups and gets the connection text, so that test must come
// first. A message fitting neither is shown as it is.
TEST(ErrorText, FamilyRows) {
  const std::string conn =
      "Connection Error: Unable to connect to Kavro Simulator. Please ensure the simulator is "
      "running and accessible at the configured URL.";
  const std::string slow =
      "Timeout Error: Connection to Kavro Simulator timed out. Please check your network "
      "connection and try again.";
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  // Empty extras count as absent: a field of "" adds no "(field: ...)", and status 0 reads like no
  // status. A bare SimulatorError belongs to no specific family and falls through to "Unexpected
  // Error".
  const Case cases[] = {
      {std::make_exception_ptr(ValidationError("Unknown tool: x")), "Validation Error: Unknown tool: x"},
      {std::make_exception_ptr(ValidationError("Bad", std::string(""))), "Validation Error: Bad"},
      {std::make_exception_ptr(ValidationError("Invalid scale", std::string("scale"))),
       "Validation Error: Invalid scale (field: scale)"},
      {std::make_exception_ptr(APIConnectionError("Unable to connect: Connection REFUSED")), conn},
      {std::make_exception_ptr(APIConnectionError("connection timeout while reading")), conn},
      {std::make_exception_ptr(APIConnectionError("Temporary failure in name resolution")), conn},
      {std::make_exception_ptr(APIConnectionError("request timed out")), slow},
      {std::make_exception_ptr(APIConnectionError("Deadline Exceeded")), slow},
      {std::make_exception_ptr(APIConnectionError("weird")), "Connection Error: weird"},
      {std::make_exception_ptr(APIResponseError("Not Found", 404)), "API Error (404): Not Found"},
      {std::make_exception_ptr(APIResponseError("Not Found", 0)), "API Error: Not Found"},
      {std::make_exception_ptr(APIResponseError("Not Found")), "API Error: Not Found"},
      {std::make_exception_ptr(ProcessError("boom")), "Process Error: boom"},
      {std::make_exception_ptr(TimeoutError("slow")), "Timeout Error: slow"},
      {std::make_exception_ptr(SimulatorError("bare")), "Unexpected Error: bare"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error_for_response(c.error), c.text);
}

// Errors from the standard library and Boost are told apart by their code, not just their type:
// the same std::system_error gives a time-out, permission or general system text. A missing file
// is reported by its path alone, and a LookupError puts its key in quotes.
TEST(ErrorText, PlatformRows) {
  EXPECT_EQ(text_of(std::system_error(std::make_error_code(std::errc::timed_out))),
            "Timeout Error: Operation timed out. Please try again.");
  EXPECT_EQ(text_of(boost::system::system_error(boost::asio::error::timed_out)),
            "Timeout Error: Operation timed out. Please try again.");
  EXPECT_EQ(text_of(std::filesystem::filesystem_error(
                "open", "/no/such", std::make_error_code(std::errc::no_such_file_or_directory))),
            "File Not Found: /no/such");
  EXPECT_EQ(text_of(std::system_error(std::make_error_code(std::errc::permission_denied))),
            "Permission Error: Permission denied");
  EXPECT_EQ(text_of(std::system_error(std::make_error_code(std::errc::operation_not_permitted))),
            "Permission Error: Operation not permitted");
  EXPECT_EQ(text_of(ValueError("could not convert string to float: 'x'")),
            "Value Error: could not convert string to float: 'x'");
  EXPECT_EQ(text_of(std::system_error(std::make_error_code(std::errc::no_space_on_device))),
            "System Error: No space left on device");
  EXPECT_EQ(text_of(LookupError("app")), "Unexpected Error: 'app'");
  EXPECT_EQ(text_of(std::runtime_error("odd")), "Unexpected Error: odd");
}

// A refused connection counts as a network failure but not as a time-out; the two classifiers
// answer separate questions.
TEST(ErrorText, NetworkAndTimeoutTests) {
  EXPECT_TRUE(is_network_error(std::string("Temporary failure in name resolution")));
  EXPECT_TRUE(is_timeout_error(std::string("Deadline Exceeded")));
  EXPECT_FALSE(is_network_error(std::string("all good")));
  EXPECT_FALSE(is_timeout_error(std::string("connection refused")));
}

// The helpers return the error instead of throwing it, so the caller decides when to raise it. The
// field name goes into both the message and `field`, which is why "scale" appears twice in the
// final text.
TEST(ErrorReporter, BuildsWithoutRaising) {
  ValidationError e = ErrorReporter::report_validation_error("scale", 2, "not supported");
  EXPECT_EQ(e.message(), "Invalid scale: not supported");
  EXPECT_EQ(e.field, "scale");
  EXPECT_EQ(e.value, json(2));
  EXPECT_EQ(text_of(e), "Validation Error: Invalid scale: not supported (field: scale)");
  auto api = ErrorReporter::report_api_error("gone", 410, json{{"a", 1}});
  EXPECT_EQ(api.status_code, 410);
  EXPECT_EQ(ErrorReporter::report_process_error("p", json{{"pid", 1}}).process_info, json({{"pid", 1}}));
  EXPECT_EQ(ErrorReporter::report_connection_error("c").message(), "c");
  // Without a status or response data, the details stay empty rather than holding null entries.
  EXPECT_TRUE(ErrorReporter::report_api_error("x").details().empty());
}

}  // namespace
}  // namespace kavro
