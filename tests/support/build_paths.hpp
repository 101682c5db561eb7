#pragma once
// What the build made for the tests to run, and where their data lies. CMake sets these for
// build_paths.cpp alone: every other file compiles the same in any clone of the repository, so
// the compiler cache serves another clone's build.
namespace kavro::test {

extern const char* const kServerBinary;
extern const char* const kStubBinary;
extern const char* const kTestData;

}  // namespace kavro::test
