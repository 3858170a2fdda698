// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <optional>
#include <system_error>

#include "job/write_loop.h"
#include "output/file_system.h"

namespace FileIO {

namespace {

// The error numbers of POSIX.1-2017 <errno.h> (on Linux EOPNOTSUPP is ENOTSUP and EWOULDBLOCK
// is EAGAIN).
// clang-format off
constexpr int posixErrors[] = {
    E2BIG, EACCES, EADDRINUSE, EADDRNOTAVAIL, EAFNOSUPPORT, EAGAIN, EALREADY, EBADF, EBADMSG,
    EBUSY, ECANCELED, ECHILD, ECONNABORTED, ECONNREFUSED, ECONNRESET, EDEADLK, EDESTADDRREQ,
    EDOM, EDQUOT, EEXIST, EFAULT, EFBIG, EHOSTUNREACH, EIDRM, EILSEQ, EINPROGRESS, EINTR,
    EINVAL, EIO, EISCONN, EISDIR, ELOOP, EMFILE, EMLINK, EMSGSIZE, EMULTIHOP, ENAMETOOLONG,
    ENETDOWN, ENETRESET, ENETUNREACH, ENFILE, ENOBUFS, ENODATA, ENODEV, ENOENT, ENOEXEC, ENOLCK,
    ENOLINK, ENOMEM, ENOMSG, ENOPROTOOPT, ENOSPC, ENOSR, ENOSTR, ENOSYS, ENOTCONN, ENOTDIR,
    ENOTEMPTY, ENOTRECOVERABLE, ENOTSOCK, ENOTSUP, ENOTTY, ENXIO, EOPNOTSUPP, EOVERFLOW,
    EOWNERDEAD, EPERM, EPIPE, EPROTO, EPROTONOSUPPORT, EPROTOTYPE, ERANGE, EROFS, ESPIPE, ESRCH,
    ESTALE, ETIME, ETIMEDOUT, ETXTBSY, EWOULDBLOCK, EXDEV,
};
// clang-format on

}  // namespace

// Zero is not in the table either, so an errno that was never set comes out as EIO and not as an
// error code that reads as success.
int posixError(int error) {
    return std::find(std::begin(posixErrors), std::end(posixErrors), error) != std::end(posixErrors)
               ? error
               : EIO;
}

void throwError(int error, const std::string& what) {
    throw std::system_error(posixError(error), std::generic_category(), what);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (m_fd >= 0) FileSystem::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (m_fd >= 0) FileSystem::close(m_fd);
}

void Descriptor::close(const std::filesystem::path& path) {
    // release() empties the object before the result is looked at, so when this throws, the
    // destructor does not close the same number again, which another thread may have been given by
    // then.
    if (FileSystem::close(release()) != 0) throwError(errno, "close " + path.string());
}

Descriptor open(const std::filesystem::path& path, int flags, int mode) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program the process starts.
    const int fd = FileSystem::open(path.c_str(), flags | O_CLOEXEC, mode_t(mode));
    if (fd < 0) throwError(errno, "open " + path.string());
    return Descriptor(fd);
}

int writeFully(int fd, const void* bytes, std::size_t size) noexcept {
    return WriteLoop::writeFully(FileSystem::write, fd, bytes, size);
}

void writeAll(int fd, const void* bytes, std::size_t size, const std::filesystem::path& path) {
    if (const int error = writeFully(fd, bytes, size)) throwError(error, "write " + path.string());
}

void sync(int fd, const std::filesystem::path& path) {
    if (FileSystem::fsync(fd) != 0) throwError(errno, "fsync " + path.string());
}

void syncFolder(const std::filesystem::path& folder) {
    Descriptor fd = open(folder, O_RDONLY | O_DIRECTORY);
    sync(fd.get(), folder);
    // Closed explicitly so that a failing close is reported too; if sync throws first, the
    // destructor closes the descriptor.
    fd.close(folder);
}

void syncFolderOfPublished(const std::filesystem::path& published) {
    try {
        // Opening, flushing and closing the folder all count here: whichever fails, the caller
        // learns that the file already has its name, and code() keeps the errno.
        syncFolder(folderOf(published));
    } catch (const std::system_error& error) {
        throw PublishedUnflushed(error.code(), published);
    }
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    // The parent of a bare "out.tif" is an empty path, which open() would refuse with ENOENT.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string randomUUID() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // asks for the remainder until all 16 are there.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwError(errno, "getrandom");
        }
        filled += std::size_t(got);
    }
    // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B.
    bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4: random
    // Keeps the low six bits, so the first digit of this byte is 8, 9, A or B: 0xFF becomes 0xBF.
    bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);  // variant 1 (RFC 4122)
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where
        // isReplacementName expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::filesystem::path temporaryPath(const std::filesystem::path& folder, std::string_view prefix) {
    return folder / (std::string(prefix) + randomUUID());
}

TemporaryFile::~TemporaryFile() {
    FileSystem::unlink(m_path.c_str());
}

namespace {

// The answers of a file system that cannot make unnamed files: EOPNOTSUPP from the file system
// itself, EISDIR from kernels that predate O_TMPFILE (they see O_DIRECTORY and a write mode),
// EINVAL from some FUSE volumes.
bool refusesUnnamed(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

}  // namespace

UnpublishedFile::UnpublishedFile(const std::filesystem::path& folder, std::string_view prefix)
    : m_folder(folder) {
    // The process's umask narrows 0666, so the published file gets the permissions of an
    // ordinarily created one.
    const int fd = FileSystem::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        m_fd = Descriptor(fd);
        return;
    }
    // Only a refusal of unnamed files leads to the hidden name; a full disk or a forbidden folder
    // would fail there as well and is thrown at once.
    if (!refusesUnnamed(errno)) throwError(errno, "open " + folder.string());
    std::filesystem::path named = temporaryPath(folder, prefix);
    // O_EXCL makes the open fail if anything, even a symbolic link, already has this name.
    m_fd = open(named, O_RDWR | O_CREAT | O_EXCL, 0666);
    m_path = std::move(named);
}

UnpublishedFile::~UnpublishedFile() {
    m_fd = Descriptor();
    // After a successful replace() the hidden name has been renamed away, so this finds nothing
    // and the published file stays.
    if (!m_path.empty()) FileSystem::unlink(m_path.c_str());
}

bool UnpublishedFile::link(const std::filesystem::path& destination) const {
    // Through /proc the link needs no privilege; AT_EMPTY_PATH is the way without /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(fd());
    // The /proc entry is itself a symbolic link; without AT_SYMLINK_FOLLOW the call would try to
    // link that entry and not the open file.
    int result = FileSystem::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(),
                                    AT_SYMLINK_FOLLOW);
    // ENOENT can also mean that destination's folder is missing, so the second way is tried only
    // when /proc/self/fd really is absent.
    if (result != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        result = FileSystem::linkat(fd(), "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH);
    if (result == 0) return true;
    if (errno == EEXIST) return false;
    throwError(errno, "link " + destination.string());
}

void UnpublishedFile::replace(const std::filesystem::path& destination) const {
    // Declared outside the block so that it outlives the rename: if the rename throws, its
    // destructor removes the hidden name.
    std::optional<TemporaryFile> linked;
    std::filesystem::path source = m_path;
    if (unnamed()) {
        linked.emplace(temporaryPath(m_folder, replacementPrefix));
        if (!link(linked->path())) throwError(EEXIST, "link " + linked->path().string());
        source = linked->path();
    }
    // A rename cannot cross file systems, so destination must lie on the one that holds m_folder.
    if (FileSystem::rename(source.c_str(), destination.c_str()) != 0)
        throwError(errno, "rename " + source.string() + " to " + destination.string());
}

void UnpublishedFile::finish() {
    if (!unnamed()) return m_fd.close(m_path);
    // Closing the only descriptor of an unnamed file would discard its content, so a duplicate is
    // closed to obtain the result while fd() stays usable for link().
    const int copy = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throwError(errno, "dup " + name().string());
    if (FileSystem::close(copy) != 0) throwError(errno, "close " + name().string());
}

namespace {

// The name of a replacement's hidden file: the prefix and a canonical UUID.
bool isReplacementName(std::string_view name) {
    // A save's own ".tessary-" plus UUID stops here, because no UUID digit matches the "r" that
    // follows in the longer prefix.
    if (!name.starts_with(replacementPrefix)) return false;
    const std::string_view uuid = name.substr(replacementPrefix.size());
    if (uuid.size() != 36) return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        // Lower-case digits are rejected, since randomUUID writes only upper case.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

void sweepStaleReplacements(const std::filesystem::path& folder) {
    std::error_code failed;
    std::filesystem::directory_iterator entries(folder, failed);
    if (failed) return;
    // With the clock at 1000 the limit is 940: a file changed at 939 is removed, one changed at
    // 940 is kept.
    const std::time_t staleBefore = std::time(nullptr) - staleReplacementSeconds;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(failed)) {
        if (failed) return;
        const std::filesystem::path& path = entries->path();
        if (!isReplacementName(path.filename().native())) continue;
        struct stat status {};
        // lstat looks at the entry itself, so a symbolic link is never taken for the regular file
        // it points to.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid() || status.st_mtime >= staleBefore)
            continue;
        FileSystem::unlink(path.c_str());
    }
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = folderOf(path);
    sweepStaleReplacements(folder);
    UnpublishedFile file(folder, replacementPrefix);
    writeAll(file.fd(), bytes.data(), bytes.size(), file.name());
    // The flush comes before the file gets its name; otherwise a power cut could leave the name on
    // incomplete content.
    sync(file.fd(), file.name());
    file.finish();
    // A new file needs no other name on the way.
    if (!file.unnamed() || !file.link(path)) file.replace(path);
    syncFolderOfPublished(path);
}

}  // namespace FileIO
