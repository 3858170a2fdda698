// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FileSystem: the system calls through which every output file is written.
//
// Each function behaves exactly like the POSIX call of the same name (-1 and errno on failure)
// and, outside tests, is that call. A FileSystem::Faults object, while it exists, sees every call
// first: it can make the n-th call of a kind fail with a chosen errno, let writes transfer only
// part of their request, or run an action just before a call (another process creating a name
// during a save). Callers therefore must loop on short writes and check every result.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace FileSystem {

int open(const char* path, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t write(int fd, const void* bytes, std::size_t size);
int fsync(int fd);
int close(int fd);
// Replaces an existing destination atomically.
int rename(const char* from, const char* to);
// Fails with EEXIST, atomically, when the destination exists (renameat2 with RENAME_NOREPLACE
// on Linux, renamex_np with RENAME_EXCL on macOS). Volumes that cannot do it answer EINVAL (or
// ENOSYS, ENOTSUP) and callers fall back to an exclusive create and copy.
int renameExclusive(const char* from, const char* to);
int unlink(const char* path);
// Gives a file a further name; fails with EEXIST, never replacing, when newPath exists. How an
// unnamed file (open with O_TMPFILE) is published.
int linkat(int oldFolder, const char* oldPath, int newFolder, const char* newPath, int flags);

enum class Call { open, read, write, fsync, close, rename, renameExclusive, unlink, link };
inline constexpr std::size_t callKinds = 9;

// For tests: while one exists, every open with O_TMPFILE fails with error before it is made
// (it still counts as an open for Faults), as on volumes that cannot make unnamed files (FUSE,
// NFS, vfat), so that the named temporary file is used instead. Independent of Faults; the
// most recent one holds until it ends.
class UnnamedRefused {
  public:
    explicit UnnamedRefused(int error);
    ~UnnamedRefused();
    UnnamedRefused(const UnnamedRefused&) = delete;
    UnnamedRefused& operator=(const UnnamedRefused&) = delete;

  private:
    int m_previous;
};

// Fault injection for tests: active from construction to destruction, one object at a time.
// Calls are counted per kind from 1; the count includes calls that were made to fail.
class Faults {
  public:
    Faults();
    ~Faults();
    Faults(const Faults&) = delete;
    Faults& operator=(const Faults&) = delete;

    // The nth call of kind fails with error (the real call is not made).
    Faults& fail(Call kind, int nth, int error);
    // The nth and every later call of kind fails with error (a disk that stays full).
    Faults& failFrom(Call kind, int nth, int error);
    // The nth write transfers at most bytes (at least 1 when bytes is 0 and the request is not).
    Faults& shortWrite(int nth, std::size_t bytes);
    // Every write transfers at most bytes.
    Faults& limitWrites(std::size_t bytes);
    // action runs just before the nth call of kind is made (or made to fail).
    Faults& before(Call kind, int nth, std::function<void()> action);

    // How many calls of kind were seen so far.
    int count(Call kind) const;

    // Used by the wrappers: counts the call and returns the errno it must fail with (0: make
    // it), and for writes the most bytes it may transfer.
    int enter(Call kind, std::size_t* writeLimit);

  private:
    struct Rule {
        Call kind;
        int nth;
        bool onwards;
        int error;          // 0: not a failure
        std::size_t limit;  // for writes; SIZE_MAX: no limit
        std::function<void()> action;
    };
    mutable std::mutex m_mutex;
    std::array<int, callKinds> m_counts{};
    std::vector<Rule> m_rules;
    std::size_t m_writeLimit;
};

}  // namespace FileSystem
