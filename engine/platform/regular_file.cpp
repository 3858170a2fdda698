// SPDX-License-Identifier: GPL-3.0-or-later
// The check every photo passes before a decoder opens it by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/platform/decoder.h"

namespace Composite::Decoder {

void requireRegularFile(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once instead of
    // waiting; O_NOCTTY: a terminal never becomes the process's own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) throw DecodeFailure("Not a regular file");
}

}  // namespace Composite::Decoder
