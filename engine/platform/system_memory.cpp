#include "engine/platform/system_memory.h"

#include <unistd.h>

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

int workerCount() {
    static const int count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : int(n);
    }();
    return count;
}

}  // namespace Composite
