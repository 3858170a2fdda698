// SPDX-License-Identifier: GPL-3.0-or-later
// The composite's metadata, read back with exiftool: what a host needs to file it beside its
// photos is there, what is only true of the source is not, and the pixels, the ICC profile and
// the file layout are the encoder's.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vips/vips8>

#include "composite_fixtures.h"
#include "engine/platform/decoder.h"
#include "output/codecs/metadata.h"
#include "output/export.h"
#include "output_test_support.h"
#include "support/run_program.h"
#include "support/test_data.h"

// Builds small images with libvips, tags them by running exiftool, saves a composite whose encoded
// bytes pass through Metadata::carry, and reads the result back as a map from tag to text. Most
// tests compare that file with a plain save of the same composite made without sources, so a
// difference in pixels, profile or bytes comes from the metadata step. The save helper leaves
// carry's answer in lastCarried, which has to be read before the next save overwrites it. Tests of
// the fixture are skipped where exiftool cannot run; the last test needs neither files nor
// exiftool, as it checks only which photos sourcesOf picks.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using TestSupport::runProgram;

// Asking for the version needs no image, so a status of 0 shows that the program can be started.
bool haveExiftool() {
    return runProgram({"exiftool", "-ver"}).status == 0;
}

// Each assignment travels as an argument of its own, so a value with spaces such as "Canon EOS R5"
// needs no quoting. The option -overwrite_original keeps exiftool from leaving a backup copy
// beside the fixture.
void exiftoolWrite(const fs::path& file, std::vector<std::string> assignments) {
    std::vector<std::string> args{"exiftool", "-q", "-overwrite_original"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    args.push_back(file.string());
    // A failed ASSERT returns from this helper only; the calling test carries on with the untagged
    // file and is marked as failed.
    ASSERT_EQ(runProgram(args).status, 0) << "exiftool could not write the fixture " << file;
}

// Every tag exiftool finds, as numbers where it can, keyed "Group:Tag" (IFD0:Make, ...); a
// list's items come joined by ", ".
using Tags = std::map<std::string, std::string>;

Tags tagsOf(const fs::path& file) {
    // -args prints one "-Group:Tag=value" line per tag, -n gives raw numbers instead of words, -a
    // keeps tags that occur more than once, and -G1 names the exact directory, which tells IFD0
    // from IFD1.
    const TestSupport::ProgramRun result =
        runProgram({"exiftool", "-args", "-n", "-a", "-G1", file.string()});
    EXPECT_EQ(result.status, 0);
    Tags tags;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so a value may contain others: "-IFD0:Make=Canon"
        // becomes the key "IFD0:Make" with the value "Canon". Lines of another shape are passed
        // over.
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] != '-' || equals == std::string::npos) continue;
        // When the same group and tag come twice, the later line wins.
        tags[line.substr(1, equals - 1)] = line.substr(equals + 1);
    }
    return tags;
}

// One tag's text, or "" when it is absent.
std::string text(const Tags& tags, const char* key) {
    // An absent tag and an empty one both give "", so the tests that need true absence ask
    // tags.contains instead.
    const auto it = tags.find(key);
    return it != tags.end() ? it->second : std::string();
}

// One tag's number, or -1 when it is absent or not a number.
double number(const Tags& tags, const char* key) {
    const std::string value = text(tags, key);
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    // The whole text has to be consumed: "40" gives 40, while "2 2" stops at the space and gives
    // -1. Empty text needs its own check, because strtod leaves end on the terminator there and
    // would report 0.
    return !value.empty() && *end == '\0' ? parsed : -1;
}

// Gives the raw profile bytes, or an empty string when the file has no profile. Two files without
// one would therefore compare equal, so a caller that needs a profile must also check that it is
// not empty.
std::string iccOf(const fs::path& file) {
    return runProgram({"exiftool", "-b", "-ICC_Profile", file.string()}).out;
}

// The file's pixels as libvips decodes them, with the largest difference from another file.
double largestPixelDifference(const fs::path& a, const fs::path& b) {
    vips::VImage first = vips::VImage::new_from_file(a.c_str());
    vips::VImage second = vips::VImage::new_from_file(b.c_str());
    // Pictures of different sizes cannot be subtracted pixel by pixel; infinity makes a comparison
    // with 0 fail instead.
    if (first.width() != second.width() || first.height() != second.height()) return INFINITY;
    // The maximum runs over every pixel and band, so a result of 0 means that all samples are
    // equal.
    return (first.cast(VIPS_FORMAT_DOUBLE) - second.cast(VIPS_FORMAT_DOUBLE)).abs().max();
}

void writeImage(const fs::path& file, const std::string& saveOptions = "") {
    // Band 0 of xyz holds the x coordinate, so the values run from 0 to 63 * 3 = 189 and fit an
    // unsigned byte. The 64 by 48 size differs from the composite's 40 by 30, which lets a size
    // copied from the source show up.
    vips::VImage gradient = vips::VImage::xyz(64, 48).extract_band(0) * 3;
    vips::VImage rgb = gradient.bandjoin({gradient, gradient}).cast(VIPS_FORMAT_UCHAR);
    // libvips picks the encoder from the file name's suffix and reads save options from brackets
    // after it, as in "a.tif[bitdepth=16]".
    rgb.write_to_file((file.string() + saveOptions).c_str());
}

const Composite::Image& composite() {
    // Built on the first call and then shared by the tests, which see it only as const. Red
    // reaches 39/40 and green 29/30, so all channels stay below 1.
    static const Composite::Image image = OutputTest::makeComposite(40, 30, [](int x, int y) {
        return OutputTest::RGB{x / 40.0f, y / 30.0f, 0.3f};
    });
    return image;
}

class MetadataTest : public OutputTest::ScratchFolder {
  protected:
    void SetUp() override {
        // The base class creates the folder that folder() hands out, so it has to run before a
        // test asks for a path.
        ScratchFolder::SetUp();
        Composite::Decoder::initialiseVips();
        // Skipping in SetUp keeps the test body from running, while TearDown still removes the
        // folder.
        if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    }

    // A camera photo with everything a host files by, and what only the photo can claim.
    fs::path cameraPhoto(const std::string& name, const std::string& exposure,
                         const std::string& saveOptions = "") {
        const fs::path file = folder() / name;
        writeImage(file, saveOptions);
        // The whole name goes into the thumbnail's name, so a JPEG and a TIFF with the same stem
        // get separate thumbnails.
        const fs::path thumbnail = folder() / ("thumb-" + name + ".jpg");
        writeImage(thumbnail);
        // "#=" writes the raw number rather than its wording, "<=" takes the value from a file,
        // and a repeated Keywords assignment adds another list item. Orientation 6 and the 6000 by
        // 4000 size are wrong for the composite on purpose: if they were copied unchanged, the
        // checks for 1 and for 40 by 30 would fail.
        exiftoolWrite(file, {"-Make=Canon",
                             "-Model=Canon EOS R5",
                             "-LensModel=RF24-105mm F4 L IS USM",
                             "-DateTimeOriginal=2024:05:01 10:20:30",
                             "-SubSecTimeOriginal=42",
                             "-OffsetTimeOriginal=+01:00",
                             "-GPSLatitude=38.7139",
                             "-GPSLatitudeRef=N",
                             "-GPSLongitude=9.1394",
                             "-GPSLongitudeRef=W",
                             "-ExposureTime=" + exposure,
                             "-FNumber=8",
                             "-ISO=100",
                             "-Orientation#=6",
                             "-ExifImageWidth=6000",
                             "-ExifImageHeight=4000",
                             "-ImageUniqueID=0123456789abcdef0123456789abcdef",
                             "-Artist=Ana Lima",
                             "-Copyright=(c) Ana Lima",
                             "-IPTC:Keywords=Lisbon",
                             "-IPTC:Keywords=tram",
                             "-XMP:Subject=Lisbon",
                             "-XMP-tiff:Orientation#=6",
                             "-XMP-crs:Exposure2012=+1.0",
                             "-XMP-xmpMM:DocumentID=xmp.did:source",
                             "-ThumbnailImage<=" + thumbnail.string()});
        return file;
    }

    // Saves image (the fixture's composite by default) into folder/name, with the metadata of
    // sources when given, for photos combined by stack and aligned as aligned says.
    fs::path save(const std::string& name, OutputFormat format,
                  const std::optional<Metadata::CompositeSources>& sources,
                  const Composite::Image& image = composite(), const StackSettings& stack = {},
                  const std::optional<Metadata::AlignmentRecord>& aligned = {}) {
        Composite::SaveOptions options;
        bool carried = false;
        if (sources)
            options.rewrite = [&](std::vector<std::uint8_t>& encoded) {
                carried = Metadata::carry(encoded, format, *sources, stack, aligned);
            };
        if (sources && format == OutputFormat::dng)
            options.dngExif =
                Metadata::dngExif(*sources, image.width(), image.height(), stack, aligned);
        const fs::path saved =
            Composite::saveWith(image, folder() / name, format, {}, false, options);
        lastCarried = carried;
        return saved;
    }

    bool lastCarried = false;
};

// Names one file as both the decoded copy and the original, so there is no other file to borrow
// metadata from.
Metadata::PhotoFiles filesOf(const fs::path& photo) {
    return {photo, photo};
}

TEST_F(MetadataTest, CompositeCarriesTheCaptureFactsAndTellsTheTruthAboutItself) {
    const struct {
        const char* source;
        const char* saveOptions;  // libvips options of the fixture's own encoder
        OutputFormat format;
        const char* output;
    } cases[] = {
        {"IMG_0001.jpg", "", OutputFormat::tiff, "jpeg-into.tif"},
        {"IMG_0001.jpg", "", OutputFormat::jpeg, "jpeg-into.jpg"},
        // An exported 16-bit TIFF at 72 ppi with its own profile, as hosts write them.
        {"IMG_0001.tif", "[bitdepth=16,xres=2.835,yres=2.835]", OutputFormat::tiff,
         "tiff-into.tif"},
        {"IMG_0001.tif", "[xres=2.835,yres=2.835]", OutputFormat::jpeg, "tiff-into.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Each kind of source is made once and serves both output formats.
        const fs::path first = folder() / c.source;
        const fs::path second = folder() / (std::string("2-") + c.source);
        if (!fs::exists(first)) {
            cameraPhoto(first.filename().string(), "1/125", c.saveOptions);
            cameraPhoto(second.filename().string(), "1/250", c.saveOptions);
        }
        const Metadata::CompositeSources sources{filesOf(first), {filesOf(first), filesOf(second)}};
        const fs::path plain = save(std::string("plain-") + c.output, c.format, std::nullopt);
        const fs::path saved = save(c.output, c.format, sources);
        EXPECT_TRUE(lastCarried);
        const Tags tags = tagsOf(saved);

        // What the host files and sorts by.
        EXPECT_EQ(text(tags, "IFD0:Make"), "Canon");
        EXPECT_EQ(text(tags, "IFD0:Model"), "Canon EOS R5");
        EXPECT_EQ(text(tags, "ExifIFD:LensModel"), "RF24-105mm F4 L IS USM");
        EXPECT_EQ(text(tags, "ExifIFD:DateTimeOriginal"), "2024:05:01 10:20:30");
        EXPECT_EQ(text(tags, "ExifIFD:OffsetTimeOriginal"), "+01:00");
        EXPECT_NEAR(number(tags, "GPS:GPSLatitude"), 38.7139, 1e-4);
        EXPECT_EQ(text(tags, "GPS:GPSLongitudeRef"), "W");
        EXPECT_EQ(text(tags, "IFD0:Copyright"), "(c) Ana Lima");
        EXPECT_EQ(text(tags, "IPTC:Keywords"), "Lisbon, tram");
        EXPECT_EQ(text(tags, "XMP-dc:Subject"), "Lisbon");

        // True of the composite.
        EXPECT_EQ(number(tags, "IFD0:Orientation"), 1);
        EXPECT_EQ(number(tags, "XMP-tiff:Orientation"), 1);
        const bool jpeg = c.format == OutputFormat::jpeg;
        // A JPEG states its compressed picture's size here; a TIFF may not.
        EXPECT_EQ(number(tags, "ExifIFD:ExifImageWidth"), jpeg ? 40 : -1);
        EXPECT_EQ(number(tags, "ExifIFD:ExifImageHeight"), jpeg ? 30 : -1);
        EXPECT_EQ(number(tags, jpeg ? "File:ImageWidth" : "IFD0:ImageWidth"), 40);
        EXPECT_EQ(number(tags, jpeg ? "File:ImageHeight" : "IFD0:ImageHeight"), 30);
        EXPECT_EQ(text(tags, "IFD0:Software"), "Tessary " TESSARY_VERSION);
        EXPECT_EQ(number(tags, "ExifIFD:CompositeImage"), 2);
        EXPECT_EQ(text(tags, "ExifIFD:CompositeImageCount"), "2 2");
        // 3/250 s in total, longest 1/125 s, shortest 1/250 s, one sequence of two.
        EXPECT_EQ(text(tags, "ExifIFD:CompositeImageExposureTimes"),
                  "0.012 0.012 0.012 0.008 0.008 0.004 0.004 1 2 0.008 0.004");
        EXPECT_EQ(number(tags, "ExifIFD:ColorSpace"), c.format == OutputFormat::jpeg ? 1 : 65535);

        // Nothing of the source's previews, develop settings or identity.
        for (const char* absent :
             {"IFD1:ThumbnailImage", "IFD1:ThumbnailOffset", "ExifIFD:ImageUniqueID",
              "XMP-crs:Exposure2012", "XMP-xmpMM:DocumentID"})
            EXPECT_FALSE(tags.contains(absent)) << absent;

        // The encoder's pixels, profile and layout.
        EXPECT_EQ(largestPixelDifference(saved, plain), 0.0);
        const std::string profile = iccOf(saved);
        EXPECT_EQ(profile, iccOf(plain));
        EXPECT_FALSE(profile.empty());
        if (c.format == OutputFormat::tiff) {
            const Tags plainTags = tagsOf(plain);
            for (const char* key : {"IFD0:BitsPerSample", "IFD0:Compression", "IFD0:XResolution",
                                    "IFD0:ResolutionUnit", "IFD0:SamplesPerPixel"})
                EXPECT_EQ(text(tags, key), text(plainTags, key)) << key;
        }
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

// exiftool's verdict on the file ("OK", or how many warnings) and its warnings, one a line.
std::string validationOf(const fs::path& file) {
    return runProgram({"exiftool", "-validate", "-warning", "-a", "-s3", file.string()}).out;
}

// Every format carries the same capture facts, and only EXIF its format allows: no tags of a
// JPEG's compressed data in a TIFF or DNG, a GPS block with its version.
TEST_F(MetadataTest, EveryFormatCarriesTheSameValidExif) {
    const fs::path source = cameraPhoto("IMG_0001.jpg", "1/125");
    // As some phones write it: GPS without its version; and a JPEG's own tags.
    exiftoolWrite(source, {"-GPSVersionID=", "-ComponentsConfiguration=1 2 3 0",
                           "-CompressedBitsPerPixel=4"});
    {
        // As phones also write it: the processing method as plain ASCII, not EXIF's coded text.
        auto image = Exiv2::ImageFactory::open(source.string());
        image->readMetadata();
        Exiv2::AsciiValue method("WLAN");
        image->exifData().add(Exiv2::ExifKey("Exif.GPSInfo.GPSProcessingMethod"), &method);
        image->writeMetadata();
    }
    const Tags before = tagsOf(source);
    ASSERT_FALSE(before.contains("GPS:GPSVersionID"));
    ASSERT_NE(validationOf(source).find("GPSProcessingMethod"), std::string::npos);
    ASSERT_TRUE(before.contains("ExifIFD:ComponentsConfiguration"));
    ASSERT_NE(validationOf(source).find("GPSVersionID"), std::string::npos);
    const Metadata::CompositeSources sources{filesOf(source), {filesOf(source), filesOf(source)}};
    for (OutputFormat format : OutputFormats::allCases) {
        const std::string name = "out." + std::string(OutputFormats::fileExtension(format));
        SCOPED_TRACE(name);
        const fs::path saved = save(name, format, sources);
        const Tags tags = tagsOf(saved);
        EXPECT_EQ(text(tags, "IFD0:Make"), "Canon");
        EXPECT_EQ(text(tags, "IFD0:Model"), "Canon EOS R5");
        EXPECT_EQ(text(tags, "IFD0:Artist"), "Ana Lima");
        EXPECT_EQ(text(tags, "ExifIFD:DateTimeOriginal"), "2024:05:01 10:20:30");
        EXPECT_EQ(text(tags, "ExifIFD:LensModel"), "RF24-105mm F4 L IS USM");
        EXPECT_EQ(number(tags, "ExifIFD:ExposureTime"), 0.008);
        EXPECT_NEAR(number(tags, "GPS:GPSLatitude"), 38.7139, 1e-4);
        EXPECT_EQ(text(tags, "GPS:GPSLongitudeRef"), "W");
        EXPECT_EQ(text(tags, "GPS:GPSVersionID"), "2 3 0 0");
        EXPECT_EQ(text(tags, "GPS:GPSProcessingMethod"), "WLAN");
        EXPECT_EQ(text(tags, "ExifIFD:CompositeImageCount"), "2 2");
        EXPECT_EQ(number(tags, "IFD0:Orientation"), 1);
        const bool jpeg = format == OutputFormat::jpeg;
        EXPECT_EQ(tags.contains("ExifIFD:ComponentsConfiguration"), jpeg);
        EXPECT_EQ(tags.contains("ExifIFD:CompressedBitsPerPixel"), jpeg);
        EXPECT_FALSE(tags.contains("IFD1:ThumbnailImage"));
        const std::string warnings = validationOf(saved);
        EXPECT_EQ(warnings.find("not allowed"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("GPSVersionID"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("GPSProcessingMethod"), std::string::npos) << warnings;
        if (format == OutputFormat::dng) {
            EXPECT_EQ(warnings, "OK\n") << "the DNG's own layout must stay valid";
        }
    }
}

// A raw file in the TIFF/EP layout keeps its capture facts in IFD 0, pads its texts with zero
// bytes and points at a maker's directory there: the composite has them where EXIF says (the
// facts in the Exif directory, the texts ending at their end) and no pointer into itself.
TEST_F(MetadataTest, TiffEpCaptureFactsMoveIntoTheExifDirectory) {
    const fs::path source = folder() / "IMG_0001.jpg";
    writeImage(source);
    {
        auto image = Exiv2::ImageFactory::open(source.string());
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Eastman Kodak Company";
        Exiv2::AsciiValue model;
        const char padded[] = "DC50\0\0\0\0";
        model.read(reinterpret_cast<const Exiv2::byte*>(padded), sizeof padded, Exiv2::bigEndian);
        exif.add(Exiv2::ExifKey("Exif.Image.Model"), &model);
        exif["Exif.Image.ExposureTime"] = Exiv2::URational(1, 230);
        exif["Exif.Image.FNumber"] = Exiv2::URational(62, 10);
        exif["Exif.Image.SelfTimerMode"] = std::uint16_t(0);
        Exiv2::ULongValue kodakDirectory;
        kodakDirectory.value_ = {1234};
        exif.add(Exiv2::ExifKey(0x8290, "Image"), &kodakDirectory);
        image->writeMetadata();
    }
    const Tags before = tagsOf(source);
    ASSERT_TRUE(before.contains("IFD0:ExposureTime"));
    ASSERT_NE(validationOf(source).find("KodakIFD"), std::string::npos);
    const Metadata::CompositeSources sources{filesOf(source), {filesOf(source), filesOf(source)}};
    for (OutputFormat format : OutputFormats::allCases) {
        const std::string name = "out." + std::string(OutputFormats::fileExtension(format));
        SCOPED_TRACE(name);
        const fs::path saved = save(name, format, sources);
        const Tags tags = tagsOf(saved);
        EXPECT_NEAR(number(tags, "ExifIFD:ExposureTime"), 1.0 / 230, 1e-9);
        EXPECT_EQ(number(tags, "ExifIFD:FNumber"), 6.2);
        EXPECT_EQ(text(tags, "IFD0:Model"), "DC50");
        for (const char* absent : {"IFD0:ExposureTime", "IFD0:FNumber", "IFD0:SelfTimerMode"})
            EXPECT_FALSE(tags.contains(absent)) << absent;
        const std::string warnings = validationOf(saved);
        EXPECT_EQ(warnings.find("KodakIFD"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("Wrong IFD"), std::string::npos) << warnings;
    }
    // libtiff reads the TIFF's directories without a word, the padded text included.
    static std::string warnings;
    warnings.clear();
    const TIFFErrorHandler previous =
        TIFFSetWarningHandler([](const char*, const char* format, va_list arguments) {
            char line[512];
            std::vsnprintf(line, sizeof line, format, arguments);
            warnings += std::string(line) + "\n";
        });
    if (TIFF* tiff = TIFFOpen((folder() / "out.tif").c_str(), "r")) {
        toff_t exifOffset = 0;
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset));
        EXPECT_TRUE(TIFFReadEXIFDirectory(tiff, exifOffset));
        TIFFClose(tiff);
    } else {
        ADD_FAILURE() << "libtiff cannot open the TIFF";
    }
    TIFFSetWarningHandler(previous);
    EXPECT_EQ(warnings, "");
}

// The TIFF's directories are rewritten before its strips exist: once they are pointed at the
// strips, every pixel of a picture of many strips lies where it did in the plain file.
TEST_F(MetadataTest, RewrittenTiffOfManyStripsKeepsEveryPixel) {
    const fs::path source = cameraPhoto("strips.jpg", "1/125");
    const Composite::Image picture = OutputTest::makeComposite(1500, 200, [](int x, int y) {
        // The unsigned casts let the products wrap in a defined way; 1499 * 73856093 would
        // overflow a signed int. Green then varies irregularly between pixels and blue grows with
        // each row, so a strip in the wrong place changes the picture.
        const std::uint32_t hash = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u);
        return OutputTest::RGB{x / 1500.0f, float(hash % 1000) / 1000.0f, y / 200.0f};
    });
    const fs::path plain = save("plain-strips.tif", OutputFormat::tiff, std::nullopt, picture);
    const fs::path saved =
        save("strips.tif", OutputFormat::tiff,
             Metadata::CompositeSources{filesOf(source), {filesOf(source)}}, picture);
    EXPECT_TRUE(lastCarried);
    const Tags tags = tagsOf(saved);
    EXPECT_EQ(text(tags, "IFD0:Model"), "Canon EOS R5");
    // With fewer than 100 rows in a strip, 200 rows need at least three strips.
    EXPECT_LT(number(tags, "IFD0:RowsPerStrip"), 100);  // several strips
    EXPECT_EQ(largestPixelDifference(saved, plain), 0.0);
}

// One photo without a time is enough to drop the whole exposure record, since a total over the
// other two would be too short. The photo count and the capture date do not depend on it and stay.
TEST_F(MetadataTest, NoExposureRecordUnlessEveryVisiblePhotoHasAnExposureTime) {
    const fs::path timed = cameraPhoto("timed.jpg", "1/60");
    const fs::path untimed = folder() / "untimed.jpg";
    writeImage(untimed);
    // The photo has metadata but no exposure time, so it is the missing time that is tested and
    // not an unreadable source.
    exiftoolWrite(untimed, {"-Make=Canon"});
    const Metadata::CompositeSources sources{filesOf(timed),
                                             {filesOf(timed), filesOf(untimed), filesOf(timed)}};
    const Tags tags = tagsOf(save("out.jpg", OutputFormat::jpeg, sources));
    EXPECT_EQ(text(tags, "ExifIFD:CompositeImageCount"), "3 3");
    EXPECT_FALSE(tags.contains("ExifIFD:CompositeImageExposureTimes"));
    EXPECT_EQ(text(tags, "ExifIFD:DateTimeOriginal"), "2024:05:01 10:20:30");
}

// A source without metadata, one Exiv2 cannot read, or one that is gone: the file is saved
// exactly as encoded.
TEST_F(MetadataTest, UnusableSourceLeavesTheFileAsEncoded) {
    const fs::path bare = folder() / "bare.jpg";
    writeImage(bare);
    exiftoolWrite(bare, {"-all="});
    const fs::path garbage = folder() / "garbage.jpg";
    // The lengths are given because the pieces contain zero bytes, at which a plain C string would
    // end. The result starts like a JPEG with an EXIF block, but the block's content is nonsense.
    OutputTest::writeFile(garbage, std::string("\xff\xd8\xff\xe1\x00\x10", 6) + "Exif" +
                                       std::string("\0\0MM\0*", 6) + "not really");
    const fs::path plain = save("plain.tif", OutputFormat::tiff, std::nullopt);
    int n = 0;
    for (const fs::path& source : {bare, garbage, folder() / "missing.jpg"}) {
        SCOPED_TRACE(source.filename().string());
        const fs::path saved = save("out-" + std::to_string(n++) + ".tif", OutputFormat::tiff,
                                    Metadata::CompositeSources{filesOf(source), {filesOf(source)}});
        EXPECT_FALSE(lastCarried);
        // Both files encode the same composite in the same format, so they can be compared byte
        // for byte.
        EXPECT_EQ(OutputTest::readFile(saved), OutputTest::readFile(plain));
    }
}

// Tessary's own record of how the photos were combined, even from a source without metadata;
// nothing of it when the photos were neither aligned nor stacked in another mode.
TEST_F(MetadataTest, RecordsTheAlignmentAndTheModeInTessarysNamespace) {
    const fs::path bare = folder() / "bare.jpg";
    writeImage(bare);
    exiftoolWrite(bare, {"-all="});
    const Metadata::CompositeSources sources{filesOf(bare), {filesOf(bare), filesOf(bare)}};
    struct Case {
        StackMode mode;
        std::optional<Metadata::AlignmentRecord> aligned;
        const char* stackMode;  // the tags exiftool reads back, "" for none
        const char* alignedTag;
        const char* model;
        const char* alignedPhotos;
    };
    const Case cases[] = {
        {StackMode::mean, std::nullopt, "", "", "", ""},
        {StackMode::median, std::nullopt, "median", "", "", ""},
        {StackMode::mean, Metadata::AlignmentRecord{AlignmentModel::similarity, 1}, "", "True",
         "similarity", "1"},
        {StackMode::lighten, Metadata::AlignmentRecord{AlignmentModel::homography, 2}, "lighten",
         "True", "homography", "2"},
        {StackMode::focus, Metadata::AlignmentRecord{AlignmentModel::similarity, 2}, "focus",
         "True", "similarity", "2"},
        {StackMode::fuse, std::nullopt, "fuse", "", "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "out-" + std::to_string(n++) + ".tif";
        SCOPED_TRACE(name);
        EXPECT_EQ(Metadata::worthCarrying(OutputFormat::tiff, sources, {c.mode}, c.aligned),
                  c.mode != StackMode::mean || c.aligned);
        const Tags tags =
            tagsOf(save(name, OutputFormat::tiff, sources, composite(), {c.mode}, c.aligned));
        EXPECT_EQ(lastCarried, c.mode != StackMode::mean || c.aligned);
        EXPECT_EQ(text(tags, "XMP-tessary:StackMode"), c.stackMode);
        EXPECT_EQ(text(tags, "XMP-tessary:Aligned"), c.alignedTag);
        EXPECT_EQ(text(tags, "XMP-tessary:AlignmentModel"), c.model);
        EXPECT_EQ(text(tags, "XMP-tessary:AlignedPhotos"), c.alignedPhotos);
    }
}

// The HDR merge and "Match exposures" record each layer's exposure, in blend order.
TEST_F(MetadataTest, RecordsTheExposuresOfAnHdrMerge) {
    const fs::path bare = folder() / "bare.jpg";
    writeImage(bare);
    exiftoolWrite(bare, {"-all="});
    const Metadata::CompositeSources sources{filesOf(bare), {filesOf(bare), filesOf(bare)}};
    StackSettings hdr{StackMode::hdr};
    hdr.gains = {1, 4, 0.25};
    StackSettings matched{StackMode::median};
    matched.matchExposure = true;
    matched.gains = {0.5, 1};
    const Tags merged = tagsOf(save("hdr.tif", OutputFormat::tiff, sources, composite(), hdr));
    EXPECT_EQ(text(merged, "XMP-tessary:StackMode"), "hdr");
    EXPECT_EQ(text(merged, "XMP-tessary:Exposures"), "0.00, -2.00, 2.00");
    EXPECT_EQ(text(merged, "XMP-tessary:MatchExposure"), "");
    const Tags median =
        tagsOf(save("matched.tif", OutputFormat::tiff, sources, composite(), matched));
    EXPECT_EQ(text(median, "XMP-tessary:MatchExposure"), "True");
    EXPECT_EQ(text(median, "XMP-tessary:Exposures"), "1.00, 0.00");
    // A focus stack takes the photos as they are, whatever the checkbox says.
    StackSettings focus = matched;
    focus.mode = StackMode::focus;
    const Tags focused = tagsOf(save("focus.tif", OutputFormat::tiff, sources, composite(), focus));
    EXPECT_EQ(text(focused, "XMP-tessary:MatchExposure"), "");
    EXPECT_EQ(text(focused, "XMP-tessary:Exposures"), "");
    // The DNG, the host's file of a merge, carries the same packet in IFD 0.
    const Tags dng = tagsOf(save("hdr.dng", OutputFormat::dng, sources, composite(), hdr));
    EXPECT_EQ(text(dng, "XMP-tessary:StackMode"), "hdr");
    EXPECT_EQ(text(dng, "XMP-tessary:Exposures"), "0.00, -2.00, 2.00");
    EXPECT_EQ(text(dng, "XMP-xmp:CreatorTool"), "Tessary");
    const Tags plain = tagsOf(save("mean.dng", OutputFormat::dng, sources, composite()));
    EXPECT_EQ(text(plain, "XMP-xmp:CreatorTool"), "") << "a bare photo's mean records nothing";
    // A plain mean's DNG has the directories it always had, whatever XMP the photo carries.
    const fs::path described = folder() / "described.jpg";
    writeImage(described);
    exiftoolWrite(described, {"-XMP-dc:Subject=harbour"});
    const Metadata::CompositeSources withXmp{filesOf(described),
                                             {filesOf(described), filesOf(described)}};
    const Tags mean = tagsOf(save("described.dng", OutputFormat::dng, withXmp, composite()));
    EXPECT_EQ(text(mean, "XMP-dc:Subject"), "");
    const Tags stacked = tagsOf(save("described-median.dng", OutputFormat::dng, withXmp,
                                     composite(), StackSettings{StackMode::median}));
    EXPECT_EQ(text(stacked, "XMP-dc:Subject"), "harbour");
    EXPECT_EQ(text(stacked, "XMP-tessary:StackMode"), "median");
}

// An exported copy without metadata borrows it from the photo's original.
TEST_F(MetadataTest, FallsBackToTheOriginalWhenTheDecodedCopyHasNone) {
    const fs::path original = cameraPhoto("IMG_0042.jpg", "1/20");
    const fs::path exported = folder() / "export.jpg";
    writeImage(exported);
    exiftoolWrite(exported, {"-all="});
    // The decoded copy comes first and the original second; only the original has tags to give.
    const Metadata::PhotoFiles photo{exported, original};
    const Tags tags = tagsOf(
        save("out.tif", OutputFormat::tiff, Metadata::CompositeSources{photo, {photo, photo}}));
    EXPECT_EQ(text(tags, "IFD0:Model"), "Canon EOS R5");
    // The same photo is used twice at 1/20 s, so the total is 0.1 and the longest and shortest
    // times are both 0.05.
    EXPECT_EQ(text(tags, "ExifIFD:CompositeImageExposureTimes"),
              "0.1 0.1 0.1 0.05 0.05 0.05 0.05 1 2 0.05 0.05");
}

// A maker note may hold previews of the source and data that is only true of the capture.
TEST_F(MetadataTest, MakerNoteStaysBehind) {
    const fs::path source = folder() / "noted.jpg";
    writeImage(source);
    exiftoolWrite(source, {"-Make=Tessary Test Camera", "-Model=Test"});
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.string());
        image->readMetadata();
        // This is a copy, so the changed tags have to be handed back with setExifData before
        // writeMetadata can store them.
        Exiv2::ExifData exif = image->exifData();
        const std::string note = "MAKER-NOTE-PREVIEW-OF-THE-SOURCE";
        Exiv2::DataValue value(reinterpret_cast<const Exiv2::byte*>(note.data()), long(note.size()),
                               Exiv2::invalidByteOrder, Exiv2::undefined);
        exif["Exif.Photo.MakerNote"] = value;
        image->setExifData(exif);
        image->writeMetadata();
    }
    // Without this check the test would also pass if the note had never reached the source.
    ASSERT_NE(OutputTest::readFile(source).find("MAKER-NOTE-PREVIEW"), std::string::npos);
    for (OutputFormat format : {OutputFormat::tiff, OutputFormat::jpeg}) {
        const fs::path saved = save(format == OutputFormat::tiff ? "out.tif" : "out.jpg", format,
                                    Metadata::CompositeSources{filesOf(source), {filesOf(source)}});
        EXPECT_TRUE(lastCarried);
        // The model shows that metadata did travel, so the note's absence is not the result of
        // carrying nothing.
        EXPECT_EQ(text(tagsOf(saved), "IFD0:Model"), "Test");
        // Searches the raw bytes, which also finds a note left in the file without a tag that
        // points to it.
        EXPECT_EQ(OutputTest::readFile(saved).find("MAKER-NOTE-PREVIEW"), std::string::npos);
    }
}

// A camera DNG as the source: its raw-file tags must not turn the TIFF into a broken DNG.
TEST_F(MetadataTest, DngSourceLeavesAPlainTiff) {
    const fs::path dng = TestSupport::testDataFile("colorchart.dng");
    TESSARY_REQUIRE_TEST_FILE(dng);
    const fs::path plain = save("plain.tif", OutputFormat::tiff, std::nullopt);
    const fs::path saved = save("out.tif", OutputFormat::tiff,
                                Metadata::CompositeSources{filesOf(dng), {filesOf(dng)}});
    EXPECT_TRUE(lastCarried);
    const Tags tags = tagsOf(saved);
    EXPECT_EQ(text(tags, "IFD0:Model"), "Canon EOS Kiss X4");
    EXPECT_FALSE(tags.contains("IFD0:ModifyDate")) << "the DNG's is blank";
    // These tags describe raw data that the composite does not contain. SubIFDs holds file
    // offsets, which would point at unrelated bytes in the new file.
    for (const char* absent : {"IFD0:DNGVersion", "IFD0:UniqueCameraModel", "IFD0:SubIFDs",
                               "IFD0:ColorMatrix1", "SubIFD:ImageWidth"})
        EXPECT_FALSE(tags.contains(absent)) << absent;
    EXPECT_EQ(number(tags, "IFD0:ImageWidth"), 40);
    EXPECT_EQ(largestPixelDifference(saved, plain), 0.0);
    EXPECT_EQ(iccOf(saved), iccOf(plain));
}

TEST_F(MetadataTest, DngOutputIsNeverTouched) {
    const fs::path source = cameraPhoto("IMG_0001.jpg", "1/125");
    const fs::path dng = save("out.dng", OutputFormat::dng, std::nullopt);
    const std::string written = OutputTest::readFile(dng);
    std::vector<std::uint8_t> bytes(written.begin(), written.end());
    const Metadata::CompositeSources sources{filesOf(source), {filesOf(source)}};
    // The source has full metadata, so the refusal can only come from the output format.
    EXPECT_FALSE(Metadata::worthCarrying(OutputFormat::dng, sources));
    EXPECT_FALSE(Metadata::carry(bytes, OutputFormat::dng, sources));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole files.
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == written);
}

TEST(MetadataSources, DescribedPhotoIsTheReferenceElsePhotoZeroAndVisibleMeansWeighted) {
    Manifest manifest;
    // Photo i is decoded from /export/i.tif and has /photos/i.CR3 as its original, so a path alone
    // tells which photo was picked.
    for (int i = 0; i < 4; ++i)
        manifest.inputs.push_back({"/export/" + std::to_string(i) + ".tif",
                                   std::to_string(i),
                                   "/photos/" + std::to_string(i) + ".CR3",
                                   {}});
    const auto decodedOf = [](const std::vector<Metadata::PhotoFiles>& photos) {
        std::string names;
        for (const auto& photo : photos) names += photo.decoded.stem().string();
        return names;
    };
    // Weights belong to places in the order, not to photo numbers: 100 goes to photo 2, 80 to
    // photo 0, 0 to photo 3 and 70 to photo 1. Photo 3 drops out and the rest keep their order,
    // giving "201". Without a reference photo 0 is described, although photo 2 comes first.
    const Metadata::CompositeSources plain =
        Metadata::sourcesOf(manifest, std::nullopt, {2, 0, 3, 1}, {100, 80, 0, 70});
    EXPECT_EQ(plain.described.decoded, "/export/0.tif");
    EXPECT_EQ(plain.described.original, "/photos/0.CR3");
    EXPECT_EQ(decodedOf(plain.visible), "201");

    // The reference is described even though its own weight is 0 and it is missing from the
    // visible photos.
    const Metadata::CompositeSources referenced =
        Metadata::sourcesOf(manifest, 3, {0, 1, 2, 3}, {100, 0, 5, 0});
    EXPECT_EQ(referenced.described.original, "/photos/3.CR3");
    EXPECT_EQ(decodedOf(referenced.visible), "02");
}

}  // namespace
