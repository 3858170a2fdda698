// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checked file operations over FileSystem (output/file_system.h), shared by the encoders, the
// publication and the receipt. Every failing call throws std::system_error with its errno
// (EIO for a number POSIX does not define) in std::generic_category(); what() names the call
// and the path where there is one.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace FileIO {

// error itself when POSIX defines it, EIO otherwise.
int posixError(int error);
[[noreturn]] void throwError(int error, const std::string& what);

// Owns one descriptor; the destructor closes it and ignores a failure (use close() where the
// result matters).
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes and throws on failure; the descriptor is gone in both cases.
    void close(const std::filesystem::path& path);

  private:
    int m_fd = -1;
};

// The file lies at published(), complete, but its folder could not be flushed to storage
// afterwards, so a power cut could still take its name away; code() is the flush's error.
class PublishedUnflushed : public std::system_error {
  public:
    PublishedUnflushed(std::error_code code, std::filesystem::path published)
        : std::system_error(code, published.string() +
                                      " is in place, but its folder could not be flushed to "
                                      "storage"),
          m_published(std::move(published)) {}
    const std::filesystem::path& published() const { return m_published; }

  private:
    std::filesystem::path m_published;
};

// Opens path (O_CLOEXEC added) or throws.
Descriptor open(const std::filesystem::path& path, int flags, int mode = 0);
// Writes all of bytes through FileSystem, looping over short writes and EINTR; returns 0 or the
// errno of the failure. For callers that cannot throw (an encoder library's callbacks).
int writeFully(int fd, const void* bytes, std::size_t size) noexcept;
// writeFully, throwing the failure.
void writeAll(int fd, const void* bytes, std::size_t size, const std::filesystem::path& path);
// fsync, never retried: after a failed flush the kernel may already have dropped the pages.
void sync(int fd, const std::filesystem::path& path);
// Flushes folder's entries (a rename or a create in it) to storage.
void syncFolder(const std::filesystem::path& folder);
// Flushes the folder of a file that was just given its name there; throws PublishedUnflushed
// when that fails, since the file is already in place.
void syncFolderOfPublished(const std::filesystem::path& published);
// The folder a file lies in ("." for a bare name).
std::filesystem::path folderOf(const std::filesystem::path& file);

// A random (version 4) UUID from the system's random source, upper case, 36 characters.
std::string randomUUID();
// The prefix of a save's hidden temporary files.
inline constexpr std::string_view temporaryPrefix = ".tessary-";
// The prefix of the hidden names a replacement passes through (UnpublishedFile::replace, the
// receipt's named file): their own, so that sweeping the stale ones never touches a save's
// temporary file in progress.
inline constexpr std::string_view replacementPrefix = ".tessary-replacement-";
// A fresh hidden name, prefix and a UUID, in folder.
std::filesystem::path temporaryPath(const std::filesystem::path& folder,
                                    std::string_view prefix = temporaryPrefix);

// Removes its file on every exit; a failing removal (the file was renamed away) is ignored.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::filesystem::path path) : m_path(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A file being written in folder before it is published, open for reading and writing. Where
// the file system can make one it is unnamed (O_TMPFILE): it has no name until it is linked
// under its final one, so a process killed while writing it leaves nothing behind. Where the
// file system refuses (EOPNOTSUPP, EISDIR, EINVAL: FUSE, NFS, vfat, old kernels) it is the
// hidden file temporaryPath(folder), created exclusively and removed on every exit.
class UnpublishedFile {
  public:
    // prefix names the hidden file where one is needed (temporaryPath).
    explicit UnpublishedFile(const std::filesystem::path& folder,
                             std::string_view prefix = temporaryPrefix);
    ~UnpublishedFile();
    UnpublishedFile(const UnpublishedFile&) = delete;
    UnpublishedFile& operator=(const UnpublishedFile&) = delete;

    int fd() const { return m_fd.get(); }
    bool unnamed() const { return m_path.empty(); }
    // The hidden file's path; empty for an unnamed file.
    const std::filesystem::path& path() const { return m_path; }
    // What messages call it: the hidden file's path, or the folder of an unnamed one.
    const std::filesystem::path& name() const { return unnamed() ? m_folder : m_path; }

    // An unnamed file gets the name destination only if that is free, atomically: true when
    // it now lies there, false when the name was taken (nothing changed there).
    bool link(const std::filesystem::path& destination) const;

    // Once finished: gives the file the name destination, atomically replacing a file there.
    // A rename needs a name, so an unnamed file is first linked under a hidden one of its own
    // (replacementPrefix), which a process killed before the rename leaves behind: callers
    // sweep the folder first (sweepStaleReplacements). Does not flush the folder.
    void replace(const std::filesystem::path& destination) const;

    // Once the file is written and flushed, before it is published: the close that reports
    // what a network volume could not store. A hidden file is closed (fd() is gone afterwards;
    // it is published by its path); an unnamed one, which only its descriptor keeps, has a
    // duplicate descriptor closed. Throws the close's error.
    void finish();

  private:
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    Descriptor m_fd;
};

// Replaces (or creates) path with bytes so that readers and a power cut see either the old or
// the new complete file: an unpublished file in the same folder, written, flushed and closed,
// then linked at path when path is free (it never had another name), else replace()d over it;
// then the folder flushed. A failing folder flush throws PublishedUnflushed: path already holds
// the new bytes. A process killed between the hidden name and the rename, or while a hidden
// file was written on a volume without unnamed files, leaves that file: each call first removes
// such leftovers from path's folder (sweepStaleReplacements).
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// How old a hidden file of replacementPrefix must be before a sweep takes it for a leftover:
// a replacement or a receipt in progress holds one for milliseconds.
inline constexpr int staleReplacementSeconds = 60;

// Removes from folder the hidden files a replacement left when killed: regular files
// named replacementPrefix and a UUID, owned by this user, last changed more than
// staleReplacementSeconds ago. Anything else, and every failure, is left alone.
void sweepStaleReplacements(const std::filesystem::path& folder);

}  // namespace FileIO
