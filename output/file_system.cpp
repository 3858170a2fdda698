// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace FileSystem {

namespace {

// The active fault injector; null outside tests, so production pays one acquire load per call
// (a plain load on x86), which pairs with the release store that installs an injector.
std::atomic<Faults*> g_faults{nullptr};
// The errno of a refused O_TMPFILE open; 0 outside tests.
std::atomic<int> g_unnamedRefusal{0};

// Counts the call and decides its fate; returns true when the call must fail (errno is set).
bool injected(Call kind, std::size_t* writeLimit = nullptr) {
    Faults* faults = g_faults.load(std::memory_order_acquire);
    if (!faults) return false;
    if (int error = faults->enter(kind, writeLimit)) {
        errno = error;
        return true;
    }
    return false;
}

}  // namespace

int open(const char* path, int flags, mode_t mode) {
    if (injected(Call::open)) return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (const int refusal = g_unnamedRefusal.load(std::memory_order_acquire)) {
            errno = refusal;
            return -1;
        }
    }
    return ::open(path, flags, mode);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
    if (injected(Call::read)) return -1;
    return ::read(fd, buffer, size);
}

ssize_t write(int fd, const void* bytes, std::size_t size) {
    std::size_t limit = SIZE_MAX;
    if (injected(Call::write, &limit)) return -1;
    if (size > limit) size = limit == 0 ? 1 : limit;
    return ::write(fd, bytes, size);
}

int fsync(int fd) {
    if (injected(Call::fsync)) return -1;
    return ::fsync(fd);
}

int close(int fd) {
    if (injected(Call::close)) {
        ::close(fd);  // the descriptor is gone either way, as after a failing close(2)
        return -1;
    }
    return ::close(fd);
}

int rename(const char* from, const char* to) {
    if (injected(Call::rename)) return -1;
    return ::rename(from, to);
}

int renameExclusive(const char* from, const char* to) {
    if (injected(Call::renameExclusive)) return -1;
#if defined(__APPLE__)
    return ::renamex_np(from, to, RENAME_EXCL);
#elif defined(RENAME_NOREPLACE)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    errno = ENOSYS;  // no exclusive rename: callers take the exclusive create and copy
    return -1;
#endif
}

int unlink(const char* path) {
    if (injected(Call::unlink)) return -1;
    return ::unlink(path);
}

int linkat(int oldFolder, const char* oldPath, int newFolder, const char* newPath, int flags) {
    if (injected(Call::link)) return -1;
    return ::linkat(oldFolder, oldPath, newFolder, newPath, flags);
}

UnnamedRefused::UnnamedRefused(int error)
    : m_previous(g_unnamedRefusal.exchange(error, std::memory_order_acq_rel)) {}

UnnamedRefused::~UnnamedRefused() {
    g_unnamedRefusal.store(m_previous, std::memory_order_release);
}

Faults::Faults() : m_writeLimit(SIZE_MAX) {
    Faults* expected = nullptr;
    if (!g_faults.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
        throw std::logic_error("FileSystem::Faults is already active");
}

Faults::~Faults() {
    g_faults.store(nullptr, std::memory_order_release);
}

Faults& Faults::fail(Call kind, int nth, int error) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({kind, nth, false, error, SIZE_MAX, {}});
    return *this;
}

Faults& Faults::failFrom(Call kind, int nth, int error) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({kind, nth, true, error, SIZE_MAX, {}});
    return *this;
}

Faults& Faults::shortWrite(int nth, std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({Call::write, nth, false, 0, bytes, {}});
    return *this;
}

Faults& Faults::limitWrites(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_writeLimit = bytes;
    return *this;
}

Faults& Faults::before(Call kind, int nth, std::function<void()> action) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({kind, nth, false, 0, SIZE_MAX, std::move(action)});
    return *this;
}

int Faults::count(Call kind) const {
    std::lock_guard lock(m_mutex);
    return m_counts[std::size_t(kind)];
}

int Faults::enter(Call kind, std::size_t* writeLimit) {
    std::vector<std::function<void()>> actions;
    int error = 0;
    {
        std::lock_guard lock(m_mutex);
        const int n = ++m_counts[std::size_t(kind)];
        std::size_t limit = m_writeLimit;
        for (const Rule& rule : m_rules) {
            if (rule.kind != kind || !(rule.nth == n || (rule.onwards && n > rule.nth))) continue;
            if (rule.action) actions.push_back(rule.action);
            if (rule.error && !error) error = rule.error;
            if (rule.limit < limit) limit = rule.limit;
        }
        if (writeLimit) *writeLimit = limit;
    }
    // Outside the lock: an action may itself go through the file system.
    for (const auto& action : actions) action();
    return error;
}

}  // namespace FileSystem
