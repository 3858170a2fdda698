// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh, empty folder of the test's own under the system's temporary folder, removed with
// everything in it when the object goes. Its name is unique (mkdtemp), so tests that run at
// the same time, in this process or another, never share one.

#include <filesystem>
#include <string>

namespace TestSupport {

class ScratchFolder {
  public:
    // The name begins with "tessary-<label>-".
    explicit ScratchFolder(const std::string& label = "test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }

  private:
    std::filesystem::path m_path;
};

}  // namespace TestSupport
