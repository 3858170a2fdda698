// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files the tests do not make themselves, such as a real camera's raw file: where they are, and
// what a test does when one is missing. It skips with a message that names the missing file,
// except on a CI run (TESSARY_CI or CI set in the environment), where a missing file fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TestSupport {

inline bool onCI() {
    for (const char* name : {"TESSARY_CI", "CI"})
        if (const char* value = std::getenv(name); value && *value && std::string(value) != "0")
            return true;
    return false;
}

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

// Ends the current test when path does not exist: skipped, or failed on a CI run.
#define TESSARY_REQUIRE_TEST_FILE(path)                                           \
    do {                                                                          \
        if (!std::filesystem::exists(path)) {                                     \
            if (TestSupport::onCI()) FAIL() << TestSupport::missingMessage(path); \
            GTEST_SKIP() << TestSupport::missingMessage(path);                    \
        }                                                                         \
    } while (false)
