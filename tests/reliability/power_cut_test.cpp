// SPDX-License-Identifier: GPL-3.0-or-later
// Power cuts on real journalling file systems: a loop-mounted ext4 and xfs image is shut down
// without flushing its log (as xfs_io -x -c shutdown does) right after a save returns, or in
// the middle of it, then mounted again. What the save reported must be what survives: a
// published file is complete and the receipt names it; an agreed replacement leaves the old or
// the new file, complete, never an empty or partial one. Needs root and working loop mounts;
// skipped with a message otherwise. Saves killed at random moments on ext4, xfs and tmpfs leave
// no hidden temporary file behind.

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vips/vips8>

#include "../output/output_test_support.h"
#include "fault_fixtures.h"
#include "output/file_system.h"
#include "support/run_program.h"

extern char** environ;

namespace Reliability {
namespace {

using FileSystem::Call;

// Starts a program quietly (no output); its process id, or -1.
pid_t startTool(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : child;
}

// The wait status of child once it has ended.
int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs a system tool; true when it exits with status 0.
bool runTool(const std::vector<std::string>& words) {
    return TestSupport::runProgram(words).status == 0;
}

// A file-system image mounted through a loop device at a folder.
class LoopVolume {
  public:
    LoopVolume(std::string type, fs::path image, fs::path folder)
        : m_type(std::move(type)), m_image(std::move(image)), m_folder(std::move(folder)) {}
    ~LoopVolume() {
        if (m_mounted) runTool({"umount", "-l", m_folder.string()});
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    // Makes and mounts the file system; the reason when that is not possible here.
    std::optional<std::string> create() {
        if (m_type == "tmpfs") {
            fs::create_directories(m_folder);
            if (!mount()) return "tmpfs mounts do not work here";
            return std::nullopt;
        }
        const std::string mkfs = "mkfs." + m_type;
        if (!runTool({mkfs, "-V"}) && !runTool({mkfs, "-h"}))
            return mkfs + " is missing (Debian packages e2fsprogs, xfsprogs)";
        fs::create_directories(m_folder);
        // xfs needs 300 MB at least; the image is sparse, so it costs what is written.
        writeFile(m_image, "");
        fs::resize_file(m_image, m_type == "xfs" ? 320u << 20 : 64u << 20);
        const bool made = m_type == "xfs" ? runTool({mkfs, "-q", "-f", m_image.string()})
                                          : runTool({mkfs, "-q", "-F", m_image.string()});
        if (!made) return mkfs + " failed";
        if (!mount()) return "loop mounts do not work here";
        return std::nullopt;
    }
    bool mount() {
        m_mounted = m_type == "tmpfs" ? runTool({"mount", "-t", "tmpfs", "-o", "size=256m",
                                                 "tessary-test", m_folder.string()})
                                      : runTool({"mount", "-t", m_type, "-o", "loop",
                                                 m_image.string(), m_folder.string()});
        m_shutDown = false;
        return m_mounted;
    }
    bool unmount() {
        if (m_mounted && runTool({"umount", m_folder.string()})) m_mounted = false;
        return !m_mounted;
    }
    // The power cut: the file system stops at once, without writing its log; whatever was not
    // flushed to storage is lost at the next mount.
    void shutdown() {
        if (m_shutDown) return;
        m_shutDown = true;
        const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << m_folder << ": " << std::strerror(errno);
        constexpr unsigned long goingDown = _IOR('X', 125, std::uint32_t);
        std::uint32_t noLogFlush = 2;
        const int result = ::ioctl(fd, goingDown, &noLogFlush);
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(result, 0) << "shutdown: " << std::strerror(error);
    }
    // Cuts the power unless a cut already happened, and mounts the volume again.
    void cutAndRemount() {
        shutdown();
        ASSERT_TRUE(unmount());
        ASSERT_TRUE(mount()) << "the volume did not mount after the cut";
    }
    const fs::path& folder() const { return m_folder; }

  private:
    std::string m_type;
    fs::path m_image;
    fs::path m_folder;
    bool m_mounted = false;
    bool m_shutDown = false;
};

class PowerCut : public SaveJob, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        SaveJob::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "power-cut tests need root for loop mounts";
        volume.emplace(GetParam(), root() / "volume.img", root() / "volume");
        if (auto why = volume->create()) GTEST_SKIP() << *why;
        fs::create_directories(out());
        fs::create_directories(handoff().parent_path());
        writeFile(out() / "IMG_0042-Tessary.tif", "an earlier composite");
        ::sync();
    }
    void TearDown() override {
        volume.reset();
        SaveJob::TearDown();
    }

    fs::path out() const { return volume->folder() / "out"; }
    fs::path handoff() const { return volume->folder() / "handoff" / "receipt.txt"; }

    SaveSnapshot onVolume(bool chooseUniqueName, const fs::path& url) const {
        SaveSnapshot s = snapshot(OutputFormat::tiff, chooseUniqueName, url);
        s.manifest.receipt = handoff().string();
        s.manifest.directory = out().string();
        return s;
    }

    // Puts the volume back into the state before a save: the earlier files, nothing else.
    void reset(const Tree& before) {
        for (const auto& entry : fs::directory_iterator(out()))
            if (!before.contains(entry.path())) fs::remove(entry.path());
        fs::remove(handoff());
        for (const auto& [path, bytes] : before)
            if (path.parent_path() == out()) writeFile(path, bytes);
        for (const auto& entry : fs::directory_iterator(handoff().parent_path()))
            fs::remove(entry.path());
        ::sync();
    }

    // The calls of a clean save on the volume at which power can fail: before each flush, each
    // rename and each link.
    std::vector<std::pair<Call, int>> cutPoints(const SaveSnapshot& s, const Tree& before) {
        std::vector<std::pair<Call, int>> points;
        {
            FileSystem::Faults faults;
            EXPECT_TRUE(run(s).published);
            for (Call kind : {Call::fsync, Call::rename, Call::renameExclusive, Call::link})
                for (int n = 1; n <= faults.count(kind); ++n) points.emplace_back(kind, n);
        }
        reset(before);
        return points;
    }

    std::optional<LoopVolume> volume;
};

TEST_P(PowerCut, PublishedFileAndReceiptSurviveACutRightAfterTheSave) {
    const std::string expected = cleanBytes(OutputFormat::tiff);
    const Outcome outcome = run(onVolume(true, out() / "IMG_0042-Tessary.tif"));
    ASSERT_TRUE(outcome.published) << outcome.message;
    volume->cutAndRemount();
    EXPECT_TRUE(readFile(*outcome.published) == expected) << "the published file is incomplete";
    EXPECT_EQ(readFile(handoff()), outcome.published->string());
    EXPECT_EQ(readFile(out() / "IMG_0042-Tessary.tif"), "an earlier composite");
}

TEST_P(PowerCut, AgreedReplacementSurvivesACutRightAfterTheSave) {
    const fs::path chosen = out() / "IMG_0042-Tessary.tif";
    const std::string expected = cleanBytes(OutputFormat::tiff);
    const Outcome outcome = run(onVolume(false, chosen));
    ASSERT_TRUE(outcome.published) << outcome.message;
    volume->cutAndRemount();
    // The save said it was done, so the new file it reported is the one that must be there.
    EXPECT_TRUE(readFile(chosen) == expected) << "the reported replacement did not last";
    EXPECT_EQ(readFile(handoff()), chosen.string());
}

// A cut before any flush or rename of the save: whatever survives is a complete file, the
// old one or the new one, and a receipt names only a complete file.
TEST_P(PowerCut, CutDuringTheSaveLeavesOnlyCompleteFiles) {
    const std::string expected = cleanBytes(OutputFormat::tiff);
    for (bool replacing : {false, true}) {
        const fs::path chosen = out() / (replacing ? "IMG_0042-Tessary.tif" : "new.tif");
        const SaveSnapshot s = onVolume(false, chosen);
        const Tree before = snapshotOf(volume->folder());
        for (const auto& [kind, n] : cutPoints(s, before)) {
            SCOPED_TRACE(std::string(replacing ? "replacing" : "new name") + ", cut before call " +
                         std::to_string(int(kind)) + " #" + std::to_string(n));
            Outcome outcome;
            {
                FileSystem::Faults faults;
                faults.before(kind, n, [&] { volume->shutdown(); });
                outcome = run(s);
            }
            volume->cutAndRemount();
            const bool present = fs::exists(chosen);
            const std::string now = present ? readFile(chosen) : "";
            if (replacing) {
                EXPECT_TRUE(now == expected || now == "an earlier composite")
                    << "the chosen file holds " << now.size() << " bytes of neither version";
            } else if (present) {
                EXPECT_TRUE(now == expected) << "a partial file under the chosen name";
            }
            // After the cut every call fails, except that xfs lets a flush of a folder opened
            // before the cut report success; so only a full success is held to its word.
            if (outcome.published) {
                EXPECT_TRUE(now == expected) << "a reported save was lost: " << outcome.message;
            }
            if (fs::exists(handoff())) {
                EXPECT_EQ(readFile(handoff()), chosen.string());
                EXPECT_TRUE(now == expected) << "the receipt names an incomplete file";
            }
            reset(before);
        }
    }
}

// The composite is published and flushed; the power fails as the receipt is about to be
// written. The user is told the file is saved, so it must be there, complete.
TEST_P(PowerCut, CutBeforeTheReceiptKeepsThePublishedFile) {
    const std::string expected = cleanBytes(OutputFormat::tiff);
    const auto writeReceipt = engine.writeReceipt;
    engine.writeReceipt = [&](const fs::path& path, const std::string& bytes) {
        volume->shutdown();
        writeReceipt(path, bytes);
    };
    const Outcome outcome = run(onVolume(true, out() / "IMG_0042-Tessary.tif"));
    const fs::path published = out() / "IMG_0042-Tessary-2.tif";
    EXPECT_EQ(outcome.message, "The composite was saved to " + published.string() +
                                   ". Lightroom could not receive its path. Import the file "
                                   "manually.");
    volume->cutAndRemount();
    EXPECT_TRUE(readFile(published) == expected) << "the file the user was told of is lost";
    EXPECT_FALSE(fs::exists(handoff()));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCut, ::testing::Values("ext4", "xfs"));

// tessary-compose saves killed (SIGKILL) at random moments: an unnamed file dies with its
// process, so no hidden ".tessary-" file is ever left in the folder, however many saves die.
class KilledSaves : public SaveJob, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        SaveJob::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "killed-save tests need root for mounts";
        volume.emplace(GetParam(), root() / "volume.img", root() / "volume");
        if (auto why = volume->create()) GTEST_SKIP() << *why;
        if (OutputTest::publicationCall(volume->folder()) != Call::link)
            GTEST_SKIP() << "saves here use a named temporary file, which a kill leaves behind";
        // Photos large enough that the save takes a good part of the program's run.
        for (const char* name : {"a.png", "b.png"}) {
            photos.push_back((root() / "export" / name).string());
            noise(2400, 1600).write_to_file(photos.back().c_str());
        }
    }
    void TearDown() override {
        volume.reset();
        SaveJob::TearDown();
    }

    static vips::VImage noise(int width, int height) {
        return (vips::VImage::gaussnoise(width, height) * 3 + 128)
            .bandjoin({vips::VImage::gaussnoise(width, height) + 100,
                       vips::VImage::gaussnoise(width, height) + 160})
            .cast(VIPS_FORMAT_UCHAR);
    }

    std::vector<std::string> saveTo(const fs::path& file) const {
        std::vector<std::string> words{fs::path(TESSARY_BINARY_DIR) / "tessary-compose", "--out",
                                       file.string()};
        words.insert(words.end(), photos.begin(), photos.end());
        return words;
    }

    std::vector<std::string> photos;
    std::optional<LoopVolume> volume;
};

TEST_P(KilledSaves, LeaveNoHiddenFile) {
    // The shortest of a few clean runs: the first one on a fresh volume can be slow.
    auto lasted = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(runTool(saveTo(volume->folder() / "clean.tif"))) << "a clean save failed";
        lasted = std::min(lasted, std::chrono::steady_clock::now() - started);
        fs::remove(volume->folder() / "clean.tif");  // the small volumes hold only a few
    }
    std::mt19937 random(20240501);
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(lasted).count() * 9 / 10);
    int killed = 0;
    for (int run = 0; run < 30; ++run) {
        const pid_t child =
            startTool(saveTo(volume->folder() / ("killed-" + std::to_string(run) + ".tif")));
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        const int status = waitFor(child);
        if (WIFSIGNALED(status)) ++killed;
        fs::remove(volume->folder() / ("killed-" + std::to_string(run) + ".tif"));
    }
    EXPECT_GE(killed, 10) << "too few saves were killed before they ended";
    for (const fs::path& left : temporaryFiles(volume->folder()))
        ADD_FAILURE() << left << " was left";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KilledSaves, ::testing::Values("ext4", "xfs", "tmpfs"));

}  // namespace
}  // namespace Reliability
