#pragma once
// Facts about the machine that bound what the engine tries to allocate or run in parallel.

#include <cstddef>

namespace Composite {

// The installed physical memory in bytes (a very large value when the system does not say).
std::size_t physicalMemoryBytes();

// Zero-filled memory for pixels, or nullptr. Large blocks are mapped from the kernel (its zero
// pages: no pass over the memory here) and asked for huge pages, which cuts the page faults of
// the first pass over a frame by a factor of 512.
void* allocateZeroed(std::size_t bytes);
void releaseZeroed(void* memory, std::size_t bytes);

// The number of worker threads the pixel loops use (at least 1).
int workerCount();

}  // namespace Composite
