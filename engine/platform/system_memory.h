#pragma once
// Facts about the machine that bound what the engine tries to allocate or run in parallel.

#include <cstddef>

namespace Composite {

// The installed physical memory in bytes (a very large value when the system does not say).
std::size_t physicalMemoryBytes();

// The number of worker threads the pixel loops use (at least 1).
int workerCount();

}  // namespace Composite
