#pragma once
// The receipt: the one file through which the host learns what was saved.

#include <filesystem>
#include <string>

// Replaces the file at path with exactly bytes, atomically: a reader sees the old content or
// the new, never part of it. Throws std::system_error with the failing call's errno.
void writeReceiptFile(const std::filesystem::path& path, const std::string& bytes);
