// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace Composite {

namespace {

// Reports whatever errno holds, so it must be called before another call can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder && *folder ? folder : "/tmp";
}

}  // namespace

ScratchFile::ScratchFile() {
    const std::string folder = temporaryFolder();
    m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0) return;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.tessary-scratch-XXXXXX";
    // mkostemp replaces the X's in name itself, and unlink then needs that final name.
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) fail("create a temporary file in " + folder);
    ::unlink(name.c_str());
}

ScratchFile::~ScratchFile() {
    ::close(m_fd);
}

// pwrite may store less than asked, so the loop goes on from where it stopped: if 4 of 10 bytes at
// offset 100 are written, the next call writes 6 at 104. A size of 0 does nothing.
void ScratchFile::write(std::uint64_t offset, const void* bytes, std::size_t size) {
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t done = ::pwrite(m_fd, next, size, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A result of 0 sets no errno, so one is supplied for fail().
            if (done == 0) errno = ENOSPC;
            fail("write a temporary file");
        }
        next += done, offset += std::uint64_t(done), size -= std::size_t(done);
    }
}

void ScratchFile::read(std::uint64_t offset, void* bytes, std::size_t size) const {
    auto* next = static_cast<std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t done = ::pread(m_fd, next, size, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // Here 0 means the end of the file: the range asked for goes past what was written,
            // which is an error and not a short read.
            if (done == 0) errno = EIO;
            fail("read a temporary file");
        }
        next += done, offset += std::uint64_t(done), size -= std::size_t(done);
    }
}

}  // namespace Composite
