// SPDX-License-Identifier: GPL-3.0-or-later
// Faults during a save, made through the file-system seam: a full disk, failing writes and
// flushes, short writes, volumes without an exclusive rename, and other processes racing for
// the name. After each: the files that existed are byte-identical, no ".tessary-" file is
// left, and the message names the folder and the cause; a failure is never a success.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "fault_fixtures.h"
#include "output/file_io.h"
#include "output/file_system.h"

namespace Reliability {
namespace {

using FileSystem::Call;

const OutputFormat allFormats[] = {OutputFormat::tiff, OutputFormat::jpeg, OutputFormat::dng};

std::string nameOf(OutputFormat format) {
    return std::string(OutputFormats::fileExtension(format));
}

class SaveFaults : public SaveJob {
  protected:
    // How many calls of kind a clean save of format makes (Save to Lightroom).
    int callsOfCleanSave(OutputFormat format, Call kind) {
        const fs::path folder = root() / "count";
        fs::create_directories(folder);
        SaveSnapshot s = snapshot(format, true, folder / "count.x");
        s.writeReceipt = false;
        FileSystem::Faults faults;
        EXPECT_TRUE(run(s).published);
        const int calls = faults.count(kind);
        fs::remove_all(folder);
        return calls;
    }
};

TEST_F(SaveFaults, DiskFullWhileEncodingFailsCleanly) {
    for (OutputFormat format : allFormats) {
        const int writes = callsOfCleanSave(format, Call::write);
        ASSERT_GT(writes, 1) << nameOf(format);
        for (int first : {1, writes / 2, writes}) {
            const Tree before = snapshotOf(root());
            FileSystem::Faults faults;
            faults.failFrom(Call::write, first, ENOSPC);
            const Outcome outcome = run(snapshot(format, true));
            SCOPED_TRACE(nameOf(format) + ", full from write " + std::to_string(first));
            expectCouldNotSave(outcome, output(), causeOf(ENOSPC));
            expectUntouched(before);
            expectNoTemporaryFiles();
            EXPECT_FALSE(fs::exists(receipt()));
            EXPECT_FALSE(fs::exists(output() / ("IMG_0042-Tessary-2." + nameOf(format))));
        }
    }
}

TEST_F(SaveFaults, DiskFullDuringTheCopyFallbackRemovesThePartialCopy) {
    FileSystem::UnnamedRefused named(EOPNOTSUPP);  // the copy exists only for a named file
    for (OutputFormat format : allFormats) {
        const int encodingWrites = callsOfCleanSave(format, Call::write);
        const Tree before = snapshotOf(root());
        FileSystem::Faults faults;
        faults.failFrom(Call::renameExclusive, 1, EINVAL);  // the volume cannot rename exclusively
        faults.failFrom(Call::write, encodingWrites + 1, ENOSPC);
        const Outcome outcome = run(snapshot(format, true));
        SCOPED_TRACE(nameOf(format));
        expectCouldNotSave(outcome, output(), causeOf(ENOSPC));
        expectUntouched(before);
        expectNoTemporaryFiles();
        EXPECT_FALSE(fs::exists(output() / ("IMG_0042-Tessary-2." + nameOf(format))))
            << "the partial copy stayed under the final name";
        EXPECT_FALSE(fs::exists(receipt()));
    }
}

TEST_F(SaveFaults, InputOutputErrorOnWriteFailsTheSave) {
    for (OutputFormat format : allFormats) {
        const Tree before = snapshotOf(root());
        FileSystem::Faults faults;
        faults.fail(Call::write, 2, EIO);
        const Outcome outcome = run(snapshot(format, true));
        SCOPED_TRACE(nameOf(format));
        expectCouldNotSave(outcome, output(), causeOf(EIO));
        expectUntouched(before);
        expectNoTemporaryFiles();
    }
}

// After a failed fsync the kernel may have dropped the dirty pages and marked them clean, so a
// second fsync would succeed without the data being on storage: it must not be tried.
TEST_F(SaveFaults, FailedFlushIsNotRetriedAndFailsTheSave) {
    const Call publishing = publication();
    for (OutputFormat format : allFormats) {
        const Tree before = snapshotOf(root());
        FileSystem::Faults faults;
        faults.fail(Call::fsync, 1, EIO);
        const Outcome outcome = run(snapshot(format, true));
        SCOPED_TRACE(nameOf(format));
        expectCouldNotSave(outcome, output(), causeOf(EIO));
        EXPECT_EQ(faults.count(Call::fsync), 1) << "the failed flush was retried";
        EXPECT_EQ(faults.count(publishing), 0) << "an unflushed file was published";
        expectUntouched(before);
        expectNoTemporaryFiles();
        EXPECT_FALSE(fs::exists(receipt()));
    }
}

TEST_F(SaveFaults, ShortWritesGiveTheFileOfANormalRun) {
    for (OutputFormat format : allFormats) {
        const std::string expected = cleanBytes(format);
        for (bool copied : {false, true}) {
            std::optional<FileSystem::UnnamedRefused> named;
            if (copied) named.emplace(EOPNOTSUPP);
            FileSystem::Faults faults;
            faults.limitWrites(4093);  // a prime, so that no block boundary lines up
            if (copied) faults.failFrom(Call::renameExclusive, 1, ENOTSUP);
            const fs::path url =
                output() / ("short-" + std::to_string(copied) + "." + nameOf(format));
            const Outcome outcome = run(snapshot(format, false, url));
            SCOPED_TRACE(nameOf(format) + (copied ? ", copied" : ", renamed"));
            ASSERT_TRUE(outcome.published) << outcome.message;
            EXPECT_TRUE(readFile(*outcome.published) == expected);
            EXPECT_EQ(readFile(receipt()), outcome.published->string());
            expectNoTemporaryFiles();
        }
    }
}

// A volume that cannot rename exclusively answers with one of these; the file is then copied
// into an exclusively created one.
TEST_F(SaveFaults, ExclusiveRenameRefusedByTheVolumeTakesTheCopy) {
    FileSystem::UnnamedRefused named(EOPNOTSUPP);  // the copy exists only for a named file
    const std::string expected = cleanBytes(OutputFormat::tiff);
    for (int error : {EINVAL, ENOSYS, ENOTSUP, EOPNOTSUPP}) {
        const Tree before = snapshotOf(root());
        FileSystem::Faults faults;
        faults.failFrom(Call::renameExclusive, 1, error);
        const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
        SCOPED_TRACE(causeOf(error));
        ASSERT_TRUE(outcome.published) << outcome.message;
        EXPECT_EQ(*outcome.published, output() / "IMG_0042-Tessary-2.tif");
        EXPECT_TRUE(readFile(*outcome.published) == expected);
        EXPECT_EQ(readFile(receipt()), outcome.published->string());
        expectUntouched(before);
        expectNoTemporaryFiles();
        fs::remove(*outcome.published);
        fs::remove(receipt());
    }
}

// Any other error of the exclusive rename, or of the link, is the volume's answer about this
// file: no copy and no other name is tried.
TEST_F(SaveFaults, OtherPublicationErrorsFailWithoutTheCopy) {
    const Call publishing = publication();
    for (int error : {EXDEV, EACCES, EROFS, EIO}) {
        const Tree before = snapshotOf(root());
        FileSystem::Faults faults;
        faults.fail(publishing, 1, error);
        const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
        SCOPED_TRACE(causeOf(error));
        expectCouldNotSave(outcome, output(), causeOf(error));
        EXPECT_EQ(faults.count(publishing), 1) << "a second name was tried";
        EXPECT_FALSE(fs::exists(output() / "IMG_0042-Tessary-2.tif")) << "the copy was taken";
        expectUntouched(before);
        expectNoTemporaryFiles();
        EXPECT_FALSE(fs::exists(receipt()));
    }
}

// An agreed replacement renames over the old file from a hidden name of its own; a save killed
// just before that rename leaves the hidden file, which the next save into the folder removes
// once it is too old to be another replacement in progress.
TEST_F(SaveFaults, ReplacementKilledBeforeItsRenameLeavesWhatTheNextSaveSweeps) {
    if (publication() != Call::link) GTEST_SKIP() << "this volume cannot make unnamed files";
    const fs::path chosen = output() / "IMG_0042-Tessary.tif";
    const Tree before = snapshotOf(root());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileSystem::Faults faults;
        faults.before(Call::rename, 1, [] { ::raise(SIGKILL); });
        run(snapshot(OutputFormat::tiff, false, chosen));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const std::vector<fs::path> left = temporaryFiles(output());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].filename().string().starts_with(FileIO::replacementPrefix)) << left[0];
    expectUntouched(before);

    const auto published = [&](const SaveSnapshot& s) {
        const Outcome outcome = run(s);
        EXPECT_TRUE(outcome.published) << outcome.message;
    };
    published(snapshot(OutputFormat::jpeg, true));
    EXPECT_EQ(temporaryFiles(output()), left) << "as young as a replacement in progress";
    fs::last_write_time(left[0], fs::file_time_type::clock::now() -
                                     std::chrono::seconds(FileIO::staleReplacementSeconds + 5));
    published(snapshot(OutputFormat::tiff, false, chosen));
    expectNoTemporaryFiles();
    EXPECT_TRUE(readFile(chosen) == cleanBytes(OutputFormat::tiff));
}

TEST_F(SaveFaults, NameCreatedByAnotherProcessDuringEncodingStaysIntact) {
    for (bool copied : {false, true}) {
        const fs::path url = output() / ("chosen-" + std::to_string(copied) + ".tif");
        std::optional<FileSystem::UnnamedRefused> named;
        if (copied) named.emplace(EOPNOTSUPP);
        const Call publishing = publication();
        FileSystem::Faults faults;
        if (copied) faults.failFrom(Call::renameExclusive, 1, EINVAL);
        // Just before the publication, as if another program had saved under the name.
        faults.before(publishing, 1, [&] { writeFile(url, "another program's file"); });
        const Outcome outcome = run(snapshot(OutputFormat::tiff, false, url));
        SCOPED_TRACE(copied ? "copied" : "renamed");
        expectCouldNotSave(
            outcome, output(),
            "A file with that name appeared while saving. Choose a different filename.");
        EXPECT_EQ(readFile(url), "another program's file");
        expectNoTemporaryFiles();
        EXPECT_FALSE(fs::exists(receipt()));
    }
}

TEST_F(SaveFaults, NumberedNameCreatedByAnotherProcessIsSkipped) {
    const fs::path taken = output() / "IMG_0042-Tessary-2.tif";
    const Call publishing = publication();
    FileSystem::Faults faults;
    faults.before(publishing, 1, [&] { writeFile(taken, "another program's file"); });
    const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
    ASSERT_TRUE(outcome.published) << outcome.message;
    EXPECT_EQ(*outcome.published, output() / "IMG_0042-Tessary-3.tif");
    EXPECT_EQ(readFile(taken), "another program's file");
    EXPECT_EQ(readFile(receipt()), outcome.published->string());
    expectNoTemporaryFiles();
}

// The copy fails; by the time it is cleaned up, the name belongs to a file someone else put
// there, which the clean-up must leave alone.
TEST_F(SaveFaults, FileSwappedOntoAFailedCopyIsLeftAlone) {
    FileSystem::UnnamedRefused named(EOPNOTSUPP);  // the copy exists only for a named file
    const int encodingWrites = callsOfCleanSave(OutputFormat::tiff, Call::write);
    const fs::path destination = output() / "IMG_0042-Tessary-2.tif";
    const Tree before = snapshotOf(root());
    FileSystem::Faults faults;
    faults.failFrom(Call::renameExclusive, 1, EINVAL);
    faults.fail(Call::write, encodingWrites + 1, EIO);
    faults.before(Call::write, encodingWrites + 1, [&] {
        writeFile(root() / "swap", "a file swapped onto the name");
        fs::rename(root() / "swap", destination);
    });
    const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
    expectCouldNotSave(outcome, output(), causeOf(EIO));
    EXPECT_EQ(readFile(destination), "a file swapped onto the name");
    expectUntouched(before);
    expectNoTemporaryFiles();
    EXPECT_FALSE(fs::exists(receipt()));
}

// A folder that cannot take the file is reported before the full-resolution render, which can
// take minutes.
TEST_F(SaveFaults, UnwritableFolderIsReportedBeforeRendering) {
    for (int error : {EROFS, EACCES}) {
        const Tree before = snapshotOf(root());
        FileSystem::Faults faults;
        faults.failFrom(Call::open, 1, error);
        renders = 0;
        const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
        SCOPED_TRACE(causeOf(error));
        expectCouldNotSave(outcome, output(), causeOf(error));
        EXPECT_EQ(renders, 0) << "the composite was rendered for a folder that cannot take it";
        expectUntouched(before);
        expectNoTemporaryFiles();
    }
}

}  // namespace
}  // namespace Reliability
