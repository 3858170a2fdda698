// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing (or reading) a whole buffer through a call with write(2)'s (read(2)'s) contract: the
// one loop over short transfers and interrupted calls that every writer of files in Tessary
// shares. It lives here, in
// the lowest layer, so that programs which need nothing else of Tessary (the launcher) use it
// too.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace WriteLoop {

namespace detail {

// The loop of writeFully and readFully over a buffer of Byte (const for writing).
template <typename Byte, typename Transfer>
int transferFully(const Transfer& transfer, int fd, Byte* next, std::size_t size) {
    while (size > 0) {
        const ssize_t done = transfer(fd, next, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (done == 0) return EIO;
        next += done;
        size -= std::size_t(done);
    }
    return 0;
}

}  // namespace detail

// Calls write(fd, next, left) until all size bytes are written, again after EINTR. Returns 0,
// or the errno of the first call that failed; a call that writes nothing counts as EIO (it
// would otherwise loop forever).
template <typename Write>
int writeFully(const Write& write, int fd, const void* bytes, std::size_t size) {
    return detail::transferFully(write, fd, static_cast<const std::uint8_t*>(bytes), size);
}

// The same for reading through a call with read(2)'s contract: a call that reads nothing
// (the end of the file) counts as EIO too.
template <typename Read>
int readFully(const Read& read, int fd, void* bytes, std::size_t size) {
    return detail::transferFully(read, fd, static_cast<std::uint8_t*>(bytes), size);
}

}  // namespace WriteLoop
