// SPDX-License-Identifier: GPL-3.0-or-later
// Composite::save: refuse the job's own photos, encode into an unpublished file beside the
// target (unnamed where the file system allows, else hidden and removed on every exit), flush
// it, and publish it under the first acceptable name. The file and its folder are flushed to
// storage before save returns.

#include "output/export.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "engine/image/draw.h"
#include "job/tessary_error.h"
#include "output/codecs/encoders.h"
#include "output/file_io.h"
#include "output/linear_dng.h"

namespace Composite {

namespace {

namespace fs = std::filesystem;

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// Empty, "." and ".." components removed, without touching the file system.
fs::path standardized(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();  // "folder/" names the folder itself
    return normal;
}

// Symbolic links of the existing part resolved; the path as it is where that fails.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(path, error);
    return error ? path : real;
}

// Device and inode of what path names after following links, if anything.
std::optional<FileIdentity> identity(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

bool fileExists(const fs::path& path) {
    return identity(path).has_value();
}

// Target reached directly: refuse it when it is, or is another name of, a protected file.
void refuseProtected(const fs::path& target, const std::vector<fs::path>& protectedSet) {
    for (const fs::path& guarded : protectedSet)
        if (sameFile(target, guarded))
            throw TessaryError("Choose a new filename to protect the selected photos.");
}

// Writes the JPEG of bitmap into file; with a rewrite, it is encoded into memory and
// rewritten there first, so that the file is written once, by the save's own checked writes.
template <typename Encoder>
void writeEncoded(const Bitmap& bitmap, const Encoder& encoder, const FileIO::UnpublishedFile& file,
                  const SaveOptions::Rewrite& rewrite) {
    if (!rewrite) {
        encoder(bitmap, Encoders::Destination{file.fd(), file.name(), nullptr});
        return;
    }
    std::vector<std::uint8_t> bytes;
    encoder(bitmap, Encoders::Destination{-1, file.name(), &bytes});
    rewrite(bytes);
    FileIO::writeAll(file.fd(), bytes.data(), bytes.size(), file.name());
}

void encodeTIFF(const Image& image, const FileIO::UnpublishedFile& file,
                const SaveOptions& options);
void encodeJPEG(const Image& image, const FileIO::UnpublishedFile& file,
                const SaveOptions& options);
void encodeDNG(const Image& image, const FileIO::UnpublishedFile& file, const SaveOptions& options);

// The encoder of each row of OutputFormats::table, in its order (a format without one does not
// compile), and the pixels it encodes as they are.
struct Encoding {
    OutputFormat value;
    int bits;                         // per sample, of an rgbContext
    const ColorSpaceRef& (*space)();  // the bitmap's, embedded or declared in the file
    void (*encode)(const Image& image, const FileIO::UnpublishedFile& file,
                   const SaveOptions& options);
};

constexpr std::array<Encoding, OutputFormats::table.size()> encodings{{
    {OutputFormat::tiff, 16, displayP3, encodeTIFF},
    {OutputFormat::dng, 16, linearRec2020, encodeDNG},
    {OutputFormat::jpeg, 8, sRGB, encodeJPEG},
}};
static_assert(Choices::inDeclarationOrder(encodings));

void encodeTIFF(const Image& image, const FileIO::UnpublishedFile& file,
                const SaveOptions& options) {
    Encoders::writeTIFF(image, Choices::at(encodings, OutputFormat::tiff).space(),
                        Encoders::Destination{file.fd(), file.name(), nullptr}, options.rewrite);
}

void encodeJPEG(const Image& image, const FileIO::UnpublishedFile& file,
                const SaveOptions& options) {
    if (image.format() == PixelFormat::rgbx8 &&
        image.space() == Choices::at(encodings, OutputFormat::jpeg).space())
        return writeEncoded(image.bitmap(), Encoders::writeJPEG, file, options.rewrite);
    Bitmap bitmap = encoderBitmap(OutputFormat::jpeg, image.size());
    draw(image, bitmap, Rect{0, 0, image.size().width, image.size().height});
    writeEncoded(bitmap, Encoders::writeJPEG, file, options.rewrite);
}

// The DNG keeps exactly the tag layout its writer lays out: no rewrite; its EXIF is laid out
// by the writer too.
void encodeDNG(const Image& image, const FileIO::UnpublishedFile& file,
               const SaveOptions& options) {
    LinearDNG::write(image, file.fd(), file.name(), options.dngExif);
}

// The file under name only if that is free: true when it lies there, flushed into its folder.
bool publishAt(const FileIO::UnpublishedFile& file, const fs::path& name) {
    if (!file.unnamed()) return publishWithoutReplacing(file.path(), name);
    if (!file.link(name)) return false;
    FileIO::syncFolderOfPublished(name);
    return true;
}

// The nth name derived from target: target itself for 1, else "base-n.extension".
fs::path candidate(const fs::path& target, int n) {
    if (n == 1) return target;
    std::string name = target.stem().string() + "-" + std::to_string(n);
    if (target.has_extension()) name += target.extension().string();
    return target.parent_path() / name;
}

fs::path publishUnderFreeName(const FileIO::UnpublishedFile& file, const fs::path& target,
                              const std::vector<fs::path>& protectedSet) {
    const std::set<fs::path> guarded(protectedSet.begin(), protectedSet.end());
    for (int n = 1; n <= lastCandidate; ++n) {
        const fs::path name = candidate(target, n);
        if (guarded.contains(resolved(name))) continue;
        if (publishAt(file, name)) return name;
    }
    throw TessaryError("No available filename. Choose a name with Save As.");
}

// The protected paths standardised, with their symbolic links resolved.
std::vector<fs::path> protectedSetOf(const std::vector<std::string>& protectedPaths) {
    std::vector<fs::path> protectedSet;
    protectedSet.reserve(protectedPaths.size());
    for (const std::string& path : protectedPaths)
        protectedSet.push_back(resolved(standardized(fs::path(path))));
    return protectedSet;
}

}  // namespace

Bitmap encoderBitmap(OutputFormat format, Size size) {
    const Encoding& encoding = Choices::at(encodings, format);
    return rgbContext(size, encoding.bits, encoding.space());
}

bool sameFile(const fs::path& a, const fs::path& b) {
    const fs::path realA = resolved(standardized(a)), realB = resolved(standardized(b));
    if (realA == realB) return true;
    const auto identityA = identity(realA), identityB = identity(realB);
    return identityA && identityB && *identityA == *identityB;
}

fs::path checkTarget(const fs::path& requested, const std::vector<std::string>& protectedPaths,
                     bool chooseUniqueName) {
    const fs::path target = standardized(requested);
    const std::vector<fs::path> protectedSet = protectedSetOf(protectedPaths);
    if (!chooseUniqueName) refuseProtected(target, protectedSet);
    // The file is created in the folder the way the save will create it, and dropped.
    { const FileIO::UnpublishedFile probe(FileIO::folderOf(target)); }
    if (!chooseUniqueName) return target;
    // The same walk as publishUnderFreeName, without publishing.
    const std::set<fs::path> guarded(protectedSet.begin(), protectedSet.end());
    for (int n = 1; n <= lastCandidate; ++n) {
        const fs::path name = candidate(target, n);
        if (!guarded.contains(resolved(name)) && !fileExists(name)) return name;
    }
    return target;
}

bool isProtectedTarget(const fs::path& target, const std::vector<std::string>& protectedPaths) {
    for (const std::string& guarded : protectedPaths)
        if (sameFile(target, fs::path(guarded))) return true;
    return false;
}

fs::path save(const Image& image, const fs::path& requested, OutputFormat format,
              const std::vector<std::string>& protectedPaths, bool chooseUniqueName) {
    return saveWith(image, requested, format, protectedPaths, chooseUniqueName, {});
}

fs::path saveWith(const Image& image, const fs::path& requested, OutputFormat format,
                  const std::vector<std::string>& protectedPaths, bool chooseUniqueName,
                  const SaveOptions& options) {
    const fs::path target = standardized(requested);
    const std::vector<fs::path> protectedSet = protectedSetOf(protectedPaths);

    bool existedAtStart = false;
    if (!chooseUniqueName) {
        existedAtStart = options.mayReplace && fileExists(target);
        refuseProtected(target, protectedSet);
    }

    // What an agreed replacement killed before its rename left in this folder.
    FileIO::sweepStaleReplacements(FileIO::folderOf(target));
    FileIO::UnpublishedFile file(FileIO::folderOf(target));
    Choices::at(encodings, format).encode(image, file, options);
    FileIO::sync(file.fd(), file.name());
    file.finish();
    if (options.beforePublication) options.beforePublication();

    if (chooseUniqueName) return publishUnderFreeName(file, target, protectedSet);
    if (existedAtStart) {
        // The agreed replacement: an atomic rename over the existing file.
        file.replace(target);
        FileIO::syncFolderOfPublished(target);
        return target;
    }
    if (publishAt(file, target)) return target;
    throw TessaryError("A file with that name appeared while saving. Choose a different filename.");
}

}  // namespace Composite
