// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An anonymous temporary file for pixels that do not fit in memory all at once: no name in any
// folder (it disappears with its descriptor, however the process ends), read and written at
// offsets. Failing calls throw std::system_error with their errno.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Composite {

class ScratchFile {
  public:
    // In folder().
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // The folder the files go to: $TMPDIR, else /tmp.
    static std::string folder();

    void write(std::uint64_t offset, const void* bytes, std::size_t size);
    void read(std::uint64_t offset, void* bytes, std::size_t size) const;
    // The bytes an ordinary user may still write on the file's file system.
    std::uint64_t bytesFree() const;

  private:
    int m_fd = -1;
};

}  // namespace Composite
