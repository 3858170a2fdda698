// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/scratch_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "job/write_loop.h"

namespace Composite {

namespace {

// Keeps bytes in a temporary file that has no name left once the constructor is done, so the
// system reclaims its space when the descriptor closes, even after a crash. Reads and writes carry
// their own offsets and leave the descriptor's file position alone. Their loops return an error
// number, which is stored in errno first because the exception is built from errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::string ScratchFile::folder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder && *folder ? folder : "/tmp";
}

ScratchFile::ScratchFile() {
    const std::string folder = ScratchFile::folder();
    m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0) return;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.tessary-scratch-XXXXXX";
    // mkostemp writes the chosen name over the X's, and unlink needs that final name.
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) fail("create a temporary file in " + folder);
    ::unlink(name.c_str());
}

ScratchFile::~ScratchFile() {
    ::close(m_fd);
}

// The positioned calls, from offset on, as write loops take them.
void ScratchFile::write(std::uint64_t offset, const void* bytes, std::size_t size) {
    // The offset advances by what was really written: if pwrite takes 60 of 100 bytes at 4096, the
    // next call starts at 4156.
    const auto at = [&offset](int fd, const std::uint8_t* next, std::size_t left) {
        const ssize_t done = ::pwrite(fd, next, left, off_t(offset));
        if (done > 0) offset += std::uint64_t(done);
        return done;
    };
    if (const int error = WriteLoop::writeFully(at, m_fd, bytes, size)) {
        errno = error;
        fail("write a temporary file");
    }
}

void ScratchFile::read(std::uint64_t offset, void* bytes, std::size_t size) const {
    const auto at = [&offset](int fd, std::uint8_t* next, std::size_t left) {
        const ssize_t done = ::pread(fd, next, left, off_t(offset));
        if (done > 0) offset += std::uint64_t(done);
        return done;
    };
    if (const int error = WriteLoop::readFully(at, m_fd, bytes, size)) {
        errno = error;
        fail("read a temporary file");
    }
}

std::uint64_t ScratchFile::bytesFree() const {
    struct statvfs space {};
    if (::fstatvfs(m_fd, &space) != 0) fail("read the free space of a temporary folder");
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
    // 1000 blocks of 4096 give 4096000 bytes.
    return std::uint64_t(space.f_bavail) * std::uint64_t(space.f_frsize);
}

}  // namespace Composite
