// SPDX-License-Identifier: GPL-3.0-or-later
// The save job with the real engine on camera JPEGs: the composite a host receives carries the
// capture facts of the photo that names it, read back with exiftool.

// GCC 12 reports a bogus out-of-bounds read inside nlohmann::json's object map when it inlines
// the json values below (a known false positive of -Warray-bounds); whether it fires depends on the
// inlining of the rest of the file. Before any header, so that it covers the standard headers'
// instantiations.
#pragma GCC diagnostic ignored "-Warray-bounds"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "editor/editor_engine.h"
#include "editor/save_job.h"
#include "editor_fixtures.h"
#include "support/run_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs exiftool with args (no shell); its standard output, or none when it cannot run.
std::optional<std::string> exiftool(std::vector<std::string> args) {
    args.insert(args.begin(), "exiftool");
    TestSupport::ProgramRun run = TestSupport::runProgram(args);
    if (run.status != 0) return std::nullopt;
    return std::move(run.out);
}

// A 60 x 40 camera JPEG shot in portrait (Orientation 6: shown 40 x 60).
fs::path cameraJpeg(const fs::path& file, const std::string& model, const std::string& date,
                    const std::string& latitude) {
    vips::VImage grey = vips::VImage::xyz(60, 40).extract_band(0) * 4;
    grey.bandjoin({grey, grey}).cast(VIPS_FORMAT_UCHAR).write_to_file(file.c_str());
    const auto written =
        exiftool({"-q", "-overwrite_original", "-Make=Canon", "-Model=" + model,
                  "-LensModel=EF24-70mm f/2.8L II USM", "-DateTimeOriginal=" + date,
                  "-GPSLatitude=" + latitude, "-GPSLatitudeRef=N", "-GPSLongitude=9.14",
                  "-GPSLongitudeRef=W", "-Orientation#=6", "-ExposureTime=1/100", file.string()});
    EXPECT_TRUE(written.has_value()) << "exiftool could not write " << file;
    return file;
}

TEST(SaveMetadata, CompositeOfCameraJpegsCarriesTheNamingPhotosCaptureFacts) {
    if (!exiftool({"-ver"})) GTEST_SKIP() << "exiftool is not installed";
    EditorTest::TemporaryFolder folder;
    const fs::path a =
        cameraJpeg(folder.path / "IMG_0001.jpg", "EOS 5D Mark IV", "2023:07:14 18:01:02", "38.70");
    const fs::path b =
        cameraJpeg(folder.path / "IMG_0002.jpg", "EOS R6", "2023:07:14 18:05:09", "38.71");

    // The DNG writer lays out the same EXIF in its own directories.
    for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::dng})
        for (const std::optional<int> reference : {std::optional<int>(), std::optional<int>(1)}) {
            SCOPED_TRACE(reference ? "reference photo 1" : "no reference");
            SCOPED_TRACE(OutputFormats::rawValue(format));
            SaveSnapshot snapshot;
            snapshot.manifest.inputs = {{a.string(), "IMG_0001.jpg", a.string(), {}},
                                        {b.string(), "IMG_0002.jpg", b.string(), {}}};
            snapshot.manifest.directory = folder.path.string();
            snapshot.format = format;
            snapshot.url =
                folder.path / suggestedFilename(snapshot.manifest, reference, snapshot.format);
            snapshot.chooseUniqueName = true;
            snapshot.plan.canvas = {40, 60};
            snapshot.plan.blendOrder = {0, 1};
            snapshot.plan.layerWeights = {100, 80};
            snapshot.plan.reference = reference;
            snapshot.writeReceipt = false;

            const fs::path saved = runSaveJob(snapshot, EditorEngine::standard(), {});
            const auto text = exiftool({"-j", "-n", "-G1", saved.string()});
            ASSERT_TRUE(text.has_value());
            const nlohmann::json tags = nlohmann::json::parse(*text).at(0);
            EXPECT_EQ(tags.value("IFD0:Model", ""), reference ? "EOS R6" : "EOS 5D Mark IV");
            EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""),
                      reference ? "2023:07:14 18:05:09" : "2023:07:14 18:01:02");
            EXPECT_EQ(tags.value("ExifIFD:LensModel", ""), "EF24-70mm f/2.8L II USM");
            EXPECT_NEAR(tags.value("GPS:GPSLatitude", 0.0), reference ? 38.71 : 38.70, 1e-6);
            EXPECT_EQ(tags.value("IFD0:Orientation", 0), 1);
            EXPECT_EQ(tags.value("ExifIFD:CompositeImageCount", ""), "2 2");
            if (format == OutputFormat::dng) continue;
            EXPECT_EQ(tags.value("File:ImageWidth", 0), 40);
            EXPECT_EQ(tags.value("File:ImageHeight", 0), 60);
            EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 40);
            EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 60);
        }
}

}  // namespace
