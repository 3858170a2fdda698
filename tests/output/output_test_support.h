// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the output tests: a scratch folder per test and whole-file reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "output/file_system.h"
#include "support/scratch_folder.h"

namespace OutputTest {

namespace fs = std::filesystem;

// The call that publishes a save's file in folder: link for an unnamed file, where the file
// system makes them and FileSystem::UnnamedRefused does not refuse them, else the exclusive
// rename of the hidden one. Call it while no FileSystem::Faults counts calls.
inline FileSystem::Call publicationCall(const fs::path& folder) {
    const int fd = FileSystem::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return FileSystem::Call::renameExclusive;
    ::close(fd);
    return FileSystem::Call::link;
}

// A fresh, empty folder under the system's temporary folder, removed with the fixture.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override { m_scratch.emplace("output"); }
    void TearDown() override { m_scratch.reset(); }

    const fs::path& folder() const { return m_scratch->path(); }

    // The names in the folder that begin with ".tessary-".
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().rfind(".tessary-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

  private:
    std::optional<TestSupport::ScratchFolder> m_scratch;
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
