// SPDX-License-Identifier: GPL-3.0-or-later
#include "fault_fixtures.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "../output/output_test_support.h"
#include "engine/blend/blend.h"
#include "engine/platform/color_space.h"
#include "job/tessary_error.h"

namespace Reliability {

// Builds a small save job on disk, runs saves in it and compares the disk and the error text with
// what a failed save must leave. SetUp lays out the folders and replaces the engine's render step
// with one that hands back the fixture's own composite. A test takes a Tree with snapshotOf,
// builds a SaveSnapshot with snapshot, passes it to run and hands the Outcome and the Tree to the
// expect methods. The Tree must be taken before the save, since expectUntouched compares the disk
// against it.
Tree snapshotOf(const fs::path& folder) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) tree[entry.path()] = readFile(entry.path());
    return tree;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeClaimingTIFF(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // One strip spans the whole height, so the directory needs a single offset and byte count and
    // the file stays tiny whatever height it claims.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    char data[16] = {};
    // Written raw, past the deflate encoder: 16 zero bytes stand where 200000 x 200000 RGB would
    // need 120 GB decoded.
    TIFFWriteRawStrip(tiff, 0, data, sizeof data);
    TIFFClose(tiff);
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<fs::path> temporaryFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    // Searches subfolders too, so a file left beside the receipt or the photos is found as well as
    // one in the output folder.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".tessary-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

Composite::Image noiseComposite(int width, int height, unsigned seed) {
    auto bitmap = Composite::Bitmap::tryCreate(width, height, Composite::PixelFormat::rgbaFloat,
                                               Composite::linearSRGB());
    if (!bitmap) throw std::runtime_error("fixture too large");
    // The same seed gives the same pixels, which lets two saves of equal composites be compared.
    // The + 1 keeps seed 0 from starting at state 0.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* px = reinterpret_cast<float*>(bitmap->row(y));
        for (int x = 0; x < width; ++x, px += 4) {
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;  // a linear congruential generator
                // The top 24 bits fit a float exactly, so values run from 0 to 16777215/16777216
                // and never reach 1.
                px[c] = float(state >> 8) / float(1 << 24);
            }
            px[3] = 1.0f;
        }
    }
    return Composite::Image(std::move(*bitmap));
}

std::string causeOf(int error) {
    return std::generic_category().message(error);
}

void SaveJob::SetUp() {
    m_scratch.emplace("reliability");
    m_root = m_scratch->path();
    // The folders come first because writeFile's stream does not create missing parents.
    for (const char* folder : {"photos", "export", "out", "handoff"})
        fs::create_directories(m_root / folder);
    writeFile(m_root / "photos" / "IMG_0042.CR3", "the first original");
    writeFile(m_root / "photos" / "IMG_0043.CR3", "the second original");
    writeFile(m_root / "export" / "IMG_0042.tif", "the first exported copy");
    writeFile(m_root / "export" / "IMG_0043.tif", "the second exported copy");
    // The suggested name is taken, so Save to Lightroom numbers it.
    writeFile(output() / "IMG_0042-Tessary.tif", "an earlier composite");
    writeFile(output() / "IMG_0042-Tessary.jpg", "an earlier composite");
    writeFile(output() / "IMG_0042-Tessary.dng", "an earlier composite");
    writeFile(output() / "notes.txt", "someone else's file");
    // Reads the composite member at the time of the call, so a test may assign another one after
    // SetUp. Sizes, weights and layer sources are ignored.
    engine.render = [this](Composite::Size, const std::vector<double>&,
                           const Composite::LayerSource&, const Composite::PhotoLayerSource&) {
        ++renders;
        return composite;
    };
}

FileSystem::Call SaveJob::publication() const {
    return OutputTest::publicationCall(output());
}

void SaveJob::TearDown() {
    m_scratch.reset();
}

SaveSnapshot SaveJob::snapshot(OutputFormat format, bool chooseUniqueName,
                               std::optional<fs::path> url) const {
    SaveSnapshot s;
    s.format = format;
    s.chooseUniqueName = chooseUniqueName;
    // Without a url the target is a name SetUp has already taken for tif, jpg and dng. A given url
    // moves only the file: the manifest's directory stays output().
    s.url =
        url ? *url
            : output() / ("IMG_0042-Tessary." + std::string(OutputFormats::fileExtension(format)));
    for (const char* stem : {"IMG_0042", "IMG_0043"})
        s.manifest.inputs.push_back({(m_root / "export" / (std::string(stem) + ".tif")).string(),
                                     std::string(stem) + ".CR3",
                                     (m_root / "photos" / (std::string(stem) + ".CR3")).string(),
                                     std::nullopt});
    s.manifest.receipt = receipt().string();
    s.manifest.directory = output().string();
    // Taken from the composite so the plan agrees with the pixels render returns: 96 x 64 by
    // default.
    s.plan.canvas = {double(composite.width()), double(composite.height())};
    s.plan.blendOrder = {0, 1};
    s.plan.layerWeights = {100, 80};
    return s;
}

Outcome SaveJob::run(const SaveSnapshot& snapshot) {
    try {
        // Exceptions derived from std::exception become an Outcome with no path and the text from
        // describe; anything else escapes to the test.
        return {runSaveJob(snapshot, engine, {}), ""};
    } catch (const std::exception& error) {
        return {std::nullopt, describe(error)};
    }
}

std::string SaveJob::cleanBytes(OutputFormat format) {
    const fs::path folder = m_root / "clean";
    fs::remove_all(folder);
    fs::create_directories(folder);
    SaveSnapshot s = snapshot(format, false, folder / "clean");
    // Leaves the job's own receipt as it was, so a reference save can't disturb what a test
    // compares.
    s.writeReceipt = false;
    const Outcome outcome = run(s);
    if (!outcome.published) throw std::runtime_error("clean save failed: " + outcome.message);
    // Reads the path the job reports, not the one asked for, and before the folder goes.
    std::string bytes = readFile(*outcome.published);
    fs::remove_all(folder);
    return bytes;
}

void SaveJob::expectUntouched(const Tree& before) const {
    for (const auto& [path, bytes] : before) {
        // A missing file ends the check here, while changed bytes are reported and the loop goes
        // on. Files added since the snapshot are not looked at.
        ASSERT_TRUE(fs::exists(path)) << path << " is gone";
        // Compared inside EXPECT_TRUE so a mismatch prints the path, not the whole contents of
        // both files.
        EXPECT_TRUE(readFile(path) == bytes) << path << " changed";
    }
}

void SaveJob::expectNoTemporaryFiles() const {
    for (const fs::path& left : temporaryFiles(m_root)) ADD_FAILURE() << left << " was left";
}

void SaveJob::expectCouldNotSave(const Outcome& outcome, const fs::path& folder,
                                 const std::string& cause) const {
    EXPECT_FALSE(outcome.published) << "a failure reported as a success";
    // The whole text must match: for ENOSPC, the folder's sentence, a blank line, then
    // causeOf(ENOSPC).
    EXPECT_EQ(outcome.message, "Could not save to " + folder.string() + ".\n\n" + cause);
}

}  // namespace Reliability
