// SPDX-License-Identifier: GPL-3.0-or-later
// The same faults on real file systems: a 1 MiB tmpfs that fills up while encoding or while
// copying, and a folder that is read-only. Mounting needs root; without it these tests are
// skipped (the seam tests cover the same paths) except the read-only folder, which an
// ordinary user gets from its permissions.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <vips/vips8>

#include "editor/composite_plan.h"
#include "engine/image/draw.h"
#include "fault_fixtures.h"
#include "job/tessary_error.h"
#include "output/file_system.h"

namespace Reliability {
namespace {

using FileSystem::Call;

// A tmpfs of a fixed size at folder for the life of the object.
class SmallVolume {
  public:
    SmallVolume(const fs::path& folder, const std::string& size) : m_folder(folder) {
        fs::create_directories(folder);
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tessary-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_error = errno;
    }
    ~SmallVolume() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return m_mounted; }
    std::string whyNot() const {
        return "cannot mount a tmpfs here (" + std::string(std::strerror(m_error)) +
               "); run as root for the real-volume tests";
    }
    bool makeReadOnly() {
        return ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    fs::path m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

class RealVolume : public SaveJob {
  protected:
    fs::path small() const { return root() / "small"; }
};

TEST_F(RealVolume, DiskFullWhileEncodingFailsCleanly) {
    composite = noiseComposite(800, 800);
    for (OutputFormat format : {OutputFormat::tiff, OutputFormat::jpeg, OutputFormat::dng}) {
        const std::string extension(OutputFormats::fileExtension(format));
        SCOPED_TRACE(extension);
        ASSERT_GT(cleanBytes(format).size(), 1u << 20) << "the file would fit the volume";
        SmallVolume volume(small(), "1m");
        if (!volume.mounted()) GTEST_SKIP() << volume.whyNot();
        writeFile(small() / ("IMG_0042-Tessary." + extension), "an earlier composite");
        const Tree before = snapshotOf(root());
        const auto available = fs::space(small()).available;
        const Outcome outcome =
            run(snapshot(format, true, small() / ("IMG_0042-Tessary." + extension)));
        expectCouldNotSave(outcome, small(), causeOf(ENOSPC));
        expectUntouched(before);
        expectNoTemporaryFiles();
        EXPECT_FALSE(fs::exists(receipt()));
        EXPECT_EQ(fs::space(small()).available, available) << "the save left something behind";
    }
}

TEST_F(RealVolume, DiskFullDuringTheCopyFallbackRemovesThePartialCopy) {
    composite = noiseComposite(320, 320);  // fits once, not twice
    const std::size_t size = cleanBytes(OutputFormat::tiff).size();
    ASSERT_LT(size, 1u << 20);
    ASSERT_GT(2 * size, 1u << 20);
    SmallVolume volume(small(), "1m");
    if (!volume.mounted()) GTEST_SKIP() << volume.whyNot();
    const Tree before = snapshotOf(root());
    Outcome outcome;
    {
        FileSystem::UnnamedRefused named(EOPNOTSUPP);  // the copy exists only for a named file
        FileSystem::Faults faults;
        faults.failFrom(Call::renameExclusive, 1, EINVAL);  // as on a volume without it
        outcome = run(snapshot(OutputFormat::tiff, true, small() / "IMG_0042-Tessary.tif"));
    }
    expectCouldNotSave(outcome, small(), causeOf(ENOSPC));
    EXPECT_FALSE(fs::exists(small() / "IMG_0042-Tessary.tif")) << "the partial copy stayed";
    expectUntouched(before);
    expectNoTemporaryFiles();
}

TEST_F(RealVolume, ReadOnlyFolderIsReportedBeforeRendering) {
    int expected = EACCES;
    std::optional<SmallVolume> volume;
    if (::geteuid() == 0) {
        // Permissions do not stop root: a read-only mount does.
        volume.emplace(small(), "1m");
        if (!volume->mounted()) GTEST_SKIP() << volume->whyNot();
        writeFile(small() / "IMG_0042-Tessary.tif", "an earlier composite");
        ASSERT_TRUE(volume->makeReadOnly()) << std::strerror(errno);
        expected = EROFS;
    } else {
        fs::create_directories(small());
        writeFile(small() / "IMG_0042-Tessary.tif", "an earlier composite");
        fs::permissions(small(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const Tree before = snapshotOf(root());
    for (bool unique : {true, false}) {
        renders = 0;
        const Outcome outcome =
            run(snapshot(OutputFormat::tiff, unique, small() / "IMG_0042-Tessary-new.tif"));
        expectCouldNotSave(outcome, small(), causeOf(expected));
        EXPECT_EQ(renders, 0) << "the composite was rendered for a folder that cannot take it";
    }
    expectUntouched(before);
    expectNoTemporaryFiles();
    if (!volume) fs::permissions(small(), fs::perms::owner_all);
}

// TMPDIR set to folder for the life of the object, as it was afterwards.
class TemporaryFolderAt {
  public:
    explicit TemporaryFolderAt(const fs::path& folder) {
        if (const char* was = std::getenv("TMPDIR")) m_was = was;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderAt() {
        if (m_was)
            ::setenv("TMPDIR", m_was->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;

  private:
    std::optional<std::string> m_was;
};

// An 8-bit sRGB frame of interleaved pixels written to file (its extension picks the format),
// as a job's photo.
InputPhoto writeFrame(const fs::path& file, const std::vector<std::uint8_t>& pixels, int width,
                      int height) {
    fs::create_directories(file.parent_path());
    vips::VImage::new_from_memory(const_cast<std::uint8_t*>(pixels.data()), pixels.size(), width,
                                  height, 3, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(file.c_str());
    return {file.string(), file.filename().string(), file.string(), std::nullopt};
}

// A star trail: hundreds of dark frames, each with one bright star at a place of its own, kept
// by lighten without a byte of temporary data, however many photos there are.
TEST_F(RealVolume, LightenOfHundredsOfPhotosNeedsNoTemporarySpace) {
    constexpr int width = 64, height = 48, count = 300;
    const auto starAt = [](int i) { return std::pair{i % width, i / width * 9}; };
    SaveSnapshot save;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 40);
        const auto [x, y] = starAt(i);
        std::fill_n(&pixels[(std::size_t(y) * width + std::size_t(x)) * 3], 3, 250);
        save.manifest.inputs.push_back(writeFrame(
            root() / "frames" / ("frame-" + std::to_string(i) + ".tif"), pixels, width, height));
    }
    save.manifest.directory = output().string();
    LayerState layers = LayerState::initial(save.manifest.inputs, {width, height});
    layers.stack.mode = StackMode::lighten;
    save.plan = compositePlan(layers, save.manifest.inputs, std::nullopt);
    save.url = output() / "trail.tif";
    save.writeReceipt = false;
    EditorEngine standard = EditorEngine::standard();
    Composite::Image saved;
    standard.save = [&saved](const Composite::Image& image, const fs::path& target, OutputFormat,
                             const std::vector<std::string>&, bool, const Composite::SaveOptions&) {
        saved = image;
        return target;
    };

    // Far too small for the frames as floats (3.5 MB), or even as they are encoded.
    SmallVolume volume(small(), "64k");
    if (!volume.mounted()) GTEST_SKIP() << volume.whyNot();
    {
        const TemporaryFolderAt scratch(small());
        ASSERT_NO_THROW(runSaveJob(save, standard, {}));
    }
    const Composite::Image linear =
        Composite::converted(saved, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    int stars = 0, dark = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float red = reinterpret_cast<const float*>(linear.row(y))[4 * x];
            if (red > 0.9f) {
                ++stars;
            } else {
                ++dark;
                EXPECT_NEAR(red, 0.021f, 0.002f) << x << ", " << y;
            }
        }
    EXPECT_EQ(stars, count);
    EXPECT_EQ(dark, width * height - count);
}

// A median of JPEGs keeps their frames in the temporary folder at half precision: 40 frames of
// 64 x 48 take 737 kB, which a 1 MiB volume holds (as floats they would not); on 64 KiB the
// save stops before decoding with the space it lacks.
TEST_F(RealVolume, MedianOfJpegsTakesTheTemporarySpaceItSaysOrStopsBeforehand) {
    constexpr int width = 64, height = 48, count = 40;
    SaveSnapshot save;
    for (int i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3,
                                               std::uint8_t(100 + i % 5));
        save.manifest.inputs.push_back(writeFrame(
            root() / "frames" / ("frame-" + std::to_string(i) + ".jpg"), pixels, width, height));
    }
    save.manifest.directory = output().string();
    LayerState layers = LayerState::initial(save.manifest.inputs, {width, height});
    layers.stack.mode = StackMode::median;
    save.plan = compositePlan(layers, save.manifest.inputs, std::nullopt);
    save.url = output() / "median.tif";
    save.writeReceipt = false;
    EditorEngine standard = EditorEngine::standard();
    int decoded = 0, saved = 0;
    standard.fullImage = [&decoded, inner = standard.fullImage](const InputPhoto& photo,
                                                                Composite::Size canvas) {
        ++decoded;
        return inner(photo, canvas);
    };
    standard.save = [&saved](const Composite::Image&, const fs::path& target, OutputFormat,
                             const std::vector<std::string>&, bool, const Composite::SaveOptions&) {
        ++saved;
        return target;
    };
    {
        SmallVolume volume(small() / "tiny", "64k");
        if (!volume.mounted()) GTEST_SKIP() << volume.whyNot();
        const TemporaryFolderAt scratch(small() / "tiny");
        try {
            runSaveJob(save, standard, {});
            ADD_FAILURE() << "no failure";
        } catch (const TessaryError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The temporary folder " + (small() / "tiny").string() +
                          " has 66 kB free, and this stack needs 737 kB there. Free some space "
                          "or set TMPDIR to a folder with more.");
        }
        EXPECT_EQ(decoded, 0);
        EXPECT_EQ(saved, 0);
    }
    SmallVolume volume(small() / "enough", "1m");
    const TemporaryFolderAt scratch(small() / "enough");
    ASSERT_NO_THROW(runSaveJob(save, standard, {}));
    EXPECT_EQ(decoded, count);
    EXPECT_EQ(saved, 1);
}

}  // namespace
}  // namespace Reliability
