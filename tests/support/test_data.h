// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files the tests do not make themselves, such as a real camera's raw file: where they are, and
// what a test does when one is missing. Such a file is a second case beside a fixture the tests
// make (a mosaic DNG written in code), so a test that needs it skips with a message naming the
// missing file; a clean checkout without the folder beside it still tests raw decoding.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TestSupport {

// The test-data folder: $TESSARY_TESTDATA, else the one the build was configured with.
inline std::filesystem::path testDataFolder() {
    if (const char* folder = std::getenv("TESSARY_TESTDATA"); folder && *folder) return folder;
    return TESSARY_TESTDATA_DIR;
}

inline std::filesystem::path testDataFile(const std::string& name) {
    return testDataFolder() / name;
}

inline std::string missingMessage(const std::filesystem::path& path) {
    return "the test file " + path.string() +
           " is missing (TESSARY_TESTDATA names the folder that holds it)";
}

}  // namespace TestSupport

// Ends the current test, skipped with the missing file's name, when path does not exist.
#define TESSARY_REQUIRE_TEST_FILE(path)                                                        \
    do {                                                                                       \
        if (!std::filesystem::exists(path)) GTEST_SKIP() << TestSupport::missingMessage(path); \
    } while (false)
