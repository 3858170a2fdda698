// SPDX-License-Identifier: GPL-3.0-or-later
// Publication without replacing: a finished file gets its final name only if that name is free,
// decided atomically by the file system (an exclusive rename, or an exclusive create and copy
// on volumes that cannot rename exclusively), and is on storage when the call returns.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "output/export.h"
#include "output/file_io.h"
#include "output/file_system.h"

namespace Composite {

namespace {

constexpr std::size_t copyChunk = 1 << 20;

bool selectsCopyFallback(int error) {
    return error == EINVAL || error == ENOTSUP || error == ENOSYS || error == EOPNOTSUPP;
}

void copyInto(int from, const std::filesystem::path& source, int to,
              const std::filesystem::path& destination) {
    std::vector<std::uint8_t> block(copyChunk);
    for (;;) {
        const ssize_t got = FileSystem::read(from, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            FileIO::throwError(errno, "read " + source.string());
        }
        if (got == 0) return;
        FileIO::writeAll(to, block.data(), std::size_t(got), destination);
    }
}

// The copy fallback: true when destination now holds source's content, false when the name
// was taken. A partly written destination is removed only while it is still the file created
// here (same device and inode), so a file someone else put at the name survives.
bool copyExclusively(const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
    FileIO::Descriptor from = FileIO::open(source, O_RDONLY);
    const int created =
        FileSystem::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0) {
        if (errno == EEXIST) return false;
        FileIO::throwError(errno, "create " + destination.string());
    }
    FileIO::Descriptor to(created);
    struct stat made {};
    const bool identified = ::fstat(to.get(), &made) == 0;
    try {
        copyInto(from.get(), source, to.get(), destination);
        FileIO::sync(to.get(), destination);
        to.close(destination);
    } catch (...) {
        to = FileIO::Descriptor();  // closed, a failure ignored
        struct stat now {};
        if (identified && ::lstat(destination.c_str(), &now) == 0 && now.st_dev == made.st_dev &&
            now.st_ino == made.st_ino)
            FileSystem::unlink(destination.c_str());
        throw;
    }
    return true;
}

}  // namespace

bool publishWithoutReplacing(const std::filesystem::path& source,
                             const std::filesystem::path& destination) {
    if (FileSystem::renameExclusive(source.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) return false;
        if (!selectsCopyFallback(error))
            FileIO::throwError(error, "rename " + source.string() + " to " + destination.string());
        if (!copyExclusively(source, destination)) return false;
    }
    // The new name lives in the folder's entries; without this a power cut can lose it.
    FileIO::syncFolderOfPublished(destination);
    return true;
}

}  // namespace Composite
