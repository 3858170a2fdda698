// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a finished composite to disk without ever replacing a file that was not agreed on.
//
// Principles: the composite is encoded into an unpublished file in the target's folder (unnamed
// where the file system can make one, otherwise the hidden ".tessary-<UUID>", removed on every
// exit), flushed to storage, and only then published under its name (an agreed replacement
// passes through a hidden name of its own, which a killed save leaves and the next save into
// the folder sweeps once stale: FileIO::sweepStaleReplacements). Failures the program detects
// throw TessaryError with their sentence; failing system calls throw std::system_error carrying
// their errno (EIO for a number POSIX does not define). Runs on the caller's (background) thread;
// no shared state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/image/image.h"
#include "job/job.h"
#include "output/dng_layout.h"
#include "output/file_io.h"

namespace Composite {

// The highest number a taken name is given: name-2, name-3, ... name-10000.
inline constexpr int lastCandidate = 10000;

// The file lies at published(), complete, but its folder could not be flushed to storage
// afterwards; thrown by save and publishWithoutReplacing instead of the flush's plain error.
using PublishedUnflushed = FileIO::PublishedUnflushed;

// Encodes image as format and publishes it at target (chooseUniqueName: the first free name of
// target, target-2, ... target-10000; otherwise target itself, replacing an existing file only
// because the user agreed to it). Never writes over any of protectedPaths. Returns the path the
// file was published at.
std::filesystem::path save(const Image& image, const std::filesystem::path& target,
                           OutputFormat format, const std::vector<std::string>& protectedPaths,
                           bool chooseUniqueName);

// What a save does besides encoding and publishing.
struct SaveOptions {
    using Rewrite = std::function<void(std::vector<std::uint8_t>& encoded)>;
    // Set: rewrite may change the metadata of a TIFF or JPEG in its bytes before they are
    // written to the file, once; what it throws fails the save. A JPEG is encoded into memory
    // for it; a TIFF hands it its directories before its pixels are encoded (a whole TIFF of
    // the same fields with placeholder strips). Not run for DNG.
    Rewrite rewrite;
    // False: a file at the exact target is never replaced, even when it existed before the save
    // (the save then fails as if the name had appeared while saving).
    bool mayReplace = true;
    // Set: called once the file is written and flushed, just before it is given its name; what
    // it throws fails the save with nothing published (the user's stop of a save).
    std::function<void()> beforePublication;
    // The EXIF a DNG carries in its own directories (rewrite does not touch a DNG).
    LinearDNG::Exif dngExif;
};

// A bitmap of size in the pixel layout format's encoder takes as it is: 16-bit Display P3 for
// the TIFF, 16-bit linear Rec. 2020 for the DNG, 8-bit sRGB for the JPEG. A composite drawn
// into it band by band is encoded with no full-resolution float copy and no conversion.
// Throws "Cannot allocate the output image."
Bitmap encoderBitmap(OutputFormat format, Size size);

// save, with options.
std::filesystem::path saveWith(const Image& image, const std::filesystem::path& target,
                               OutputFormat format, const std::vector<std::string>& protectedPaths,
                               bool chooseUniqueName, const SaveOptions& options);

// The checks of save that need no image, for callers that must render it first: fails as save
// would when target is a protected photo (chooseUniqueName false), or with the system error of
// creating a file in target's folder (EROFS, EACCES, ENOENT, ...). Leaves nothing behind.
// Returns the name the save would publish at if the folder stays as it is now: target, or with
// chooseUniqueName its first free numbered name (target itself when none is free).
std::filesystem::path checkTarget(const std::filesystem::path& target,
                                  const std::vector<std::string>& protectedPaths,
                                  bool chooseUniqueName);

// True when writing target would write over one of protectedPaths (by name or by file
// identity: symbolic and hard links, "..").
bool isProtectedTarget(const std::filesystem::path& target,
                       const std::vector<std::string>& protectedPaths);

// True when a and b name one file: the same path once empty, "." and ".." components are removed
// and symbolic links resolved, or two names (hard links) of one existing file. The test by which
// save refuses a protected photo; whatever must never be written over uses it too.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Moves source to destination only if that name is free, atomically. True when the content now
// lies at destination; false when the name was taken (nothing changed there).
bool publishWithoutReplacing(const std::filesystem::path& source,
                             const std::filesystem::path& destination);

}  // namespace Composite
