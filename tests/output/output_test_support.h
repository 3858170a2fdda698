// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the output tests: a scratch folder per test and whole-file reads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace OutputTest {

namespace fs = std::filesystem;

// A fresh, empty folder under the system's temporary folder, removed with the fixture.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = "tessary-output-" + std::to_string(::getpid()) + "-" +
                           info->test_suite_name() + "-" + info->name();
        for (char& c : leaf)
            if (c == '/') c = '_';
        m_folder = fs::temp_directory_path() / leaf;
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    const fs::path& folder() const { return m_folder; }

    // The names in the folder that begin with ".tessary-".
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            if (entry.path().filename().string().rfind(".tessary-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

  private:
    fs::path m_folder;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes that differ from block to block, so a misplaced or repeated block shows.
inline std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}

}  // namespace OutputTest
