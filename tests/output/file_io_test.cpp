// SPDX-License-Identifier: GPL-3.0-or-later
// The checked file operations: atomic whole-file replacement, temporary names, error numbers.

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "output/file_io.h"
#include "output/file_system.h"
#include "output_test_support.h"

namespace {

using FileSystem::Call;
using OutputTest::readFile;
using OutputTest::writeFile;

// Checks the file helpers in FileIO at three levels: the form of random names, the mapping of
// error numbers, and whole-file replacement on a real folder. The replacement writes a temporary
// file, flushes it, renames it over the old one and flushes the folder, and the tests fail these
// steps one at a time. What the reader of receipt.txt finds depends on whether the rename has
// happened. The last test checks the Faults tool itself, on which the others rely.
TEST(TemporaryNames, AreHiddenUpperCaseVersion4UUIDs) {
    // 8-4-4-4-12 upper-case hexadecimal digits, version 4, variant 1.
    auto canonical = [](const std::string& uuid) {
        // The length is tested first, so that indexes 14 and 19 exist. They are the first digits
        // of the third and fourth groups: 8 + 1 + 4 + 1 = 14, and five further on is 19.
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
    EXPECT_EQ(seen.size(), 200u);
    const auto path = FileIO::temporaryPath("/some/folder");
    EXPECT_EQ(path.parent_path(), "/some/folder");
    EXPECT_EQ(path.filename().string().substr(0, 9), ".tessary-");
    EXPECT_EQ(path.filename().string().size(), 9u + 36u);
}

TEST(ErrorNumbers, NonPosixNumbersBecomeEIO) {
    EXPECT_EQ(FileIO::posixError(ENOSPC), ENOSPC);
    EXPECT_EQ(FileIO::posixError(EOPNOTSUPP), EOPNOTSUPP);
    // EUCLEAN and ENOKEY are Linux's own numbers, unlike the two above, which POSIX defines.
    EXPECT_EQ(FileIO::posixError(EUCLEAN), EIO);
    EXPECT_EQ(FileIO::posixError(ENOKEY), EIO);
    EXPECT_EQ(FileIO::posixError(123456), EIO);
}

class AtomicWrite : public OutputTest::ScratchFolder {
  protected:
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
    // The old text is longer than the new one, so overwriting in place would leave a visible tail.
    writeFile(folder() / "receipt.txt", "an older and much longer receipt");
    FileSystem::Faults faults;
    // The 28 bytes of the new text need at least ten writes of 3.
    faults.limitWrites(3);
    EXPECT_EQ(errorOf("/photos/IMG_0042-Tessary.tif"), 0);
    EXPECT_EQ(readFile(folder() / "receipt.txt"), "/photos/IMG_0042-Tessary.tif");
    EXPECT_EQ(faults.count(Call::fsync), 2);  // the file, then the folder
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(AtomicWrite, FailureBeforeTheRenameLeavesTheOldFile) {
    const struct {
        Call call;
        int error;
    } cases[] = {{Call::open, EACCES},
                 {Call::write, ENOSPC},
                 {Call::fsync, EIO},
                 {Call::close, EIO},
                 {Call::rename, EROFS}};
    for (const auto& c : cases) {
        // Restored for each row before the faults begin, so these calls cannot use up the failure
        // meant for the replacement.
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
    // The second flush is the folder's and comes after the rename. An error here therefore does
    // not mean that the old file is still there.
    faults.fail(Call::fsync, 2, EIO);
    EXPECT_EQ(errorOf("new"), EIO);
    EXPECT_EQ(readFile(folder() / "receipt.txt"), "new");
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST(Faults, CountAndFailTheChosenCall) {
    FileSystem::Faults faults;
    // fail hits only the second unlink, while failFrom hits the first rename and those after it.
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
    EXPECT_THROW(FileSystem::Faults second, std::logic_error);  // one at a time
}

}  // namespace
