// SPDX-License-Identifier: GPL-3.0-or-later
// The checked file operations: atomic whole-file replacement, temporary names, error numbers.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "output/file_io.h"
#include "output/file_system.h"
#include "output_test_support.h"

namespace {

namespace fs = std::filesystem;
using FileSystem::Call;
using OutputTest::readFile;
using OutputTest::writeFile;

TEST(TemporaryNames, AreHiddenUpperCaseVersion4UUIDs) {
    // 8-4-4-4-12 upper-case hexadecimal digits, version 4, variant 1.
    auto canonical = [](const std::string& uuid) {
        // The size is tested first, so the fixed positions are in range. Position 14 opens the
        // third group and holds the version; 19 opens the fourth, where variant 1 (leading bits
        // 10) allows 8, 9, A or B.
        if (uuid.size() != 36 || uuid[14] != '4' || !std::strchr("89AB", uuid[19])) return false;
        for (std::size_t i = 0; i < uuid.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? uuid[i] != '-' : !std::strchr("0123456789ABCDEF", uuid[i])) return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = FileIO::randomUUID();
        EXPECT_TRUE(canonical(uuid)) << uuid;
        seen.insert(uuid);
    }
    // The set drops duplicates, so 200 entries mean that no name came twice.
    EXPECT_EQ(seen.size(), 200u);
    const auto path = FileIO::temporaryPath("/some/folder");
    EXPECT_EQ(path.parent_path(), "/some/folder");
    EXPECT_EQ(path.filename().string().substr(0, 9), ".tessary-");
    EXPECT_EQ(path.filename().string().size(), 9u + 36u);
}

TEST(ErrorNumbers, NonPosixNumbersBecomeEIO) {
    EXPECT_EQ(FileIO::posixError(ENOSPC), ENOSPC);
    EXPECT_EQ(FileIO::posixError(EOPNOTSUPP), EOPNOTSUPP);
    // EUCLEAN and ENOKEY are real Linux numbers but outside POSIX, so being a known errno is not
    // enough to pass unchanged.
    EXPECT_EQ(FileIO::posixError(EUCLEAN), EIO);
    EXPECT_EQ(FileIO::posixError(ENOKEY), EIO);
    EXPECT_EQ(FileIO::posixError(123456), EIO);
}

// The tests create or replace one receipt.txt in the scratch folder and read the outcome as an
// error number. Faults armed before errorOf act on the steps of that write.
class AtomicWrite : public OutputTest::ScratchFolder {
  protected:
    // 0 is success. Only std::system_error is turned into a number; another exception reaches the
    // test and fails it.
    int errorOf(std::string_view bytes) {
        try {
            FileIO::writeFileAtomically(folder() / "receipt.txt", bytes);
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    }
};

TEST_F(AtomicWrite, ReplacesTheWholeFileEvenWithShortWrites) {
    // The old text has 32 characters and the new one 28, so writing over the old file without
    // cutting it would leave a visible tail.
    writeFile(folder() / "receipt.txt", "an older and much longer receipt");
    FileSystem::Faults faults;
    // 28 bytes at three per call take at least ten writes, so the writer has to go on from where
    // each one stopped.
    faults.limitWrites(3);
    EXPECT_EQ(errorOf("/photos/IMG_0042-Tessary.tif"), 0);
    EXPECT_EQ(readFile(folder() / "receipt.txt"), "/photos/IMG_0042-Tessary.tif");
    EXPECT_EQ(faults.count(Call::fsync), 2);  // the file, then the folder
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(AtomicWrite, FailureBeforeTheRenameLeavesTheOldFile) {
    // In the order of the steps. The first fsync is the file's; the folder's comes second, after
    // the rename, and has its own test below.
    const struct {
        Call call;
        int error;
    } cases[] = {{Call::open, EACCES},
                 {Call::write, ENOSPC},
                 {Call::fsync, EIO},
                 {Call::close, EIO},
                 {Call::rename, EROFS}};
    for (const auto& c : cases) {
        writeFile(folder() / "receipt.txt", "old");
        FileSystem::Faults faults;
        faults.fail(c.call, 1, c.error);
        EXPECT_EQ(errorOf("new"), c.error) << int(c.call);
        EXPECT_EQ(readFile(folder() / "receipt.txt"), "old");
        EXPECT_TRUE(temporaryFiles().empty()) << int(c.call);
    }
}

TEST_F(AtomicWrite, FolderFlushFailureIsReportedWithTheNewFileInPlace) {
    FileSystem::Faults faults;
    // The second fsync is the folder's, after the rename. The error is reported but nothing is
    // rolled back, so a caller must not take an error as proof that the old file is still there.
    faults.fail(Call::fsync, 2, EIO);
    EXPECT_EQ(errorOf("new"), EIO);
    EXPECT_EQ(readFile(folder() / "receipt.txt"), "new");
    EXPECT_TRUE(temporaryFiles().empty());
}

// Every failure of the steps, for a new receipt and for one that replaces an earlier one, on
// a volume with unnamed files and on one without.
TEST_F(AtomicWrite, EveryFailingStepLeavesTheEarlierStateAndNoHiddenFile) {
    const struct {
        Call call;
        int error;
    } cases[] = {{Call::open, EACCES}, {Call::write, ENOSPC}, {Call::fsync, EIO},
                 {Call::close, EIO},   {Call::link, EIO},     {Call::rename, EROFS}};
    for (bool named : {false, true})
        for (bool earlier : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << "call " << int(c.call) << (named ? " named" : "")
                                                << (earlier ? " replacing" : ""));
                std::optional<FileSystem::UnnamedRefused> refusal;
                if (named) refusal.emplace(EOPNOTSUPP);
                fs::remove(folder() / "receipt.txt");
                if (earlier) writeFile(folder() / "receipt.txt", "old");
                FileSystem::Faults faults;
                faults.fail(c.call, 1, c.error);
                const int error = errorOf("new");
                // A step the way does not take (link for a named file, rename for a new one
                // through link) leaves the write successful.
                if (error == 0) {
                    EXPECT_EQ(readFile(folder() / "receipt.txt"), "new");
                } else {
                    EXPECT_EQ(error, c.error);
                    // An earlier receipt must still exist and a new one must not have appeared;
                    // comparing with earlier says both.
                    EXPECT_EQ(fs::exists(folder() / "receipt.txt"), earlier);
                    if (earlier) {
                        EXPECT_EQ(readFile(folder() / "receipt.txt"), "old");
                    }
                }
                EXPECT_TRUE(temporaryFiles().empty());
            }
}

// Where the volume makes unnamed files a new receipt has no other name at any moment, so a
// kill at any step leaves nothing behind: every call sees the folder empty.
TEST_F(AtomicWrite, ANewReceiptNeverHasAHiddenName) {
    if (OutputTest::publicationCall(folder()) != Call::link)
        GTEST_SKIP() << "this volume makes no unnamed files";
    // Declared outside the block because the hooks hold it by reference and it is read after
    // faults has gone.
    std::vector<std::string> seen;
    {
        FileSystem::Faults faults;
        // Seven calls with up to three occurrences each give 21 hooks; one whose call is not made
        // that often simply does not run.
        for (Call call : {Call::open, Call::write, Call::fsync, Call::close, Call::link,
                          Call::rename, Call::unlink})
            for (int nth = 1; nth <= 3; ++nth)
                faults.before(call, nth, [&] {
                    for (const std::string& name : temporaryFiles()) seen.push_back(name);
                });
        EXPECT_EQ(errorOf("/photos/IMG_0042-Tessary.tif"), 0);
        EXPECT_EQ(faults.count(Call::rename), 0);
    }
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_EQ(readFile(folder() / "receipt.txt"), "/photos/IMG_0042-Tessary.tif");
}

// A receipt writer killed just before its rename leaves its hidden file; the next write into
// that folder, once the file is old enough not to be a write in progress, removes it.
TEST_F(AtomicWrite, AWriterKilledBeforeItsRenameLeavesWhatTheNextWriteSweeps) {
    writeFile(folder() / "receipt.txt", "old");
    // The kill needs a process of its own. SIGKILL cannot be caught, so no destructor or handler
    // in the child can clean up, just as in a real kill.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileSystem::Faults faults;
        // An existing receipt sends the write through a named temporary file and a rename; right
        // before that call the new contents are complete but still under the hidden name.
        faults.before(Call::rename, 1, [] { ::raise(SIGKILL); });
        // Does not return if the hook fires. Otherwise the child leaves by _exit, without running
        // on into the parent's tests, and the parent sees no signal and fails.
        errorOf("new");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<std::string> left = temporaryFiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(FileIO::replacementPrefix, 0), 0u) << left[0];
    EXPECT_EQ(readFile(folder() / "receipt.txt"), "old");

    EXPECT_EQ(errorOf("fresh"), 0);
    EXPECT_EQ(temporaryFiles(), left) << "a file as young as a write in progress is kept";
    const auto old = fs::file_time_type::clock::now() -
                     std::chrono::seconds(FileIO::staleReplacementSeconds + 5);
    fs::last_write_time(folder() / left[0], old);
    EXPECT_EQ(errorOf("newest"), 0);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(readFile(folder() / "receipt.txt"), "newest");
}

enum class Entry { file, link, folder };

// Only what a killed writer leaves is swept: not a save's temporary file, nor anything else that
// merely looks like one.
TEST_F(AtomicWrite, TheSweepRemovesOnlyStaleReplacementFiles) {
    // A well-formed version 4 UUID, so that in each case only the property under test can decide.
    const std::string uuid = "0C5D3F2A-9B1E-4C7D-8A6F-3E2D1C0B9A87";
    const std::string replacement = std::string(FileIO::replacementPrefix) + uuid;
    // Only the first entry is swept. Each of the others differs from it in one thing: an extra
    // character, lower-case digits, the shorter prefix, a recent time, or being a link or a
    // folder.
    const struct {
        std::string name;
        Entry kind;
        bool stale;
        bool swept;
    } cases[] = {
        {replacement, Entry::file, true, true},
        {replacement + "0", Entry::file, true, false},  // not a UUID
        {".tessary-replacement-0c5d3f2a-9b1e-4c7d-8a6f-3e2d1c0b9a87", Entry::file, true, false},
        {".tessary-" + uuid, Entry::file, true, false},  // a save's temporary file
        {replacement, Entry::file, false, false},        // a write in progress
        {replacement, Entry::link, true, false},
        {replacement, Entry::folder, true, false},
    };
    writeFile(folder() / "target", "x");
    for (const auto& c : cases) {
        const fs::path path = folder() / c.name;
        SCOPED_TRACE(c.name + " kind " + std::to_string(int(c.kind)));
        if (c.kind == Entry::file) writeFile(path, "/a/b.tif");
        if (c.kind == Entry::link) fs::create_symlink(folder() / "target", path);
        if (c.kind == Entry::folder) fs::create_directory(path);
        if (c.stale) {
            // Both times become one second after the epoch, decades ago. AT_SYMLINK_NOFOLLOW ages
            // the link itself; fs::last_write_time would follow it to the target.
            const timespec times[2] = {{1, 0}, {1, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        FileIO::sweepStaleReplacements(folder());
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.swept);
        // Several cases share one name, so the path must be free again; remove_all takes files and
        // folders and does not follow a link.
        fs::remove_all(path);
    }
    EXPECT_EQ(readFile(folder() / "target"), "x");
}

TEST(Faults, CountAndFailTheChosenCall) {
    FileSystem::Faults faults;
    // fail hits only the second unlink, failFrom every rename from the first on.
    faults.fail(Call::unlink, 2, EPERM).failFrom(Call::rename, 1, EXDEV);
    EXPECT_EQ(FileSystem::unlink("/nonexistent/a"), -1);
    EXPECT_EQ(errno, ENOENT);  // the real call's own failure
    EXPECT_EQ(FileSystem::unlink("/nonexistent/b"), -1);
    EXPECT_EQ(errno, EPERM);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FileSystem::rename("/nonexistent/a", "/nonexistent/b"), -1);
        EXPECT_EQ(errno, EXDEV);
    }
    EXPECT_EQ(faults.count(Call::unlink), 2);
    EXPECT_EQ(faults.count(Call::rename), 3);
    // This is why the tests keep Faults in a loop body or a block of its own: it must be gone
    // before the next one is made.
    EXPECT_THROW(FileSystem::Faults second, std::logic_error);  // one at a time
}

}  // namespace
