// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/system_memory.h"

#include <malloc.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace Composite {

std::size_t physicalMemoryBytes() {
    static const std::size_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::size_t>::max();
        return std::size_t(pages) * std::size_t(pageSize);
    }();
    return bytes;
}

std::size_t addressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    // The first field of statm: the pages of address space reserved now.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::size_t reserved = pages * std::size_t(sysconf(_SC_PAGESIZE));
    return std::size_t(limit.rlim_cur) > reserved ? std::size_t(limit.rlim_cur) - reserved : 0;
}

std::size_t memoryForPixels() {
    return std::min(physicalMemoryBytes(), addressSpaceLeft());
}

int openFileAllowance() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    std::error_code error;
    long open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++open;
    // Kept for the handles a whole-photo decode opens on every core, and for the output,
    // scratch and library files.
    const long kept = long(workerCount()) + 16;
    const long left = long(std::min<rlim_t>(limit.rlim_cur, 1 << 30)) - open - kept;
    return int(std::max(left, 1L));
}

namespace {

constexpr std::size_t mappedFrom = std::size_t(4) << 20;
constexpr std::size_t keptLimit = 2;

// Released large blocks waiting for a frame of their size. Process-wide like the worker pool:
// frames are allocated and released on whatever thread runs the render.
struct KeptBlocks {
    std::mutex mutex;
    std::vector<std::pair<void*, std::size_t>> blocks;
    int scopes = 0;  // open PixelRecycling scopes
};

KeptBlocks& kept() {
    static KeptBlocks blocks;
    return blocks;
}

void* mapFresh(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);  // a hint: refused or ignored is fine
    return memory;
}

void unmapAll(std::vector<std::pair<void*, std::size_t>>& blocks) {
    for (const auto& [memory, bytes] : blocks) munmap(memory, bytes);
    blocks.clear();
}

// Returns the kept blocks to the kernel.
void releaseKept() {
    std::vector<std::pair<void*, std::size_t>> blocks;
    {
        KeptBlocks& k = kept();
        std::lock_guard lock(k.mutex);
        blocks.swap(k.blocks);
    }
    unmapAll(blocks);
}

// A kept block of exactly bytes, taken out of the list, or nullptr.
void* takeKept(std::size_t bytes) {
    KeptBlocks& k = kept();
    std::lock_guard lock(k.mutex);
    for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it)
        if (it->second == bytes) {
            void* memory = it->first;
            k.blocks.erase(it);
            return memory;
        }
    return nullptr;
}

}  // namespace

void* allocateZeroed(std::size_t bytes) {
    if (bytes < mappedFrom) return std::calloc(bytes, 1);
    releaseKept();  // fresh pages come on top of nothing kept
    return mapFresh(bytes);
}

void* allocateForOverwrite(std::size_t bytes) {
    if (bytes < mappedFrom) return std::malloc(bytes);
    if (void* memory = takeKept(bytes)) return memory;
    releaseKept();
    return mapFresh(bytes);
}

void releasePixels(void* memory, std::size_t bytes) {
    if (!memory) return;
    if (bytes < mappedFrom) {
        std::free(memory);
        return;
    }
    std::vector<std::pair<void*, std::size_t>> dropped;
    {
        KeptBlocks& k = kept();
        std::lock_guard lock(k.mutex);
        if (k.scopes == 0) {
            dropped.emplace_back(memory, bytes);
        } else {
            if (k.blocks.size() == keptLimit) {
                dropped.push_back(k.blocks.front());
                k.blocks.erase(k.blocks.begin());
            }
            k.blocks.emplace_back(memory, bytes);
        }
    }
    unmapAll(dropped);
}

void returnFreedMemoryPromptly() {
    // Each arena the allocator adds for another thread reserves 64 MB of address space: under
    // an RLIMIT_AS, the threads share as few as the workers' allowance holds.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, std::clamp(int(limit.rlim_cur / (512ul << 20)), 1, 8));
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Fixing the threshold also brings the free memory an arena keeps at its top down to
    // 128 KB, which returns and faults in again the strip buffers of every band (a third of a
    // save's time in the kernel); a few megabytes keep them.
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

void returnFreedMemory() {
    malloc_trim(0);
}

PixelRecycling::PixelRecycling() {
    KeptBlocks& k = kept();
    std::lock_guard lock(k.mutex);
    ++k.scopes;
}

PixelRecycling::~PixelRecycling() {
    std::vector<std::pair<void*, std::size_t>> blocks;
    {
        KeptBlocks& k = kept();
        std::lock_guard lock(k.mutex);
        if (--k.scopes == 0) blocks.swap(k.blocks);
    }
    unmapAll(blocks);
}

}  // namespace Composite
