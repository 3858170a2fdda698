// SPDX-License-Identifier: GPL-3.0-or-later
// Faults while a composite that carries its photo's metadata is written: a full disk, a quota
// or an I/O error at any open, write, flush or rename of the save. Whatever the fault, a
// composite that exists afterwards carries the metadata; it is never published without it
// while the save reports success.

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <cerrno>

#include "fault_fixtures.h"
#include "output/file_system.h"

namespace Reliability {
namespace {

using FileSystem::Call;

constexpr const char* camera = "Tessary Test Camera";

// A JPEG of the composite's size with the capture facts a host files a photo by.
void writeCameraJpeg(const fs::path& file) {
    vips::VImage grey = vips::VImage::black(96, 64, vips::VImage::option()->set("bands", 3)) + 90;
    grey.cast(VIPS_FORMAT_UCHAR).write_to_file(file.c_str());
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Tessary";
    exif["Exif.Image.Model"] = camera;
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:11:12";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    image->writeMetadata();
}

// The camera model the file carries, or "" when it carries none.
std::string modelOf(const fs::path& file) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Model"));
    return it == image->exifData().end() ? "" : it->toString();
}

class MetadataFaults : public SaveJob {
  protected:
    void SetUp() override {
        SaveJob::SetUp();
        for (const char* stem : {"IMG_0042", "IMG_0043"})
            writeCameraJpeg(root() / "export" / (std::string(stem) + ".jpg"));
    }

    SaveSnapshot withCameraPhotos(OutputFormat format) const {
        SaveSnapshot s = snapshot(format, true);
        for (InputPhoto& photo : s.manifest.inputs)
            photo.path = fs::path(photo.path).replace_extension(".jpg").string();
        return s;
    }

    // Composites in the output folder that this save made (the earlier files excluded).
    std::vector<fs::path> newComposites(const Tree& before) const {
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(output()))
            if (!before.contains(entry.path()) &&
                entry.path().filename().string().rfind(".tessary-", 0) != 0)
                made.push_back(entry.path());
        return made;
    }
};

TEST_F(MetadataFaults, AnyFailingFileOperationFailsTheSaveOrLeavesTheMetadataIn) {
    for (OutputFormat format : {OutputFormat::tiff, OutputFormat::jpeg}) {
        const std::string extension(OutputFormats::fileExtension(format));
        const Tree before = snapshotOf(root());
        std::map<Call, int> calls;
        {
            FileSystem::Faults faults;
            const Outcome clean = run(withCameraPhotos(format));
            ASSERT_TRUE(clean.published) << clean.message;
            ASSERT_EQ(modelOf(*clean.published), camera) << extension << ": nothing carried";
            for (Call kind : {Call::open, Call::write, Call::fsync, Call::rename})
                calls[kind] = faults.count(kind);
            fs::remove(*clean.published);
            fs::remove(receipt());
        }
        for (const auto& [kind, count] : calls)
            for (int nth = 1; nth <= count; ++nth)
                for (int error : {ENOSPC, EDQUOT, EIO}) {
                    SCOPED_TRACE(extension + ", call " + std::to_string(int(kind)) + " #" +
                                 std::to_string(nth) + " fails with " + causeOf(error));
                    Outcome outcome;
                    {
                        FileSystem::Faults faults;
                        faults.fail(kind, nth, error);
                        outcome = run(withCameraPhotos(format));
                    }
                    for (const fs::path& made : newComposites(before)) {
                        EXPECT_EQ(modelOf(made), camera) << made << " lost its metadata";
                        fs::remove(made);
                    }
                    if (outcome.published) {
                        EXPECT_TRUE(fs::exists(receipt()));
                    }
                    fs::remove(receipt());
                    expectUntouched(before);
                    expectNoTemporaryFiles();
                }
    }
}

}  // namespace
}  // namespace Reliability
