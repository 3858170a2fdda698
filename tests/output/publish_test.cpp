// SPDX-License-Identifier: GPL-3.0-or-later
// Publication without replacing: exclusive rename, the copy fallback and its clean-up.

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "output/export.h"
#include "output/file_system.h"
#include "output_test_support.h"

namespace {

using FileSystem::Call;
namespace fs = std::filesystem;
using OutputTest::patternBytes;
using OutputTest::readFile;
using OutputTest::writeFile;

// Publishes a patterned source file under a final name while FileSystem::Faults makes chosen
// system calls fail, then checks what both names hold. The first route is an exclusive rename;
// certain error numbers from it lead to a copy into a newly created file, and others are reported
// at once. A taken name gives false, while a failure throws a system_error whose number errorOf
// extracts. Faults are set up before publishing, and their nth values depend on the order in which
// the code makes its calls.
class Publish : public OutputTest::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        source = folder() / ".tessary-source";
        destination = folder() / "IMG_0042-Tessary.tif";
        content = patternBytes(3 * (1 << 20) + 12345);  // several copy blocks and a partial one
        writeFile(source, content);
    }

    // Returns 0 when nothing is thrown, whether the action published or found the name taken. An
    // exception of another type passes through and fails the test.
    int errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    }

    fs::path source, destination;
    std::string content;
};

TEST_F(Publish, FreeNameTakesTheContentAndFlushesTheFolder) {
    FileSystem::Faults faults;
    EXPECT_TRUE(Composite::publishWithoutReplacing(source, destination));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(destination), content);
    EXPECT_EQ(faults.count(Call::fsync), 1);  // the folder, after the rename
}

// A taken name is an ordinary answer, not an error, and the source survives so that the caller can
// try another name.
TEST_F(Publish, TakenNameIsLeftUnchanged) {
    writeFile(destination, "someone else's file");
    EXPECT_FALSE(Composite::publishWithoutReplacing(source, destination));
    EXPECT_EQ(readFile(destination), "someone else's file");
    EXPECT_EQ(readFile(source), content);
}

// Volumes that cannot rename exclusively: the content is copied into an exclusively created
// file, the source stays for the caller to remove.
class PublishFallback : public Publish, public ::testing::WithParamInterface<int> {};

TEST_P(PublishFallback, CopiesIntoAnExclusivelyCreatedFile) {
    FileSystem::Faults faults;
    faults.fail(Call::renameExclusive, 1, GetParam());
    // At 100000 bytes a write, the 3158073 bytes need at least 32 writes, so the copy has to
    // continue from where each one stopped.
    faults.limitWrites(100000);  // short writes must not change the result
    EXPECT_TRUE(Composite::publishWithoutReplacing(source, destination));
    EXPECT_EQ(readFile(destination), content);
    EXPECT_EQ(readFile(source), content);
    EXPECT_EQ(faults.count(Call::fsync), 2);  // the copy, then the folder
    struct stat status {};
    ASSERT_EQ(::stat(destination.c_str(), &status), 0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_P(PublishFallback, CopyOntoATakenNameIsRefused) {
    writeFile(destination, "someone else's file");
    FileSystem::Faults faults;
    faults.fail(Call::renameExclusive, 1, GetParam());
    EXPECT_FALSE(Composite::publishWithoutReplacing(source, destination));
    EXPECT_EQ(readFile(destination), "someone else's file");
}

// Each of these numbers has to lead to the copy. Linux gives ENOTSUP and EOPNOTSUPP the same
// value, which is harmless because the cases are named by index.
INSTANTIATE_TEST_SUITE_P(Errors, PublishFallback,
                         ::testing::Values(EINVAL, ENOTSUP, ENOSYS, EOPNOTSUPP));

TEST_F(Publish, OtherRenameErrorsFailWithoutFallback) {
    const struct {
        int injected;
        int reported;
    } cases[] = {{EXDEV, EXDEV},
                 {EACCES, EACCES},
                 {EROFS, EROFS},
                 {EIO, EIO},
                 {EUCLEAN, EIO} /* not a POSIX number */};
    // Faults is made anew for each case, so its counts start at zero. The source can be reused
    // because a failed attempt leaves it whole.
    for (const auto& c : cases) {
        FileSystem::Faults faults;
        faults.fail(Call::renameExclusive, 1, c.injected);
        EXPECT_EQ(errorOf([&] { Composite::publishWithoutReplacing(source, destination); }),
                  c.reported)
            << c.injected;
        // The copy would have to open files, so a count of zero shows that it never began.
        EXPECT_EQ(faults.count(Call::open), 0) << "no copy fallback for " << c.injected;
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(readFile(source), content);
    }
}

TEST_F(Publish, FailedCopyRemovesItsPartialDestination) {
    const struct {
        Call call;
        int nth;
        int error;
    } cases[] = {
        {Call::write, 2, ENOSPC},  // midway: after the first block
        {Call::read, 3, EIO},
        {Call::fsync, 1, EIO},  // the copy's own flush
        {Call::close, 1, EIO},  // the destination's close
    };
    for (const auto& c : cases) {
        FileSystem::Faults faults;
        // The rename has to fail first, or the copy with the second fault would not be reached.
        faults.fail(Call::renameExclusive, 1, EINVAL).fail(c.call, c.nth, c.error);
        EXPECT_EQ(errorOf([&] { Composite::publishWithoutReplacing(source, destination); }),
                  c.error);
        EXPECT_FALSE(fs::exists(destination)) << int(c.call);
        EXPECT_EQ(readFile(source), content);
    }
}

TEST_F(Publish, FailedCopyLeavesAFileSwappedOntoTheName) {
    FileSystem::Faults faults;
    faults.fail(Call::renameExclusive, 1, EINVAL).fail(Call::write, 2, EIO);
    // Between the failed write and the clean-up another process replaces the partial file.
    faults.before(Call::close, 1, [&] {
        fs::remove(destination);
        writeFile(destination, "another process's file");
    });
    EXPECT_EQ(errorOf([&] { Composite::publishWithoutReplacing(source, destination); }), EIO);
    EXPECT_EQ(readFile(destination), "another process's file");
}

TEST_F(Publish, ExclusiveCreateErrorsTravelWithTheirNumber) {
    FileSystem::Faults faults;
    // The first open is the source's and the second creates the destination, so the fault hits the
    // creation.
    faults.fail(Call::renameExclusive, 1, ENOSYS).fail(Call::open, 2, EACCES);
    EXPECT_EQ(errorOf([&] { Composite::publishWithoutReplacing(source, destination); }), EACCES);
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(Publish, MissingSourceFailsTheFallback) {
    fs::remove(source);
    FileSystem::Faults faults;
    // The injected error forces the copy route, so the ENOENT below comes from opening the missing
    // source.
    faults.fail(Call::renameExclusive, 1, EINVAL);
    EXPECT_EQ(errorOf([&] { Composite::publishWithoutReplacing(source, destination); }), ENOENT);
    EXPECT_FALSE(fs::exists(destination));
}

// The exception does not mean that the name is still free: the complete file is already there.
TEST_F(Publish, FolderFlushFailureIsReportedAfterPublication) {
    FileSystem::Faults faults;
    faults.fail(Call::fsync, 1, EIO);
    EXPECT_EQ(errorOf([&] { Composite::publishWithoutReplacing(source, destination); }), EIO);
    EXPECT_EQ(readFile(destination), content);  // published; only its durability is in doubt
}

}  // namespace
