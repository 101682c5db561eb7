/*
 * The header's extern declarations give these constants external linkage; without that include
 * they would stay local here.
 */
#include "support/build_paths.hpp"

namespace kavro::test {

const char* const kServerBinary = KAVRO_SERVER_BINARY;
const char* const kStubBinary = KAVRO_STUB_BINARY;
const char* const kTestData = KAVRO_TEST_DATA;

}  // namespace kavro::test
