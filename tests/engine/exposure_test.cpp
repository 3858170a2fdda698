// SPDX-License-Identifier: GPL-3.0-or-later
// Exposures: the capture settings of JPEG, TIFF and raw files, fits on the pixels of frames
// without metadata, and which of the two a photo's exposure comes from.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>
#include <random>

#include "engine/exposure/exposure.h"
#include "engine/platform/capture_settings.h"
#include "engine/platform/decoder.h"
#include "engine_test_support.h"
#include "support/run_program.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace {

using namespace EngineTest;
namespace fs = std::filesystem;

bool exiftool(std::vector<std::string> args) {
    args.insert(args.begin(), "exiftool");
    return TestSupport::runProgram(args).status == 0;
}

TEST(CaptureSettings, ReadFromTheExifOfJpegAndTiff) {
    if (!exiftool({"-ver"})) GTEST_SKIP() << "exiftool is not installed";
    Decoder::initialiseVips();
    TestSupport::ScratchFolder folder("exposure");
    const vips::VImage grey =
        (vips::VImage::xyz(64, 48).extract_band(0) * 3).cast(VIPS_FORMAT_UCHAR);
    for (const char* name : {"bracket.jpg", "bracket.tif"}) {
        SCOPED_TRACE(name);
        const fs::path file = folder / name;
        grey.bandjoin({grey, grey}).write_to_file(file.c_str());
        ASSERT_TRUE(exiftool({"-q", "-overwrite_original", "-ExposureTime=1/250", "-FNumber=8",
                              "-ISO=400", "-ExposureCompensation=-2", file.string()}));
        const Decoder::CaptureSettings settings = Decoder::readCaptureSettings(file);
        ASSERT_TRUE(settings.exposureTime && settings.fNumber && settings.iso &&
                    settings.exposureBias);
        EXPECT_NEAR(*settings.exposureTime, 1.0 / 250, 1e-9);
        EXPECT_NEAR(*settings.fNumber, 8, 1e-6);
        EXPECT_NEAR(*settings.iso, 400, 1e-6);
        EXPECT_NEAR(*settings.exposureBias, -2, 1e-6);
        const Exposure::Metered metered =
            Exposure::metered({file.string(), name, file.string(), {}});
        ASSERT_TRUE(metered.ev);
        EXPECT_NEAR(*metered.ev, std::log2(400.0 / 250 / 64), 1e-6);
    }
    // A photo without EXIF, and no photo at all, say nothing.
    const fs::path bare = folder / "bare.png";
    grey.write_to_file(bare.c_str());
    EXPECT_FALSE(Decoder::readCaptureSettings(bare).exposureTime);
    EXPECT_FALSE(Decoder::readCaptureSettings(folder / "missing.jpg").exposureTime);
}

TEST(CaptureSettings, ReadFromRawAndCameraFiles) {
    const fs::path raw = TestSupport::testDataFile("kodak-dc50.kdc");
    const fs::path jpeg = TestSupport::testDataFile("nikon-p6000-gps.jpg");
    TESSARY_REQUIRE_TEST_FILE(raw);
    TESSARY_REQUIRE_TEST_FILE(jpeg);
    const Decoder::CaptureSettings fromRaw = Decoder::readCaptureSettings(raw);
    ASSERT_TRUE(fromRaw.exposureTime && fromRaw.fNumber);
    EXPECT_NEAR(*fromRaw.exposureTime, 1.0 / 230, 1e-5);
    EXPECT_NEAR(*fromRaw.fNumber, 6.2, 0.01);
    const Decoder::CaptureSettings camera = Decoder::readCaptureSettings(jpeg);
    ASSERT_TRUE(camera.exposureTime && camera.fNumber && camera.iso);
    EXPECT_NEAR(*camera.exposureTime, 1.0 / 75, 1e-6);
    EXPECT_NEAR(*camera.fNumber, 5.9, 1e-6);
    EXPECT_NEAR(*camera.iso, 64, 1e-6);
}

// A textured scene (values from 0.001 to 4) as a frame of `ev` more light records it: clipped
// at white, with noise, a moving patch where `object` says.
Image frameOf(double ev, unsigned seed, bool object = false) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    const auto gain = float(std::exp2(ev));
    return floatImage(160, 120, [&](int x, int y) {
        float v = 0.001f * std::exp2(12.0f * float((x * 7 + y * 13) % 160) / 160.0f);
        if (object && x > 40 && x < 90 && y > 30 && y < 80) v = 0.3f;
        const float recorded = v * gain;
        const float noisy = recorded + std::sqrt(1e-6f + recorded / 16384) * normal(random);
        const float c = std::clamp(noisy, 0.0f, 1.0f);
        return RGBA{c, std::clamp(0.7f * noisy, 0.0f, 1.0f), std::clamp(0.4f * noisy, 0.0f, 1.0f),
                    1};
    });
}

TEST(ExposureFit, FromPixelsAloneWithinAFewHundredthsOfAStop) {
    const Image reference = frameOf(0, 1);
    for (const double ev : {-2.0, -0.6, 0.3, 2.0, 3.5}) {
        const std::optional<double> fit = Exposure::fitted(frameOf(ev, 2, true), reference);
        ASSERT_TRUE(fit) << ev;
        EXPECT_NEAR(*fit, ev, 0.02) << ev;
    }
    // Frames with nothing well exposed in common: no fit.
    EXPECT_FALSE(Exposure::fitted(frameOf(-14, 3), reference));
}

TEST(ExposureFit, EachPhotoFromTheBestEvidence) {
    using Exposure::Source;
    const std::vector<double> truth{0, -2, 2, 4, -4, 1};
    std::vector<Image> frames;
    for (std::size_t i = 0; i < truth.size(); ++i) frames.push_back(frameOf(truth[i], unsigned(i)));
    const auto metered = [](double ev, std::optional<double> bias = std::nullopt) {
        return Exposure::Metered{ev + 5, bias};
    };
    const std::vector<Exposure::Metered> metering{
        metered(0, 0),       metered(-2, -2),  // agrees: from the settings
        Exposure::Metered{},                   // none: from the pixels
        metered(4, 0),                         // bias 0 against 0: no word from it; settings agree
        metered(-4, 3),                        // biases differ, settings do not follow: pixels
        metered(-1),  // settings contradicted by the pixels (a processed photo)
    };
    const Exposure::Relative r =
        Exposure::relative(metering, 0, [&](int i) { return frames[std::size_t(i)]; });
    const Source expected[] = {Source::reference, Source::metadata, Source::pixels,
                               Source::metadata,  Source::pixels,   Source::pixels};
    for (std::size_t i = 0; i < truth.size(); ++i) {
        EXPECT_EQ(r.sources[i], expected[i]) << i;
        EXPECT_NEAR(r.ev[i], truth[i], 0.05) << i;
    }
    // Without frames a photo without settings counts as 0 EV.
    const Exposure::Relative blind = Exposure::relative(metering, 0, {});
    EXPECT_EQ(blind.sources[2], Source::none);
    EXPECT_EQ(blind.ev[2], 0);
    EXPECT_EQ(blind.sources[5], Source::metadata);
    EXPECT_NEAR(blind.ev[5], -1, 1e-9);
}

}  // namespace
