// SPDX-License-Identifier: GPL-3.0-or-later
// The process's limits (open files, address space) are what the engine sizes itself by: jobs
// that fit in them run, and what does not fit is refused with the cause on the message's second
// line instead of being blamed on a photo.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vips/vips8>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/image/source.h"
#include "fault_fixtures.h"
#include "job/tessary_error.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path compose = fs::path(TESSARY_BINARY_DIR) / "tessary-compose";

// AddressSanitizer reserves terabytes of address space for its shadow: a build with it cannot
// run under ulimit -v.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
constexpr bool addressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool addressSanitizer = false;
#endif

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

struct ComposeRun {
    int status = -1;
    std::string err;
};

// tessary-compose with arguments, under the shell's `ulimit` options (for example "-n 48").
ComposeRun composeUnder(const TestSupport::ScratchFolder& folder, const std::string& limits,
                        const std::vector<std::string>& arguments) {
    std::string command =
        "ulimit " + limits + " && exec timeout -s KILL 120 " + quoted(compose.string());
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    const fs::path err = folder / "stderr.txt";
    command += " >/dev/null 2>" + quoted(err.string());
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Reliability::readFile(err)};
}

// A w x h 8-bit RGB TIFF in strips of 8 rows, of one colour.
void writeTiff(const fs::path& path, int w, int h, std::uint8_t level) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    const std::vector<std::uint8_t> row(std::size_t(w) * 3, level);
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(row.data()), std::uint32_t(y)),
                  1);
    TIFFClose(tiff);
}

// A stack of more photos than the open-file limit leaves descriptors for is read with fewer
// photos open at once (it once ended in "Cannot open p040.tif." at the limit).
TEST(ResourceLimits, AStackOfMorePhotosThanTheOpenFileLimitRuns) {
    TestSupport::ScratchFolder folder("limits");
    std::vector<std::string> arguments{"--mode", "lighten", "--out", (folder / "out.tif").string()};
    for (int i = 0; i < 80; ++i) {
        const fs::path photo = folder / ("p" + std::to_string(i) + ".tif");
        writeTiff(photo, 48, 32, std::uint8_t(i * 3));
        arguments.push_back(photo.string());
    }
    const ComposeRun run = composeUnder(folder, "-n 48", arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(folder / "out.tif"));
}

// Under an address-space limit the thread pools are sized to it: a small job runs (it once
// failed with "Resource temporarily unavailable" on many cores), and a photo whose pixels do not
// fit is refused before they are allocated, saying so.
TEST(ResourceLimits, AnAddressSpaceLimitSizesThePoolsAndRefusesWhatDoesNotFit) {
    if (addressSanitizer) GTEST_SKIP() << "AddressSanitizer needs unlimited address space";
    TestSupport::ScratchFolder folder("limits");
    writeTiff(folder / "a.tif", 64, 48, 40);
    // JPEGs: libvips' threads as well as the engine's.
    for (const char* name : {"a.jpg", "b.jpg"})
        vips::VImage::gaussnoise(640, 480)
            .cast(VIPS_FORMAT_UCHAR)
            .bandjoin_const({0, 0})
            .jpegsave((folder / name).c_str());
    const ComposeRun small =
        composeUnder(folder, "-v 1000000",
                     {"--out", (folder / "small.tif").string(), (folder / "a.jpg").string(),
                      (folder / "b.jpg").string()});
    EXPECT_EQ(small.status, 0) << small.err;

    // A few hundred bytes that decode to 1.2 GB: within the machine's memory, beyond the limit.
    const fs::path huge = folder / "huge.tif";
    Reliability::writeClaimingTIFF(huge, 20000, 20000);
    const ComposeRun refused = composeUnder(
        folder, "-v 1000000",
        {"--out", (folder / "huge-out.tif").string(), (folder / "a.tif").string(), huge.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Cannot open huge.tif.\n\nNot enough memory for a 400-megapixel "
                               "photo\n"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(folder / "huge-out.tif"));
}

// A photo that cannot be opened because the process has no descriptor left says so.
TEST(ResourceLimits, NoDescriptorLeftIsTheReasonGiven) {
    TestSupport::ScratchFolder folder("limits");
    writeTiff(folder / "a.tif", 16, 16, 90);
    const InputPhoto photo{(folder / "a.tif").string(), "a.tif", (folder / "a.tif").string(),
                           std::nullopt};
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every descriptor the limit allows is taken: the next open fails with EMFILE.
        const int next = ::dup(channel[1]);
        const rlimit limit{rlim_t(next), rlim_t(next)};
        ::close(next);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::string message = "no error";
        try {
            Composite::sourceSize(photo);
        } catch (const TessaryError& error) {
            message = error.what();
        }
        [[maybe_unused]] const auto written = ::write(channel[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, std::size_t(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(message, "Cannot read a.tif.\n\nToo many open files");
}

}  // namespace
