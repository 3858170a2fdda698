// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace TestSupport {

// Creates the folder with mkdtemp, which writes the unique name into pattern itself, and deletes
// the whole tree on destruction.
ScratchFolder::ScratchFolder(const std::string& label) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tessary-" + label + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Passing an error_code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace TestSupport
