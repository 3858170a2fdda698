// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile and broken photo files: headers that promise more pixels than the machine holds are
// refused before the pixels are reserved (while large photos that fit still open), libvips'
// untrusted loaders stay out of reach, and damage that a decoder notices, truncation or a
// flipped bit, fails with the photo's sentence instead of coming back grey or partly black.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tiffio.h>
#include <unistd.h>
#include <vips/vips8>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image/draw.h"
#include "engine/image/source.h"
#include "engine/platform/decoder.h"
#include "fault_fixtures.h"
#include "job/job.h"
#include "job/tessary_error.h"
#include "output/linear_dng.h"

namespace {

namespace fs = std::filesystem;
using Composite::Image;

class HostileImages : public ::testing::Test {
  protected:
    void SetUp() override {
        Composite::Decoder::initialiseVips();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path() /
                   ("tessary-hostile-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path file(const std::string& name) const { return m_folder / name; }
    static InputPhoto photo(const fs::path& path) {
        return {path.string(), path.filename().string(), path.string(), std::nullopt};
    }
    static std::string bytesOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // The message the engine gives for step, or "" when it succeeds.
    template <typename Step>
    static std::string messageOf(const Step& step) {
        try {
            step();
        } catch (const TessaryError& error) {
            return error.what();
        }
        return "";
    }
    // The sentence of the message for step, without the reason after its blank line.
    template <typename Step>
    static std::string sentenceOf(const Step& step) {
        const std::string message = messageOf(step);
        return message.substr(0, message.find("\n\n"));
    }

  private:
    fs::path m_folder;
};

// The process's peak of reserved address space, from the kernel.
std::size_t peakAddressSpace() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Noise compresses badly, so damage anywhere in the data lands in pixels.
vips::VImage noise(int width, int height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    std::uint32_t state = 12345;
    for (auto& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = std::uint8_t(state >> 24);
    }
    return vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3,
                                         VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

// A PNG whose header claims width x height RGB pixels over one empty data chunk.
std::string claimingPNG(std::uint32_t width, std::uint32_t height) {
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        std::uint32_t crc = 0xFFFFFFFFu;  // the PNG (ISO 3309) CRC, bit by bit
        for (unsigned char c : body) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc ^= 0xFFFFFFFFu;
        return be32(std::uint32_t(data.size())) + body + be32(crc);
    };
    const std::string header = be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) + chunk("IEND", "");
}

TEST_F(HostileImages, HeadersBeyondMemoryAreRefusedBeforeThePixelsAreReserved) {
    Reliability::writeClaimingTIFF(file("huge.tif"), 200000, 200000);
    ASSERT_LT(fs::file_size(file("huge.tif")), 400u);
    write(file("huge.png"), claimingPNG(200000, 200000));
    for (const char* name : {"huge.tif", "huge.png"}) {
        const InputPhoto p = photo(file(name));
        const std::size_t before = peakAddressSpace();
        EXPECT_EQ(sentenceOf([&] {
                      Composite::fullImage(p, {300, 200});
                  }),
                  "Cannot open " + std::string(name) + ".");
        EXPECT_EQ(messageOf([&] { Composite::thumbnail(p, 1200); }),
                  "Cannot preview " + std::string(name) +
                      ".\n\nNot enough memory for a 40000-megapixel photo");
        // 200000 x 200000 RGB is 120 GB decoded: nothing of that size may have been reserved.
        EXPECT_LT(peakAddressSpace() - before, std::size_t(2) << 30) << name;
    }
}

// A linear DNG whose raw directory is patched to claim far more pixels: LibRaw's own memory
// limit and the engine's header check must refuse it before unpacking.
TEST_F(HostileImages, RawFileClaimingHugeDimensionsIsRefused) {
    auto bitmap = Composite::Bitmap::tryCreate(24, 24, Composite::PixelFormat::rgbaFloat,
                                               Composite::linearSRGB());
    LinearDNG::write(Image(std::move(*bitmap)), file("small.dng"));
    std::string bytes = bytesOf(file("small.dng"));
    // Every ImageWidth and ImageLength entry of 24 (LONG) becomes 100000.
    int patched = 0;
    for (std::size_t i = 8; i + 12 <= bytes.size(); i += 2) {
        const auto tag = std::uint16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8);
        if ((tag == 256 || tag == 257) && bytes[i + 2] == 4 && bytes[i + 8] == 24 &&
            bytes[i + 9] == 0) {
            bytes[i + 8] = char(0xA0), bytes[i + 9] = char(0x86), bytes[i + 10] = 0x01;
            ++patched;
        }
    }
    ASSERT_GE(patched, 2);
    write(file("huge.dng"), bytes);
    const std::size_t before = peakAddressSpace();
    EXPECT_EQ(sentenceOf([&] {
                  Composite::fullImage(photo(file("huge.dng")), {300, 200});
              }),
              "Cannot open huge.dng.");
    EXPECT_EQ(sentenceOf([&] { Composite::thumbnail(photo(file("huge.dng")), 1200); }),
              "Cannot preview huge.dng.");
    EXPECT_LT(peakAddressSpace() - before, std::size_t(2) << 30);
}

// The limit is the machine's memory, not a guess: a panorama of 28 megapixels opens.
TEST_F(HostileImages, LargePanoramaThatFitsStillOpens) {
    const int width = 24000, height = 1200;
    const vips::VImage ramp = (vips::VImage::xyz(width, height).extract_band(0) * (255.0 / width))
                                  .cast(VIPS_FORMAT_UCHAR);
    ramp.bandjoin({ramp, ramp}).pngsave(file("panorama.png").c_str());
    const InputPhoto p = photo(file("panorama.png"));
    EXPECT_EQ(Composite::sourceSize(p), (Composite::Size{double(width), double(height)}));
    const Image frame = Composite::fullImage(p, {2400, 120});
    const Image shown =
        Composite::converted(frame, Composite::PixelFormat::rgbx8, Composite::sRGB());
    EXPECT_LT(shown.row(60)[0], 8);           // dark at the left
    EXPECT_GT(shown.row(60)[4 * 2399], 247);  // bright at the right
    EXPECT_EQ(Composite::thumbnail(p, 1200).width(), 1200);
}

// A PPM and an SVG, formats libvips reads only through loaders it does not trust with files
// from elsewhere; under any name.
TEST_F(HostileImages, UntrustedLoadersAreBlocked) {
    const std::string ppm = "P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n";
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
        "<rect width=\"4\" height=\"4\" fill=\"red\"/></svg>";
    for (const auto& [name, bytes] : {std::pair{"plain.ppm", ppm}, std::pair{"hidden.jpg", ppm},
                                      std::pair{"drawing.svg", svg}, std::pair{"photo.tif", svg}}) {
        write(file(name), bytes);
        EXPECT_EQ(sentenceOf([&] { Composite::sourceSize(photo(file(name))); }),
                  "Cannot read " + std::string(name) + ".");
        EXPECT_EQ(sentenceOf([&] {
                      Composite::fullImage(photo(file(name)), {4, 4});
                  }),
                  "Cannot open " + std::string(name) + ".");
        // Blocked in libvips itself, for every caller in the process.
        EXPECT_THROW(vips::VImage::new_from_file(file(name).c_str()).avg(), vips::VError)
            << name << " was loaded by an untrusted loader";
        vips_error_clear();
    }
}

// Files a decoder would wait on forever (a FIFO without a writer), read without end (/dev/zero)
// or fail on obscurely (a folder, a socket) are refused at once, by every operation with its own
// sentence. A regression would hang: the calls run on a thread the test gives a minute.
TEST_F(HostileImages, PhotosThatAreNotRegularFilesAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(file("pipe.jpg").c_str(), 0600), 0);
    fs::create_directory(file("folder.tif"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = file("socket.png").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const fs::path& path :
         {file("pipe.jpg"), fs::path("/dev/zero"), file("folder.tif"), file("socket.png")}) {
        const InputPhoto p = photo(path);
        auto messages = std::async(std::launch::async, [&] {
            return std::vector<std::string>{sentenceOf([&] { Composite::sourceSize(p); }),
                                            sentenceOf([&] { Composite::thumbnail(p, 64); }),
                                            sentenceOf([&] {
                                                Composite::fullImage(p, {64, 48});
                                            })};
        });
        if (messages.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            std::fprintf(stderr, "reading %s still blocks after a minute\n", path.c_str());
            std::_Exit(1);
        }
        const std::string name = p.name;
        EXPECT_EQ(messages.get(), (std::vector<std::string>{"Cannot read " + name + ".",
                                                            "Cannot preview " + name + ".",
                                                            "Cannot open " + name + "."}));
    }
    ::close(listener);
}

// A strip of a photo four pixels wide: reduced decoding for the preview must not shrink its
// short side to nothing (libvips aborts the process on a JPEG scaled to zero width).
TEST_F(HostileImages, ExtremelyNarrowPhotosPreview) {
    const vips::VImage strip = noise(4, 4108);
    for (const char* name : {"strip.jpg", "strip.webp", "strip.png"}) {
        strip.write_to_file(file(name).c_str());
        const InputPhoto p = photo(file(name));
        EXPECT_EQ(Composite::sourceSize(p), (Composite::Size{4, 4108})) << name;
        Image preview;
        EXPECT_EQ(sentenceOf([&] { preview = Composite::thumbnail(p, 64); }), "") << name;
        if (preview) {
            EXPECT_EQ(preview.width(), 1) << name;
            EXPECT_EQ(preview.height(), 64) << name;
        }
        EXPECT_EQ(sentenceOf([&] { Composite::fullImage(p, {8, 8}); }), "") << name;
    }
}

// Whether a decoder notices damage: the file read strictly, on this thread, stopping at any
// warning; JPEG at the reduced scale (shrink) that a preview decodes at, where it may read
// less of the data.
bool decoderNotices(const fs::path& path, int shrink = 1) {
    try {
        vips::VOption* options = vips::VImage::option()
                                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                     ->set("fail_on", VIPS_FAIL_ON_WARNING);
        if (shrink > 1) options->set("shrink", shrink);
        const vips::VImage image = vips::VImage::new_from_file(path.c_str(), options);
        const vips::VRegion region = image.region();
        for (int y = 0; y < image.height(); y += 16)
            region.prepare(0, y, image.width(), std::min(16, image.height() - y));
        return false;
    } catch (const vips::VError&) {
        vips_error_clear();
        return true;
    }
}

// One bit flipped at many places through each format's data: wherever the decoder notices,
// the photo is refused, never shown with the grey or black its decoder filled in.
TEST_F(HostileImages, NoticedBitFlipsAreRefused) {
    const vips::VImage picture = noise(96, 64);
    const struct {
        const char* name;
        const char* saveAs;
    } formats[] = {{"flip.jpg", "[Q=90]"},
                   {"flip.png", ""},
                   {"flip_deflate.tif", "[compression=deflate]"},
                   {"flip_lzw.tif", "[compression=lzw]"}};
    for (const auto& format : formats) {
        const fs::path clean = file(std::string("clean-") + format.name);
        picture.write_to_file((clean.string() + format.saveAs).c_str());
        const std::string bytes = bytesOf(clean);
        const std::string name = format.name;
        // JPEG notices little of its damage: it is probed more densely.
        const std::size_t step = bytes.size() / (name.ends_with(".jpg") ? 301 : 101) + 1;
        int noticed = 0;
        for (std::size_t at = 64; at < bytes.size(); at += step) {
            std::string damaged = bytes;
            damaged[at] = char(damaged[at] ^ 0x04);
            write(file(name), damaged);
            if (!decoderNotices(file(name))) continue;
            ++noticed;
            EXPECT_EQ(sentenceOf([&] {
                          Composite::fullImage(photo(file(name)), {96, 64});
                      }),
                      "Cannot open " + name + ".")
                << "a bit flipped at byte " << at << " of " << bytes.size();
            // The preview of a JPEG decodes at half size (96 to 48 pixels).
            if (!name.ends_with(".jpg") || decoderNotices(file(name), 2)) {
                EXPECT_EQ(sentenceOf([&] { Composite::thumbnail(photo(file(name)), 48); }),
                          "Cannot preview " + name + ".")
                    << "a bit flipped at byte " << at << " of " << bytes.size();
            }
        }
        EXPECT_GT(noticed, 0) << format.name << ": no flip was noticed, the test shows nothing";
    }
}

}  // namespace
