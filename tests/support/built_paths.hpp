#pragma once

// Where this build's source tree is, and the programs the tests run as child processes.
//
// The build writes the values into a file of its own (tests/support/CMakeLists.txt) instead of
// handing them to the test files as definitions: a test file's compiled text then names no
// checkout, so a clean clone in another folder (CI's) hits the compiler cache this one filled.
// A program's path is empty in a build that does not make it (the ThreadSanitizer build makes only
// the threads tests, and none of these programs).
namespace korvane_test::built {

extern const char source_dir[];
extern const char korvane_cli[];
extern const char tool_probe[];
extern const char screen_probe[];
extern const char vst3_probe[];
extern const char vst_bundle[];
extern const char make_piano_tables[];
extern const char app_probe[];
extern const char korvane_desktop[];

}  // namespace korvane_test::built
