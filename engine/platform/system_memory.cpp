#include "engine/platform/system_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include <limits>
#include <thread>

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

namespace {
constexpr std::size_t mappedFrom = std::size_t(4) << 20;
}

void* allocateZeroed(std::size_t bytes) {
    if (bytes < mappedFrom) return std::calloc(bytes, 1);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);  // a hint: refused or ignored is fine
    return memory;
}

void releaseZeroed(void* memory, std::size_t bytes) {
    if (!memory) return;
    if (bytes < mappedFrom)
        std::free(memory);
    else
        munmap(memory, bytes);
}

int workerCount() {
    static const int count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : int(n);
    }();
    return count;
}

}  // namespace Composite
