// SPDX-License-Identifier: GPL-3.0-or-later
// tessary-compose end to end on small generated photos.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vips/vips8>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>

#include "editor_fixtures.h"
#include "engine/blend/blend.h"
#include "engine/edges/white_edge.h"
#include "engine/image/draw.h"
#include "engine/image/source.h"
#include "engine/stack/stack.h"

namespace {

namespace fs = std::filesystem;
using EditorTest::readFile;
using EditorTest::TemporaryFolder;

// The status is the tool's exit code, or -1 when the run did not end in a normal exit. Both
// streams are copied into the strings, so an earlier result stays valid after the next run
// overwrites the capture files.
struct Result {
    int status = -1;
    std::string out, err;
};

// Wraps text as one shell word in which nothing is expanded. A single quote cannot appear inside
// single quotes, so each one closes the word, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'. The photo names contain spaces, so an unquoted path would split into two arguments.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// The build folder comes from a compile-time macro. The file may be absent there, which is why
// both the job constructors and REQUIRE_TOOL test for it.
const fs::path tool = fs::path(TESSARY_BINARY_DIR) / "tessary-compose";

// A run that hangs is killed after two minutes and reported with status -1.
Result compose(const TemporaryFolder& folder, const std::vector<std::string>& arguments) {
    // Every argument is quoted separately, so callers pass plain strings and must not quote them
    // themselves. Only the redirections added below are left for the shell to interpret.
    std::string command = "timeout -s KILL 120 " + quoted(tool.string());
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    // The captures share the job's folder and are overwritten by each run. Their names must not
    // clash with the photos, the manifest or the receipt.
    const fs::path out = folder.path / "stdout.txt", err = folder.path / "stderr.txt";
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
    Result result;
    const int raw = std::system(command.c_str());
    // With the KILL signal a timed-out command yields 128 + 9 = 137, which is turned into -1 so
    // that it cannot be taken for an exit code of the tool. The exit code may only be read once
    // WIFEXITED has said that there is one.
    result.status = WIFEXITED(raw) && WEXITSTATUS(raw) != 128 + SIGKILL ? WEXITSTATUS(raw) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

// Three photos (the middle one with white margins, the last twice as large) and a manifest.
struct ComposeJob {
    // Without the tool the constructor writes nothing and leaves photos and manifest empty, so a
    // test has to call REQUIRE_TOOL before it relies on a job.
    ComposeJob() {
        if (!fs::exists(tool)) return;
        // The output folder has to exist before the run, because the tool refuses a missing one
        // instead of creating it.
        fs::create_directories(folder.path / "out");
        // The first photo's 60 by 40 is the default canvas. The second matches it and the third
        // has to be scaled down, so a canvas taken from the wrong photo shows in the saved size.
        const int sizes[][2] = {{60, 40}, {60, 40}, {120, 80}};
        for (int i = 0; i < 3; ++i) {
            photos.push_back(folder.path / ("shot " + std::to_string(i) + ".tif"));
            // The last three arguments come to 0, 100, 200 for the first photo, 60, 100, 140 for
            // the second and 120, 100, 80 for the third, so no two photos are alike.
            EditorTest::writePhoto(photos.back(), sizes[i][0], sizes[i][1], i == 1 ? 6 : 0,
                                   60.0 * i, 100, 200 - 60.0 * i);
        }
        // This only names the receipt in the manifest. The file itself does not exist until a run
        // writes it, which lets tests take its absence as proof that a run was refused.
        writeManifest(folder.path / "receipt.txt");
    }
    // Rewrites the manifest with another receipt path.
    void writeManifest(const fs::path& receipt) {
        // Sets the manifest member and truncates any earlier job.json in one step. The stream is
        // closed when the method returns, so the text is on disk before a run reads it. Paths go
        // into the JSON unescaped and must not contain quotes or backslashes.
        std::ofstream json(manifest = folder.path / "job.json");
        json << "{\"inputs\": [";
        for (std::size_t i = 0; i < photos.size(); ++i)
            json << (i ? "," : "") << "{\"path\": \"" << photos[i].string() << "\", \"name\": \"P"
                 << i << "\", \"original\": \"" << originalOf(i).string() << "\"}";
        json << "], \"receipt\": \"" << receipt.string() << "\", \"directory\": \""
             << (folder.path / "out").string() << "\"}";
    }
    // An entry in originals replaces only the "original" value of that photo; its "path" still
    // points at the generated file. The first photo's original also supplies the stem of the saved
    // name.
    fs::path originalOf(std::size_t i) const {
        return originals.contains(i) ? originals.at(i) : photos[i];
    }
    TemporaryFolder folder;
    std::vector<fs::path> photos;
    // Changing this map has no effect on the tool until writeManifest is called again.
    std::map<std::size_t, fs::path> originals;  // where a photo's original differs from its path
    fs::path manifest;
};

// This is a macro because GTEST_SKIP returns from the function it stands in. Inside a helper
// function it would leave only the helper, and the test would carry on without the tool.
#define REQUIRE_TOOL() \
    if (!fs::exists(tool)) GTEST_SKIP() << "tessary-compose is not built at " << tool

TEST(Compose, SavesLikeSaveToLightroomWithTheReceipt) {
    REQUIRE_TOOL();
    ComposeJob job;
    const fs::path first = job.folder.path / "out" / "shot 0-Tessary.tif";
    // The same job runs twice into the same folder. The first composite still holds the plain name
    // on the second run, so that run must pick the name ending in -2 and leave the first file
    // alone.
    for (const fs::path& expected : {first, job.folder.path / "out" / "shot 0-Tessary-2.tif"}) {
        const Result result = compose(job.folder, {job.manifest.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expected.string() + "\n");
        // The receipt holds the bare path, whereas standard output ends it with a newline.
        EXPECT_EQ(readFile(job.folder.path / "receipt.txt"), expected.string());
        // The three lines are searched for as one string, so they must follow the manifest's order
        // with nothing printed between them.
        EXPECT_NE(result.err.find("Blending P0\u2026\nBlending P1\u2026\nBlending P2\u2026\n"),
                  std::string::npos)
            << result.err;
        // The file really written is named, numbered on the second run.
        EXPECT_NE(result.err.find("Saving " + expected.filename().string() + "\u2026"),
                  std::string::npos)
            << result.err;
    }
    // The canvas follows the first photo even though the last one is larger, and the default TIFF
    // has 16 bits per channel.
    const vips::VImage saved = vips::VImage::new_from_file(first.c_str());
    EXPECT_EQ(saved.width(), 60);
    EXPECT_EQ(saved.height(), 40);
    EXPECT_EQ(saved.format(), VIPS_FORMAT_USHORT);
}

TEST(Compose, JobOptionTakesAManifestOfAnyName) {
    REQUIRE_TOOL();
    ComposeJob job;
    const fs::path renamed = job.folder.path / "job.tessary";
    // After the rename job.manifest names a file that is gone, so the rest of the test has to use
    // the new path.
    fs::rename(job.manifest, renamed);
    const Result result = compose(job.folder, {"--job", renamed.string(), "--format", "jpeg"});
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path expected = job.folder.path / "out" / "shot 0-Tessary.jpg";
    EXPECT_EQ(result.out, expected.string() + "\n");
    EXPECT_EQ(readFile(job.folder.path / "receipt.txt"), expected.string());

    // A manifest and loose photos are two ways to state the same input, so giving both is refused
    // even though each would be valid alone.
    const Result both = compose(job.folder, {"--job", renamed.string(), job.photos[0].string()});
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.err.find("either --job FILE or photos"), std::string::npos) << both.err;
}

TEST(Compose, ReferenceSetsTheCanvasAndTheName) {
    REQUIRE_TOOL();
    ComposeJob job;
    // Photo indexes count from 0, so --reference 2 names the third photo, the only one of 120 by
    // 80. Both the canvas size and the stem "shot 2" must therefore come from it rather than from
    // the first photo.
    const Result result =
        compose(job.folder, {job.manifest.string(), "--format", "jpeg", "--white-edges",
                             "reference", "--reference", "2", "--opacity", "0=50"});
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path expected = job.folder.path / "out" / "shot 2-Tessary.jpg";
    EXPECT_EQ(result.out, expected.string() + "\n");
    const vips::VImage saved = vips::VImage::new_from_file(expected.c_str());
    EXPECT_EQ(saved.width(), 120);
    EXPECT_EQ(saved.height(), 80);
    // Without --reference-in-blend the reference only fills white edges, so no blending line may
    // name it.
    EXPECT_EQ(result.err.find("Blending P2"), std::string::npos)
        << "a gaps-only reference is not blended";
}

// Photos for alignment: "scene" and "moved" (the same blurred noise, shifted by a few pixels),
// "other" (noise of another scene) and "grey", flat, with nothing to measure. Writes a manifest of
// the names given, in order.
struct AlignJob {
    // The names serve three purposes: they choose the files, label the photos in the tool's
    // messages and fix their order. Each must be one of the four written here, because the
    // manifest is built from them without a check.
    explicit AlignJob(const std::vector<std::string>& names) {
        if (!fs::exists(tool)) return;
        using vips::VImage;
        // Mean 128: blurred, the noise keeps detail everywhere and no pixel clips.
        const VImage noise =
            VImage::gaussnoise(520, 360, VImage::option()->set("sigma", 60.0)).gaussblur(2.0);
        // The single noise band is repeated three times to make a grey picture, then reduced to 8
        // bits and tagged as sRGB so that it is stored as an ordinary photo.
        const VImage rgb =
            noise.bandjoin({noise, noise})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        // Both crops come from one 520 by 360 field, large enough for the shifted one: 12 + 480 =
        // 492 and 7 + 320 = 327. A detail at (100, 100) in "scene" therefore lies at (88, 93) in
        // "moved".
        rgb.crop(0, 0, 480, 320).tiffsave((folder.path / "scene.tif").c_str());
        rgb.crop(12, 7, 480, 320).tiffsave((folder.path / "moved.tif").c_str());
        // Detail everywhere, but of another scene.
        const VImage other =
            VImage::gaussnoise(480, 320, VImage::option()->set("sigma", 60.0)).gaussblur(2.0);
        other.bandjoin({other, other})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .tiffsave((folder.path / "other.tif").c_str());
        // Black is 0 everywhere, so 0 * 1 + 128 gives every pixel the value 128, the mean of the
        // noise photos but without any detail.
        VImage::black(480, 320, VImage::option()->set("bands", 3))
            .linear(1.0, 128.0)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .tiffsave((folder.path / "grey.tif").c_str());
        std::ofstream json(manifest = folder.path / "job.json");
        // The paths are bare file names, which the tool resolves against the manifest's folder.
        // The composite and the receipt land in that same folder.
        json << "{\"inputs\": [";
        for (std::size_t i = 0; i < names.size(); ++i)
            json << (i ? "," : "") << "{\"path\": \"" << names[i] << ".tif\", \"name\": \""
                 << names[i] << "\", \"original\": \"" << names[i] << ".tif\"}";
        json << "], \"receipt\": \"receipt.txt\", \"directory\": \".\"}";
    }
    TemporaryFolder folder;
    fs::path manifest;
};

// Every photo is measured; what cannot be aligned is blended as it is, and standard error says
// which photos those are and why, or that the canvas photo itself has nothing to measure.
TEST(Compose, AlignSaysWhichPhotosItCouldNotAlignAndWhy) {
    REQUIRE_TOOL();
    // The whole line is compared, its newline included, so the reason and what happens to the
    // photo are checked together.
    const std::string greyAlone =
        "Cannot align grey: it has too little detail to measure. It is blended as it is.\n";
    // Each text in said must occur in standard error and none in unsaid may. The unsaid texts
    // guard against blaming a photo that can be aligned, or blaming the canvas when only one photo
    // lacks detail.
    const struct {
        std::vector<std::string> photos;
        std::vector<std::string> options;
        std::vector<std::string> said, unsaid;
    } cases[] = {
        {{"scene", "moved", "grey"}, {"--align"}, {greyAlone}, {"Cannot align moved"}},
        {{"scene", "moved", "grey"}, {"--align", "homography"}, {greyAlone}, {"moved:"}},
        {{"grey", "moved", "scene"},
         {"--align"},
         {"Cannot align onto grey: it has too little detail to measure. The photos are blended "
          "as they are.\n"},
         {"Cannot align moved", "Cannot align scene"}},
        // The reference photo is the one aligned onto, with or without reference fill.
        {{"grey", "moved", "scene"},
         {"--reference", "2", "--align"},
         {greyAlone},
         {"Cannot align moved", "onto grey"}},
        {{"grey", "moved", "scene"},
         {"--reference", "2", "--white-edges", "reference", "--reference-in-blend", "--align"},
         {greyAlone},
         {"Cannot align moved", "onto grey"}},
        {{"scene", "other", "moved"},
         {"--align"},
         {"Cannot align other: too few of its details match scene. It is blended as it is.\n"},
         {"Cannot align moved"}},
        // A photo left out of the blend is not in the composite, aligned or not.
        {{"scene", "moved", "grey"}, {"--align", "--opacity", "2=0"}, {}, {"Cannot align"}},
    };
    for (const auto& c : cases) {
        AlignJob job(c.photos);
        std::vector<std::string> arguments = c.options;
        // The manifest goes last, so in several cases it directly follows a bare --align. Those
        // runs succeed only if the path is not taken for the alignment method.
        arguments.push_back(job.manifest.string());
        const Result result = compose(job.folder, arguments);
        SCOPED_TRACE(arguments.front() + " " + c.photos.front());
        ASSERT_EQ(result.status, 0) << result.err;
        for (const std::string& text : c.said)
            EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
        for (const std::string& text : c.unsaid)
            EXPECT_EQ(result.err.find(text), std::string::npos) << result.err;
        // With no complaint expected, find would return npos for it, the largest possible
        // position, and "Blending" could not come after that.
        if (c.said.empty()) continue;
        // The first occurrences are compared, which puts the complaints between measuring and
        // blending: the user learns of an unaligned photo before the rendering starts.
        EXPECT_LT(result.err.find("Aligning"), result.err.find("Cannot align")) << result.err;
        EXPECT_GT(result.err.find("Blending"), result.err.find("Cannot align")) << result.err;
    }
}

TEST(Compose, PhotosWithoutAManifestNeedOutAndReplaceOnlyWhenAsked) {
    REQUIRE_TOOL();
    ComposeJob job;
    const std::string out = (job.folder.path / "plain.jpg").string();
    const std::string a = job.photos[0].string(), b = job.photos[1].string();
    // Loose photos bring no output folder with them, so without --out the tool has nowhere to save
    // and exits with 1.
    EXPECT_EQ(compose(job.folder, {a, b}).status, 1);

    Result result = compose(job.folder, {"--format", "jpeg", "--out", out, a, b});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, out + "\n");
    // The receipt path is known only from a manifest, so a run on loose photos leaves none, even
    // with a manifest lying in the same folder.
    EXPECT_FALSE(fs::exists(job.folder.path / "receipt.txt"));

    // The identical command now finds its own earlier output and must stop, naming the option that
    // would allow the overwrite.
    result = compose(job.folder, {"--format", "jpeg", "--out", out, a, b});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("--replace"), std::string::npos) << result.err;
    result = compose(job.folder, {"--format", "jpeg", "--out", out, "--replace", a, b});
    EXPECT_EQ(result.status, 0) << result.err;

    // The later --out overrides x.tif and points at the first input photo. --replace permits
    // overwriting an ordinary file, but not one of the photos being blended.
    result = compose(
        job.folder, {"--out", (job.folder.path / "x.tif").string(), "--replace", a, "--out", a, b});
    EXPECT_EQ(result.status, 1);
    const std::string message = "Could not save to " + job.folder.path.string() +
                                ".\n\nChoose a new filename to protect the selected photos.\n";
    // The size is asserted first because the subtraction below is unsigned: with a shorter text it
    // would wrap to a huge position and substr would throw.
    ASSERT_GE(result.err.size(), message.size());
    EXPECT_EQ(result.err.substr(result.err.size() - message.size()), message) << result.err;
}

TEST(Compose, StackingModesSaveTheirPixelsAndRecordTheMode) {
    REQUIRE_TOOL();
    ComposeJob job;
    // Filled, every photo goes through its frame; unfilled, the two striped TIFFs of the
    // canvas's size are read by rows beside the larger one, which is resampled.
    for (const bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "filled" : "unfilled");
        // The two passes save under different names, so the second is not refused for want of
        // --replace.
        const fs::path out = job.folder.path / (filled ? "median.tif" : "median-unfilled.tif");
        const Result result =
            compose(job.folder, {job.manifest.string(), "--mode", "median", "--white-edges",
                                 filled ? "nearby" : "off", "--out", out.string()});
        ASSERT_EQ(result.status, 0) << result.err;

        // The same composite in memory: the photos fitted, filled and stacked, then as the TIFF
        // stores them.
        std::vector<Composite::Image> frames;
        for (const fs::path& photo : job.photos) {
            // Each photo is fitted to the 60 by 40 canvas before its edges are filled, the same
            // order that the tool's result is compared against.
            Composite::Image frame =
                Composite::fullImage({photo.string(), "P", photo.string(), std::nullopt}, {60, 40});
            frames.push_back(filled ? Composite::extendWhiteEdges(frame, nullptr) : frame);
        }
        // The stack asks for its frames by index through the callback, so frames must stay in the
        // order of the manifest and outlive this call.
        const Composite::Image stacked =
            Composite::renderStack({60, 40}, Composite::defaultWeights(3), {StackMode::median, 2.5},
                                   [&](int k) { return frames[std::size_t(k)]; });
        // The in-memory result is converted to 16 bits in Display P3, because only then can its
        // samples be compared with those of the file.
        const Composite::Image expected =
            Composite::converted(stacked, Composite::PixelFormat::rgbx16, Composite::displayP3());

        vips::VImage saved = vips::VImage::new_from_file(out.c_str());
        ASSERT_EQ(saved.width(), 60);
        ASSERT_EQ(saved.format(), VIPS_FORMAT_USHORT);
        std::size_t size = 0;
        // write_to_memory hands over a newly allocated buffer, which the caller has to release
        // with g_free.
        auto* pixels = static_cast<std::uint16_t*>(saved.write_to_memory(&size));
        int differing = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                for (int c = 0; c < 3; ++c) {
                    // The two layouts differ. The expected image has four samples per pixel and is
                    // reached through row(y), while the saved one is packed with three. For x = 2,
                    // y = 1 the saved pixel starts at (60 + 2) * 3 = 186 and the expected one at
                    // sample 8 of row 1.
                    const auto* p = reinterpret_cast<const std::uint16_t*>(expected.row(y)) + 4 * x;
                    // Mismatches are counted rather than checked one at a time, so a wrong image
                    // gives one failure instead of up to 60 * 40 * 3 = 7200. No tolerance is
                    // allowed.
                    differing += pixels[(y * 60 + x) * 3 + c] != p[c];
                }
        g_free(pixels);
        EXPECT_EQ(differing, 0);
        // The photos carry no metadata, yet the mode is recorded.
        ASSERT_TRUE(saved.get_typeof("xmp-data") != 0);
        std::size_t xmpSize = 0;
        // The blob belongs to the image, so it is copied into a string while saved is still alive.
        // The length is passed along because the data need not end in a zero byte.
        const void* xmp = saved.get_blob("xmp-data", &xmpSize);
        const std::string packet(static_cast<const char*>(xmp), xmpSize);
        EXPECT_NE(packet.find("tessary:StackMode=\"median\""), std::string::npos) << packet;
    }
}

// --match-exposure brings the photos to the exposure of the photo --reference names, the one
// they are aligned onto, whether or not it fills white edges.
TEST(Compose, MatchedExposuresAreRelativeToTheReferencePhoto) {
    REQUIRE_TOOL();
    ComposeJob job;
    for (const std::string fill : {"off", "reference"}) {
        // Reference 0 would prove nothing here: it is first in the job's order as well, so the
        // expected position would be 0 with either fill.
        for (std::size_t reference : {1u, 2u}) {
            SCOPED_TRACE(fill + " " + std::to_string(reference));
            const fs::path out = job.folder.path / "matched.tif";
            // All four runs save to the same path, and without --replace an existing file would be
            // refused.
            fs::remove(out);
            const Result result =
                compose(job.folder, {job.manifest.string(), "--match-exposure", "--white-edges",
                                     fill, "--reference", std::to_string(reference),
                                     "--reference-in-blend", "--out", out.string()});
            ASSERT_EQ(result.status, 0) << result.err;
            const vips::VImage saved = vips::VImage::new_from_file(out.c_str());
            std::size_t size = 0;
            const void* xmp = saved.get_blob("xmp-data", &size);
            const std::string packet(static_cast<const char*>(xmp), size);
            // Each layer's exposure in blend order, in which the reference comes first when it
            // fills the edges and where the job puts it otherwise.
            std::vector<std::string> exposures;
            // The opening tag is 8 characters long, so each value runs from at + 8 to the next
            // '<': <rdf:li>0.00</rdf:li> yields "0.00". Searching on from at + 1 moves past the
            // item just read.
            for (std::size_t at = packet.find("<rdf:li>"); at != std::string::npos;
                 at = packet.find("<rdf:li>", at + 1))
                exposures.push_back(packet.substr(at + 8, packet.find('<', at + 8) - at - 8));
            // One entry per photo, and no other list items in the packet. This also has to hold
            // before the indexing below.
            ASSERT_EQ(exposures.size(), 3u) << packet;
            // With fill "off" and reference 2 the unchanged photo is at index 2; with fill
            // "reference" it has moved to index 0.
            EXPECT_EQ(exposures[fill == "off" ? reference : 0], "0.00") << packet;
            // The photos differ in brightness, so the other two must have been adjusted. A second
            // "0.00" would mean that a photo was left unmatched.
            EXPECT_EQ(std::count(exposures.begin(), exposures.end(), "0.00"), 1) << packet;
        }
    }
}

// A host's manifest chooses the mode, which --mode overrides.
TEST(Compose, TheManifestsModeAppliesUnlessTheCommandLineGivesOne) {
    REQUIRE_TOOL();
    ComposeJob job;
    std::string text = readFile(job.manifest);
    // The last closing brace is the one of the whole object, since every input has a brace of its
    // own. Inserting before it makes "mode" a top-level key beside "receipt" and "directory".
    text.insert(text.rfind('}'), ", \"mode\": \"lighten\"");
    std::ofstream(job.manifest, std::ios::trunc) << text;
    // Returns the value between the quotes after the key, so tessary:StackMode="darken" gives
    // "darken". A packet without the key gives an empty string, which matches neither expected
    // mode.
    const auto recordedMode = [](const fs::path& file) {
        vips::VImage saved = vips::VImage::new_from_file(file.c_str());
        std::size_t size = 0;
        const void* xmp = saved.get_blob("xmp-data", &size);
        const std::string packet(static_cast<const char*>(xmp), size);
        const std::string key = "tessary:StackMode=\"";
        const std::size_t at = packet.find(key);
        if (at == std::string::npos) return std::string();
        return packet.substr(at + key.size(), packet.find('"', at + key.size()) - at - key.size());
    };
    const struct {
        std::vector<std::string> options;
        std::string mode;
    } cases[] = {{{}, "lighten"}, {{"--mode", "darken"}, "darken"}};
    // The manifest keeps "lighten" for both runs, so the second passes only if the command line
    // wins. Naming each output after its mode keeps the runs from colliding.
    for (const auto& c : cases) {
        const fs::path out = job.folder.path / (c.mode + ".tif");
        std::vector<std::string> arguments{job.manifest.string(), "--out", out.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Result result = compose(job.folder, arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(recordedMode(out), c.mode);
    }
}

TEST(Compose, RefusesBadRequestsBeforeAnyWork) {
    REQUIRE_TOOL();
    ComposeJob job;
    const std::string manifest = job.manifest.string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Valid indexes are 0 to 2 here, so 3 and 5 are out of range. In the second row about
    // opacities photo 0 keeps its full weight but serves only as the gap-filling reference, so
    // setting 1 and 2 to zero still leaves nothing to blend.
    const Case cases[] = {
        {{manifest, "--reference", "3", "--white-edges", "reference"}, "--reference 3 is not"},
        {{manifest, "--opacity", "5=10"}, "--opacity 5 is not"},
        {{manifest, "--opacity", "1=101"}, "percentage from 0 to 100"},
        {{manifest, "--opacity", "1=-1"}, "percentage from 0 to 100"},
        {{manifest, "--white-edges", "reference"}, "needs --reference"},
        {{manifest, "--opacity", "0=0", "--opacity", "1=0", "--opacity", "2=0"},
         "Set at least one opacity above 0%."},
        {{manifest, "--white-edges", "reference", "--reference", "0", "--opacity", "1=0",
          "--opacity", "2=0"},
         "Set at least one opacity above 0%."},
        {{manifest, "--format", "png"}, "--format is tiff, dng or jpeg"},
        {{manifest, "--bogus"}, "Unknown option --bogus"},
        {{manifest, "--mode", "max"},
         "--mode is mean, median, clipped, lighten, darken, focus, fuse or hdr"},
        {{manifest, "--kappa", "0.5"}, "--kappa needs a number from 1 to 10"},
        {{manifest, "--kappa", "3"}, "--kappa needs --mode clipped."},
        {{manifest, "--mode", "median", "--kappa", "3"}, "--kappa needs --mode clipped."},
        {{manifest, "--mode", "fuse", "--match-exposure"},
         "--match-exposure does not go with --mode fuse."},
        {{manifest, "--align", "affine"}, "--align is similarity or homography, not \"affine\"."},
        {{job.photos[0].string(), "--out", "x.tif"}, "Tessary needs at least two photos."},
    };
    for (const Case& c : cases) {
        const Result result = compose(job.folder, c.arguments);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Checked once after all the cases, which is enough because nothing in the loop clears the
    // folder: a file left by any of them would still be there.
    EXPECT_TRUE(fs::is_empty(job.folder.path / "out"));
    EXPECT_FALSE(fs::exists(job.folder.path / "receipt.txt"));
}

// Ends with: the last line compose printed is message.
::testing::AssertionResult endsWith(const std::string& text, const std::string& message) {
    // The length is compared first so that the unsigned subtraction cannot wrap. On failure both
    // texts are printed, which a plain true or false would not do.
    if (text.size() >= message.size() && text.substr(text.size() - message.size()) == message)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << text << "\" does not end with \"" << message << "\"";
}

TEST(Compose, PhotosThatAreNotRegularFilesAreRefusedAtOnce) {
    REQUIRE_TOOL();
    ComposeJob job;
    const fs::path pipe = job.folder.path / "pipe.jpg", folder = job.folder.path / "folder.tif";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder);
    const std::string out = (job.folder.path / "o.tif").string();
    // Each of these would trap a tool that simply opened and read it: a FIFO without a writer
    // blocks on opening, /dev/zero has no end, and a folder has no bytes to read. The type
    // therefore has to be checked before any reading.
    for (const fs::path& photo : {pipe, fs::path("/dev/zero"), folder}) {
        const Result result = compose(job.folder, {"--out", out, job.photos[0].string(), photo});
        EXPECT_EQ(result.status, 1) << photo << " (-1: still reading after two minutes)";
        EXPECT_TRUE(endsWith(
            result.err, "Cannot read " + photo.filename().string() + ".\n\nNot a regular file\n"));
        EXPECT_FALSE(fs::exists(out));
    }
    // An original is only read for its metadata: one that is a FIFO is skipped, not waited on.
    job.originals[1] = pipe;
    // The change to originals reaches the tool only through a new manifest. The photo's own path
    // remains a regular file, so the job can still be blended.
    job.writeManifest(job.folder.path / "receipt.txt");
    const Result result = compose(job.folder, {job.manifest.string()});
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST(Compose, ReceiptThatWouldReplaceAPhotoOrTheCompositeIsRefused) {
    REQUIRE_TOOL();
    ComposeJob job;
    const std::string photo = readFile(job.photos[1]);
    const fs::path link = job.folder.path / "link.txt";
    // A hard link is a second name for the same file, so comparing paths would not reveal that
    // this receipt is the third photo. The file's identity has to be compared.
    fs::create_hard_link(job.photos[2], link);
    const std::pair<fs::path, std::string> refused[] = {
        {job.photos[1], " is one of the job\u2019s photos.\n"},
        {link, " is one of the job\u2019s photos.\n"},
        {job.folder.path / "out", " is a folder.\n"},
    };
    for (const auto& [receipt, reason] : refused) {
        job.writeManifest(receipt);
        const Result result = compose(job.folder, {job.manifest.string()});
        EXPECT_EQ(result.status, 1) << receipt;
        // Standard error is compared as a whole, so the refusal must be the only thing printed and
        // must come before any progress line.
        EXPECT_EQ(result.err, "The receipt file " + receipt.string() + reason);
        EXPECT_TRUE(fs::is_empty(job.folder.path / "out"));
    }
    EXPECT_EQ(readFile(job.photos[1]), photo);

    // Saved at the receipt itself: refused before rendering, the receipt kept.
    const fs::path receipt = job.folder.path / "receipt.txt";
    job.writeManifest(receipt);
    { std::ofstream(receipt) << "earlier"; }
    // --replace rules out the ordinary refusal for an existing file, leaving the clash with the
    // receipt as the only reason to stop.
    Result result =
        compose(job.folder, {job.manifest.string(), "--out", receipt.string(), "--replace"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(endsWith(result.err, "Could not save to " + job.folder.path.string() +
                                         ".\n\nChoose a new filename: this is the job\u2019s "
                                         "receipt file.\n"));
    EXPECT_EQ(result.err.find("Blending"), std::string::npos) << "refused after rendering";
    EXPECT_EQ(readFile(receipt), "earlier");

    // A receipt at the free name the composite is published under leaves the composite intact.
    const fs::path published = job.folder.path / "out" / "shot 0-Tessary.tif";
    // Nothing exists at this path when the job starts, so the clash appears only once the
    // composite has taken the name. The receipt must then fail rather than overwrite it, and the
    // run exits with 1 although the composite was saved.
    job.writeManifest(published);
    result = compose(job.folder, {job.manifest.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(endsWith(result.err, "The composite was saved to " + published.string() +
                                         ". Lightroom could not receive its path. Import the "
                                         "file manually.\n"));
    // The file still opens as an image of the canvas width, which it would not if the receipt's
    // text had replaced it.
    EXPECT_EQ(vips::VImage::new_from_file(published.c_str()).width(), 60);
}

// A manifest written by hand, for the cases the generated one cannot show.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(Compose, RelativeManifestPathsAreTakenFromTheManifestsFolder) {
    REQUIRE_TOOL();
    ComposeJob job;
    // The tool runs in the build folder; every path here is relative to the job's folder.
    writeText(job.manifest, R"({"inputs": [
        {"path": "shot 0.tif", "name": "P0", "original": "shot 0.tif"},
        {"path": "./shot 1.tif", "name": "P1", "original": "shot 1.tif"}],
        "receipt": "receipt.txt", "directory": "out"})");
    // The child process inherits the working folder of the tests, so paths resolved against it
    // instead of the manifest's folder would not find the photos.
    const Result result = compose(job.folder, {job.manifest.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path expected = job.folder.path / "out" / "shot 0-Tessary.tif";
    EXPECT_EQ(result.out, expected.string() + "\n");
    EXPECT_EQ(readFile(job.folder.path / "receipt.txt"), expected.string());
    EXPECT_FALSE(fs::exists(fs::current_path() / "shot 0-Tessary.tif"));
}

// A 250-character original name would give a name past the file system's limit ("File name
// too long"): its stem is cut so that the name, numbered too, fits.
TEST(Compose, AVeryLongOriginalNameIsCutToFit) {
    REQUIRE_TOOL();
    ComposeJob job;
    // The name is 250 + 4 = 254 characters, within the usual limit of 255, but 250 plus the 12 of
    // "-Tessary.tif" makes 262 and the numbered ending makes 264. No such file is created; the job
    // must succeed with an original that is missing.
    job.originals[0] = job.folder.path / (std::string(250, 'L') + ".CR3");
    job.writeManifest(job.folder.path / "receipt.txt");
    for (const char* ending : {"-Tessary.tif", "-Tessary-2.tif"}) {
        const Result result = compose(job.folder, {job.manifest.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        // Standard output ends in a newline, which is cut off to get the path. The exact length of
        // the stem is left open: only its start and the complete ending are checked.
        const fs::path saved = fs::path(result.out.substr(0, result.out.size() - 1));
        EXPECT_TRUE(fs::exists(saved)) << result.out;
        EXPECT_TRUE(saved.filename().string().ends_with(ending)) << saved;
        EXPECT_EQ(saved.filename().string().rfind("LLLL", 0), 0u) << saved;
    }
}

TEST(Compose, ASavedPathThatCannotBePrintedFailsTheRun) {
    REQUIRE_TOOL();
    ComposeJob job;
    const fs::path err = job.folder.path / "stderr.txt";
    // The command is built by hand because compose sends standard output to a file. Every write to
    // /dev/full fails as if the disk were full, while standard error is still captured.
    const std::string command = quoted(tool.string()) + " " + quoted(job.manifest.string()) +
                                " >/dev/full 2>" + quoted(err.string());
    const int raw = std::system(command.c_str());
    // The failure comes after the save, so the exit code is the only sign to a calling program
    // that it did not get the path. The message names the file so that the finished composite can
    // still be found.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    const fs::path saved = job.folder.path / "out" / "shot 0-Tessary.tif";
    EXPECT_TRUE(endsWith(readFile(err), "The composite was saved to " + saved.string() +
                                            ", but its path could not be written to standard "
                                            "output.\n"));
    EXPECT_TRUE(fs::exists(saved));
}

// --kappa belongs to the mean without outliers, whether the command line or the job chose it.
TEST(Compose, KappaIsTakenWithTheManifestsClippedMode) {
    REQUIRE_TOOL();
    ComposeJob job;
    // The command line is the same for both modes and gives no --mode, so the differing outcome
    // can come only from the manifest.
    for (const char* mode : {"clipped", "median"}) {
        writeText(job.manifest, std::string(R"({"inputs": [
            {"path": "shot 0.tif", "name": "P0", "original": "shot 0.tif"},
            {"path": "shot 1.tif", "name": "P1", "original": "shot 1.tif"},
            {"path": "shot 2.tif", "name": "P2", "original": "shot 2.tif"}],
            "receipt": "receipt.txt", "directory": "out", "mode": ")") +
                                    mode + "\"}");
        const Result result = compose(job.folder, {job.manifest.string(), "--kappa", "3"});
        SCOPED_TRACE(mode);
        const bool clipped = std::string(mode) == "clipped";
        EXPECT_EQ(result.status, clipped ? 0 : 1) << result.err;
        // Both sides are truth values: the message must be absent for "clipped" and present for
        // "median". This ties the refusal to --kappa and not to some other error.
        EXPECT_EQ(result.err.find("--kappa needs --mode clipped.") == std::string::npos, clipped)
            << result.err;
    }
}

TEST(Compose, AnOutputFolderThatCannotBeWrittenIsRefusedBeforeRendering) {
    REQUIRE_TOOL();
    ComposeJob job;
    // An ordinary file stands where the output folder should be, so the path exists but cannot
    // hold a composite.
    writeText(job.folder.path / "a file", "x");
    struct Case {
        std::string directory;  // relative to the job's folder
        std::string reason;
    };
    const Case cases[] = {
        {"a file", "Not a directory"},
        {"missing", "No such file or directory"},
        {"", "The job manifest\u2019s /directory is empty."},
    };
    for (const Case& c : cases) {
        writeText(job.manifest, R"({"inputs": [
            {"path": "shot 0.tif", "name": "P0", "original": "shot 0.tif"},
            {"path": "shot 1.tif", "name": "P1", "original": "shot 1.tif"}],
            "receipt": "receipt.txt", "directory": ")" +
                                    c.directory + "\"}");
        const Result result = compose(job.folder, {job.manifest.string()});
        EXPECT_EQ(result.status, 1) << c.directory;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        // Checking the folder first spares the user a full render whose result could not be saved.
        EXPECT_EQ(result.err.find("Blending"), std::string::npos) << "refused after rendering";
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(job.folder.path / "receipt.txt"));
    }
}

TEST(Compose, HelpDocumentsEveryOption) {
    REQUIRE_TOOL();
    // A bare folder is enough, since help and version need no photos; it only holds the captured
    // output.
    TemporaryFolder folder;
    const Result result = compose(folder, {"--help"});
    EXPECT_EQ(result.status, 0);
    // The space after "--reference " matters: without it the text "--reference-in-blend" would
    // satisfy the search and the plain option could be missing from the help.
    for (const char* option :
         {"--job", "--format", "--white-edges", "--reference ", "--reference-in-blend", "--align",
          "--opacity", "--out", "--replace", "--help", "--version", "--mode", "--kappa", "clipped"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    const Result version = compose(folder, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so the version is the one given at build time and nothing else
    // is printed with it.
    EXPECT_EQ(version.out, std::string("tessary-compose ") + TESSARY_VERSION + "\n");
}

}  // namespace
