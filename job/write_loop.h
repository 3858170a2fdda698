// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a whole buffer through a call with write(2)'s contract: the one loop over short
// writes and interrupted calls that every writer of files in Tessary shares. It lives here, in
// the lowest layer, so that programs which need nothing else of Tessary (the launcher) use it
// too.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace WriteLoop {

// Calls write(fd, next, left) until all size bytes are written, again after EINTR. Returns 0,
// or the errno of the first call that failed; a call that writes nothing counts as EIO (it
// would otherwise loop forever).
template <typename Write>
int writeFully(const Write& write, int fd, const void* bytes, std::size_t size) {
    auto* next = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t written = write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        next += written;
        size -= std::size_t(written);
    }
    return 0;
}

}  // namespace WriteLoop
