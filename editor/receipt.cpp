/*
 * Writes the bytes to a randomly named temporary file, flushes it, then renames it over the
 * target. A guard object closes and deletes the temporary file when a step throws before the
 * rename.
 */
#include "editor/receipt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace {

// Reads errno, so call it straight after the failing call, before anything can overwrite it.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor and removes the temporary file unless it was published.
struct TemporaryFile {
    std::filesystem::path path;
    int descriptor = -1;
    bool published = false;
    ~TemporaryFile() {
        if (descriptor >= 0) ::close(descriptor);
        if (!published) ::unlink(path.c_str());
    }
};

std::string randomSuffix() {
    std::random_device source;
    const char* digits = "0123456789ABCDEF";
    std::string suffix;
    for (int i = 0; i < 16; ++i) suffix += digits[source() % 16];
    return suffix;
}

}  // namespace

void writeReceiptFile(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    TemporaryFile temporary;
    // Placed in the target's own folder because rename cannot cross file systems.
    temporary.path = folder / (".tessary-receipt-" + randomSuffix());
    temporary.descriptor =
        ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (temporary.descriptor < 0) fail("open");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result =
            ::write(temporary.descriptor, bytes.data() + written, bytes.size() - written);
        // A signal before any byte was written is retried; a short write, say 40 of 100 bytes,
        // continues at offset 40.
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) fail("write");
        written += std::size_t(result);
    }
    if (::fsync(temporary.descriptor) != 0) fail("fsync");
    if (::close(temporary.descriptor) != 0) {
        // Cleared even on failure, so that the destructor does not close the descriptor twice.
        temporary.descriptor = -1;
        fail("close");
    }
    temporary.descriptor = -1;
    if (::rename(temporary.path.c_str(), path.c_str()) != 0) fail("rename");
    temporary.published = true;
    // The file's own fsync does not cover its new directory entry, so the folder is flushed too.
    if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}
