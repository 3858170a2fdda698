// SPDX-License-Identifier: GPL-3.0-or-later
// Loading arbitrary bytes as a photo: the header read, the preview and the full-resolution
// frame either succeed with the sizes they promise or fail with their one sentence, which
// quotes the photo's name ("Cannot read …", "Cannot preview …", "Cannot open …"), and at most
// one line of reason after a blank line. No other exception, crash, leak or undefined
// behaviour; memory stays within what the header allows.
//
// Input: one byte choosing the file's extension (which sends TIFF-like files to LibRaw; the
// content chooses every other loader), then the file's bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/image/source.h"
#include "engine/platform/decoder.h"
#include "job/job.h"
#include "job/tessary_error.h"

namespace {

constexpr const char* extensions[] = {".jpg", ".png", ".tif", ".webp", ".heic",
                                      ".dng", ".cr2", ".nef", ".arw",  ".bin"};

// Larger images are real photos, not fuzz inputs: decoding them only costs time.
constexpr double largestDecoded = 4096.0 * 4096.0;

[[noreturn]] void finding(const std::string& what) {
    fprintf(stderr, "image loading broken: %s\n", what.c_str());
    std::abort();
}

// Runs step; a failure must be exactly "<verb> name." (one of the verbs allowed for it), alone or
// followed by a blank line and one line of reason.
template <typename Step>
bool succeeds(const Step& step, std::initializer_list<const char*> verbs, const std::string& name) {
    try {
        step();
        return true;
    } catch (const TessaryError& error) {
        const std::string message = error.what();
        const std::size_t end = message.find("\n\n");
        const std::string sentence = message.substr(0, end);
        const std::string reason = end == std::string::npos ? "x" : message.substr(end + 2);
        for (const char* verb : verbs)
            if (sentence == std::string(verb) + " " + name + "." && !reason.empty() &&
                reason.find('\n') == std::string::npos)
                return false;
        finding(std::string("unexpected message: ") + error.what());
    } catch (const std::exception& error) {
        finding(std::string("an exception other than TessaryError: ") + error.what());
    } catch (...) {
        finding("a non-standard exception");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Composite::Decoder::initialiseVips();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string extension = extensions[data[0] % std::size(extensions)];
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tessary-image-fuzz-" + std::to_string(::getpid()) + extension);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    const InputPhoto photo{file.string(), "photo" + extension, file.string(), std::nullopt};

    Composite::Size upright;
    const bool readable =
        succeeds([&] { upright = Composite::sourceSize(photo); }, {"Cannot read"}, photo.name);
    if (readable && (upright.width < 1 || upright.height < 1)) finding("an empty size was read");
    if (!readable || upright.width * upright.height <= largestDecoded) {
        Composite::Image preview;
        if (succeeds([&] { preview = Composite::thumbnail(photo, 64); }, {"Cannot preview"},
                     photo.name)) {
            if (preview.width() < 1 || preview.height() < 1 ||
                std::max(preview.width(), preview.height()) > 64)
                finding("the preview breaks its long edge");
        }
        Composite::Image frame;
        if (succeeds(
                [&] {
                    frame = Composite::fullImage(photo, {40, 30});
                },
                {"Cannot open", "Cannot render"}, photo.name)) {
            if (frame.width() != 40 || frame.height() != 30) finding("the frame misses the canvas");
            if (!readable) finding("opened what has no readable header");
        }
    }
    std::filesystem::remove(file);
    return 0;
}
