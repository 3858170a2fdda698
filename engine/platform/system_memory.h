// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Facts about the machine that bound what the engine tries to allocate or run in parallel.

#include <cstddef>

// workerCount() lives with the thread pool it sizes; code that found it here still does.
#include "engine/platform/parallel.h"

namespace Composite {

// The installed physical memory in bytes (a very large value when the system does not say).
std::size_t physicalMemoryBytes();

// The address space the process may still reserve under its RLIMIT_AS, beyond what it holds
// now (a very large value when there is no limit).
std::size_t addressSpaceLeft();

// What one photo's pixels, and what is allocated beside them, may take: the installed memory,
// or the address space left when that is less.
std::size_t memoryForPixels();

// How many more files the process may hold open at once (photos read band by band each keep
// one) under its RLIMIT_NOFILE, with room kept for what it opens besides: the decoders' own
// handles on every core, the output and scratch files, the libraries' descriptors. At least 1.
int openFileAllowance();

// Zero-filled memory for pixels, or nullptr. Large blocks are mapped from the kernel (its zero
// pages: no pass over the memory here) and asked for huge pages, which cuts the page faults of
// the first pass over a frame by a factor of 512.
void* allocateZeroed(std::size_t bytes);
// Memory for pixels that the caller overwrites before reading them (content unspecified), or
// nullptr. A large block released before, of exactly this size, is handed out again instead
// of fresh pages: the frames of a render, one after the other, reuse one block.
void* allocateForOverwrite(std::size_t bytes);
// Releases what either allocation gave. While a PixelRecycling scope is open, large blocks
// are kept for reuse (at most two) until the next allocation that does not take them, so what
// is kept never adds to the peak of a later allocation; otherwise they go back at once.
void releasePixels(void* memory, std::size_t bytes);

// Keeps the allocator from holding on to freed memory: left to itself, it raises the size from
// which blocks are mapped (and, with it, how much free memory each thread's arena keeps) after
// the first large block is freed, so that after a burst of decodes and measurements on many
// threads hundreds of megabytes stay resident in the arenas, beyond returnFreedMemory's reach.
// Blocks from 32 MB up are mapped and given back when freed, as that raised size would have
// them, and each arena keeps at most 8 MB of free memory at its top. Called once, first thing,
// by each program.
void returnFreedMemoryPromptly();

// Hands the memory that the allocator keeps for reuse after a burst of work on many threads
// (each thread's arena holds on to what it freed) back to the kernel.
void returnFreedMemory();

// Open while a render runs: the frames it releases are kept for its next frame. The last
// scope to close returns whatever is kept to the kernel.
class PixelRecycling {
  public:
    PixelRecycling();
    ~PixelRecycling();
    PixelRecycling(const PixelRecycling&) = delete;
    PixelRecycling& operator=(const PixelRecycling&) = delete;
};

}  // namespace Composite
